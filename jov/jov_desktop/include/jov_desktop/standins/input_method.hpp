// The input-method integration's answers the platform layer needs, until the integrations
// are built: the state key of the input method's switch and whether it serves a terminal
// process, and the request for a caret report. The integrations replace this file and
// src/standins/input_method_standin.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "jov_util/terminal.hpp"

namespace jov_integrations::input_method {

struct InputMethod {
  std::string bundle_id;
  static InputMethod default_method();
  // "input-method={}.enabled".
  std::string input_method_is_enabled_key() const;
  // False while the terminal process still has to be restarted for the input method.
  bool enabled_for_terminal_instance(const jov_util::terminal::Terminal& terminal, std::int32_t pid) const;
  // Asks the input method to report the caret of the terminal it serves.
  void request_caret_report() const;
};

}  // namespace jov_integrations::input_method
