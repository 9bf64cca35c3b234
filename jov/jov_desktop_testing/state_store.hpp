// The local state store in the desktop's unit tests: opened in a folder of the test
// program's own before the first test (see jov_settings/testing/fresh_state.hpp).
#pragma once

#include "jov_settings/testing/fresh_state.hpp"

namespace jov_desktop::testing {
using jov_settings::testing::FreshState;
}  // namespace jov_desktop::testing
