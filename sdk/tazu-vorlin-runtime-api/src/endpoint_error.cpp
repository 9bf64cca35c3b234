#include "tazu_vorlin_runtime_api/client/endpoint.hpp"

namespace tazu_vorlin_runtime_api::client::endpoint::error {

bool InvalidEndpointError::fmt_display(debug_render::Formatter& f) const {
  if (std::holds_alternative<EndpointMustHaveScheme>(kind_)) {
    return f.write("endpoint must contain a valid scheme");
  }
  if (const auto* a = std::get_if<FailedToConstructAuthority>(&kind_)) {
    return f.write(
               "endpoint must contain a valid authority when combined with endpoint prefix: ") &&
           f.write(a->authority);
  }
  return f.write("failed to construct URI");
}

bool InvalidEndpointError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("InvalidEndpointError")
      .field("kind", debug_render::With{[this](debug_render::Formatter& i) {
               if (std::holds_alternative<EndpointMustHaveScheme>(kind_))
                 return i.write("EndpointMustHaveScheme");
               if (const auto* a = std::get_if<FailedToConstructAuthority>(&kind_)) {
                 return i.debug_struct("FailedToConstructAuthority")
                     .field("authority", a->authority)
                     .field("source", a->source)
                     .finish();
               }
               return i.debug_struct("FailedToConstructUri")
                   .field("source", std::get<FailedToConstructUri>(kind_).source)
                   .finish();
             }})
      .finish();
}

const tazu_vorlin_types::error::ErrorObject* InvalidEndpointError::source() const {
  if (const auto* a = std::get_if<FailedToConstructAuthority>(&kind_)) return a->source.get();
  if (const auto* u = std::get_if<FailedToConstructUri>(&kind_)) return u->source.get();
  return nullptr;
}

}  // namespace tazu_vorlin_runtime_api::client::endpoint::error

namespace tazu_vorlin_runtime_api::client::endpoint {

EndpointResolverParams::EndpointResolverParams(const EndpointResolverParams& other) = default;
EndpointResolverParams& EndpointResolverParams::operator=(const EndpointResolverParams& other) =
    default;

bool debug_fmt(debug_render::Formatter& f, const EndpointResolverParams& p) {
  return f.debug_struct("EndpointResolverParams")
      .field("inner", *p.inner_)
      .field("property", debug_render::With{[&p](debug_render::Formatter& i) {
               auto list = i.debug_list();
               for (const auto& [id, value] : p.properties_) list.entry(*value);
               return list.finish();
             }})
      .finish();
}

}  // namespace tazu_vorlin_runtime_api::client::endpoint
