// Text and path helpers shared by the integrations.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jov_integrations::detail {

// `text` without Unicode white space (the White_Space property) at either end.
std::string_view trim(std::string_view text);

// The components of a path as a path comparison sees them: a repeated separator, a trailing
// separator and a "." after the first component make no difference.
std::vector<std::string> components(const std::filesystem::path& p);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// `p` below `base`, compared by whole components, with its components joined by "/" (lossy
// UTF-8); none when `p` does not lie under `base`.
[[nodiscard]] std::optional<std::string> relative_text(const std::filesystem::path& p,
                                                       const std::filesystem::path& base);

// The final component when it is a name (not ".", ".." or a root).
[[nodiscard]] std::optional<std::string> file_name(const std::filesystem::path& p);

}  // namespace jov_integrations::detail
