#pragma once

// How the product shows an SDK operation error: the failure class, and for a transport
// failure also the connector error's kind and its cause; a service error shows as the
// service error alone.
//
//   "failed to construct request"
//   "request has timed out"
//   "dispatch failure (io error): an i/o error occurred: <cause>"
//   "response error"
//   "<the service error's own display>"

#include <string>
#include <type_traits>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_runtime_api/client/result.hpp"

namespace jov_tazu_common::sdk_error_display {

// The text of a dispatch failure: "dispatch failure (<kind>): <cause>".
bool write_dispatch_failure(debug_render::Formatter& f,
                            const tazu_vorlin_runtime_api::client::result::ConnectorError& error);

template <class E, class R>
class SdkErrorDisplay {
 public:
  explicit SdkErrorDisplay(const tazu_vorlin_runtime_api::client::result::SdkError<E, R>& error)
      : error_(&error) {}

  bool write(debug_render::Formatter& f) const {
    namespace result = tazu_vorlin_runtime_api::client::result;
    return std::visit(
        [&f](const auto& v) -> bool {
          using V = std::remove_cvref_t<decltype(v)>;
          if constexpr (std::is_same_v<V, result::ConstructionFailure>) {
            return f.write("failed to construct request");
          } else if constexpr (std::is_same_v<V, result::TimeoutError>) {
            return f.write("request has timed out");
          } else if constexpr (std::is_same_v<V, result::DispatchFailure>) {
            return write_dispatch_failure(f, v.source);
          } else if constexpr (std::is_same_v<V, result::ResponseError<R>>) {
            return f.write("response error");
          } else {
            return v.source.fmt_display(f);
          }
        },
        error_->variant());
  }
  std::string to_string() const;

 private:
  const tazu_vorlin_runtime_api::client::result::SdkError<E, R>* error_;
};

template <class E, class R>
std::string SdkErrorDisplay<E, R>::to_string() const {
  std::string out;
  debug_render::StringSink sink(out);
  debug_render::Formatter f(sink, false);
  write(f);
  return out;
}

}  // namespace jov_tazu_common::sdk_error_display
