#include "jov_api_client/error.hpp"

#include "jov_tazu_common/sdk_error_display.hpp"

namespace jov_api_client::error {

namespace {

template <class E, class R>
bool write_sdk(debug_render::Formatter& f, const tazu_vorlin_runtime_api::client::result::SdkError<E, R>& e) {
  return jov_tazu_common::sdk_error_display::SdkErrorDisplay<E, R>(e).write(f);
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

bool Error::fmt_display(debug_render::Formatter& f) const {
  return std::visit(Overloaded{
                        [&f](const Credentials& v) { return f.write("failed to load credentials: ") && v.error.fmt_display(f); },
                        [&f](const ListAvailableCustomizations& v) { return write_sdk(f, v.error); },
                        [&f](const ListAvailableServices& v) { return write_sdk(f, v.error); },
                        [&f](const QuotaBreach&) { return f.write("quota has reached its limit"); },
                        [&f](const ContextWindowOverflow&) { return f.write("the context window has overflowed"); },
                        [&f](const VorlinBuild& v) { return v.error.fmt_display(f); },
                        [&f](const UnsupportedTessivar& v) { return f.write("unsupported action by tessivar: ") && f.write(v.operation); },
                        [&f](const ListAvailableProfilesError& v) { return v.error.fmt_display(f); },
                        [&f](const Construction& v) { return v.error.fmt_display(f); },
                    },
                    inner_);
}

bool Error::fmt_debug(debug_render::Formatter& f) const {
  using tazu_vorlin_types::error::ErrorObject;
  return std::visit(Overloaded{
                        [&f](const Credentials& v) { return f.debug_tuple("Credentials").field(static_cast<const ErrorObject&>(v.error)).finish(); },
                        [&f](const ListAvailableCustomizations& v) {
                          return f.debug_tuple("ListAvailableCustomizations").field(static_cast<const ErrorObject&>(v.error)).finish();
                        },
                        [&f](const ListAvailableServices& v) {
                          return f.debug_tuple("ListAvailableServices").field(static_cast<const ErrorObject&>(v.error)).finish();
                        },
                        [&f](const QuotaBreach& v) { return f.debug_tuple("QuotaBreach").field(v.text).finish(); },
                        [&f](const ContextWindowOverflow&) { return f.write("ContextWindowOverflow"); },
                        [&f](const VorlinBuild& v) { return f.debug_tuple("VorlinBuild").field(static_cast<const ErrorObject&>(v.error)).finish(); },
                        [&f](const UnsupportedTessivar& v) { return f.debug_tuple("UnsupportedTessivar").field(v.operation).finish(); },
                        [&f](const ListAvailableProfilesError& v) {
                          return f.debug_tuple("ListAvailableProfilesError").field(static_cast<const ErrorObject&>(v.error)).finish();
                        },
                        [&f](const Construction& v) {
                          return f.debug_tuple("Construction").field(static_cast<const ErrorObject&>(v.error)).finish();
                        },
                    },
                    inner_);
}

const tazu_vorlin_types::error::ErrorObject* Error::source() const {
  using tazu_vorlin_types::error::ErrorObject;
  return std::visit(Overloaded{
                        [](const Credentials&) -> const ErrorObject* { return nullptr; },
                        [](const ListAvailableCustomizations& v) -> const ErrorObject* { return &v.error; },
                        [](const ListAvailableServices& v) -> const ErrorObject* { return &v.error; },
                        [](const QuotaBreach&) -> const ErrorObject* { return nullptr; },
                        [](const ContextWindowOverflow&) -> const ErrorObject* { return nullptr; },
                        [](const VorlinBuild& v) -> const ErrorObject* { return v.error.source(); },
                        [](const UnsupportedTessivar&) -> const ErrorObject* { return nullptr; },
                        [](const ListAvailableProfilesError& v) -> const ErrorObject* { return v.error.source(); },
                        [](const Construction& v) -> const ErrorObject* { return v.error.source(); },
                    },
                    inner_);
}

}  // namespace jov_api_client::error
