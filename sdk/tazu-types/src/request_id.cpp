#include "tazu_types/request_id.hpp"

#include <string>

namespace tazu_types::request_id {

tazu_vorlin_types::error::metadata::Builder apply_request_id(
    tazu_vorlin_types::error::metadata::Builder builder,
    const tazu_vorlin_runtime_api::http::headers::Headers& headers) {
  if (auto id = headers.request_id()) builder.extra(kRequestIdKey, std::string(*id));
  return builder;
}

}  // namespace tazu_types::request_id
