// The product folders as the integrations need them: a lookup failure is already `Dir`.
#pragma once

#include <filesystem>

#include "jov_integrations/error.hpp"

namespace jov_integrations::detail {

[[nodiscard]] Result<std::filesystem::path> home_dir();
[[nodiscard]] Result<std::filesystem::path> data_dir();

}  // namespace jov_integrations::detail
