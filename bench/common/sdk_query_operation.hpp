// The small JSON-like operation of the SDK benchmarks: its input and output, its service
// error and the serializer and deserializer that the measured operation and its direct
// baseline both call.
#pragma once

#include <base_error/result.hpp>
#include <string>

#include "tazu_vorlin_runtime/client/orchestrator/operation.hpp"

namespace bench_common {

struct Query {
  std::string name;
  friend bool debug_fmt(debug_render::Formatter& f, const Query& q) { return f.debug(q.name); }
};
struct Answer {
  std::string text;
  friend bool debug_fmt(debug_render::Formatter& f, const Answer& a) { return f.debug(a.text); }
};
class Refused final : public tazu_vorlin_types::error::ErrorObject {
 public:
  bool fmt_display(debug_render::Formatter& f) const override { return f.write("refused"); }
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("Refused"); }
};

inline base_error::Result<tazu_vorlin_runtime_api::http::request::Request,
                          tazu_vorlin_types::error::BoxError>
serialize(Query q) {
  tazu_vorlin_runtime_api::http::request::Request r(
      tazu_vorlin_types::body::SdkBody::from_text("{\"name\":\"" + q.name + "\"}"));
  r.set_method(tazu_vorlin_runtime_api::http::request::Method::post());
  if (auto set = r.set_uri("/query"); !set)
    return std::unexpected(tazu_vorlin_types::error::box_message("uri"));
  (void)r.headers_mut().insert("content-type", "application/json");
  return r;
}

inline base_error::Result<Answer,
                          tazu_vorlin_runtime_api::client::orchestrator::OrchestratorError<Refused>>
deserialize(const tazu_vorlin_runtime_api::http::response::Response& r) {
  using Error = tazu_vorlin_runtime_api::client::orchestrator::OrchestratorError<Refused>;
  if (!r.status().is_success()) return std::unexpected(Error::operation(Refused{}));
  return Answer{std::string(r.body().bytes().value_or(""))};
}

}  // namespace bench_common
