// Icons for file types and paths, as PNG bytes of 32 x 32 pixels: the icon the desktop's
// icon theme shows for a file type (from the shared MIME database) or for a file. Thread
// safe: called from the icon scheme's tasks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace jov_desktop::platform {

struct IconRequest {
  // A file-type name (an extension such as "pdf", or a MIME type such as "text/plain").
  struct Type {
    std::string name;
  };
  struct Path {
    std::filesystem::path path;
  };
  std::variant<Type, Path> value;
};

struct IconAsset {
  enum class Kind { Png, Svg };
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  Kind kind = Kind::Png;
};

std::optional<std::vector<std::uint8_t>> png_for_name(const std::string& name);
std::optional<std::vector<std::uint8_t>> png_for_path(const std::filesystem::path& path);

// By type: that type's icon or none. By path: the file's own icon, else for a path ending
// in "/" the folder icon, else its extension's icon, else the generic file icon.
std::optional<IconAsset> icon_lookup(const IconRequest& request);

}  // namespace jov_desktop::platform
