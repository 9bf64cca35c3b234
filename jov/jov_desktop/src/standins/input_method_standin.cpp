// Stand-in for the input-method integration (see its header).
#include <fmt/format.h>

#include "jov_desktop/standins/input_method.hpp"
#include "jov_log/log.hpp"
#include "jov_settings/state.hpp"

namespace jov_integrations::input_method {

namespace {
constexpr std::string_view kTarget = "jov_integrations::input_method";
}

InputMethod InputMethod::default_method() { return InputMethod{}; }

std::string InputMethod::input_method_is_enabled_key() const {
  return fmt::format("input-method={}.enabled", bundle_id.empty() ? "unknown-bundle-id" : bundle_id);
}

bool InputMethod::enabled_for_terminal_instance(const jov_util::terminal::Terminal& terminal, std::int32_t pid) const {
  auto key = fmt::format("input-method={}.{}.process[{}]-requires-restart",
                         bundle_id.empty() ? "unknown-bundle-id" : bundle_id, terminal.internal_id(), pid);
  bool requires_restart = jov_settings::state::get_bool_or(key, false);
  if (!requires_restart) (void)jov_settings::state::remove_value(key);
  return !requires_restart;
}

void InputMethod::request_caret_report() const {
  jov_log::debug(kTarget, "There is no input method on this system to report the caret");
}

}  // namespace jov_integrations::input_method
