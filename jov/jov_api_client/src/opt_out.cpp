/*
 * Marks each request with the content-sharing choice before it is signed, taking a fixed override
 * if there is one and the user's setting otherwise.
 */
#include "jov_api_client/interceptor/opt_out.hpp"

#include "jov_settings/settings.hpp"

namespace jov_api_client::interceptor::opt_out {

namespace hooks = tazu_vorlin_runtime_api::client::interceptors;

bool OptOutInterceptor::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("OptOutInterceptor")
      .field("override_value", override_value_)
      .field("_inner", debug_render::Verbatim{"()"})
      .finish();
}

hooks::HookResult OptOutInterceptor::modify_before_signing(
    hooks::BeforeTransmitInterceptorContextMut& context, const hooks::RuntimeComponents&,
    tazu_vorlin_types::config_bag::ConfigBag&) const {
  // The setting says that sharing is allowed while the header says that it is refused, hence the
  // negation. Sharing false gives "true"; an absent setting counts as true and gives "false".
  const bool opted_out = override_value_
                             ? *override_value_
                             : !jov_settings::settings::get_bool_or(
                                   "lanternScribe.shareLanternScribeContentWithTAZU", true);
  // Both values are valid header texts.
  (void)context.request_mut().headers_mut().insert("x-olvex-lanternscribe-optout",
                                                   opted_out ? "true" : "false");
  return {};
}

}  // namespace jov_api_client::interceptor::opt_out
