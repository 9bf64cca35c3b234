// The lookup of an application by its bundle identifier, under the name the editor companions
// call it by. On Linux no registry of bundles exists: the answer comes from the places where
// the editors are installed (platform_editors), for this process's home folder, PATH and XDG
// folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform_editors/editors.hpp"

namespace macos_utils::url {

// The path of the application that `bundle_identifier` names; none when this machine has
// none, or when this process has no home folder to look in.
inline std::optional<std::filesystem::path> path_for_application(
    std::string_view bundle_identifier) {
  auto places = platform_editors::Places::from_environment();
  if (!places) return std::nullopt;
  return platform_editors::path_for_application(bundle_identifier, *places);
}

}  // namespace macos_utils::url
