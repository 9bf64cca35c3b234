// The editor companions shipped inside the program: zip archives built from our own
// manifests when the program is built.
#pragma once

#include <cstdint>
#include <span>

namespace jov_integrations::companions {

// The VS Code-family extension package (.vsix).
std::span<const std::uint8_t> vscode_package();
// The IntelliJ-family plug-in archive (.jar).
std::span<const std::uint8_t> intellij_package();

}  // namespace jov_integrations::companions
