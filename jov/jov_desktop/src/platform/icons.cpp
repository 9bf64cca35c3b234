// Icons from the desktop's icon theme: GIO names the icon of a content type or file, the
// theme folders hold it, gdk-pixbuf renders it at 32 x 32 and writes the PNG. GTK's icon
// theme object is left alone: it belongs to the UI thread, and these lookups run on
// runtime tasks.
#include "jov_desktop/platform/icons.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <array>
#include <system_error>

namespace jov_desktop::platform {

namespace {

constexpr int kSide = 32;

// Where theme icons are looked for, in order: the theme the product's windows use, then the
// fallback theme every desktop has.
std::vector<std::filesystem::path> theme_folders() {
  std::vector<std::filesystem::path> out;
  std::vector<std::filesystem::path> bases;
  if (const char* home = g_get_user_data_dir()) bases.emplace_back(std::filesystem::path(home) / "icons");
  for (const char* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir) {
    bases.emplace_back(std::filesystem::path(*dir) / "icons");
  }
  for (const char* theme : {"Adwaita", "hicolor"}) {
    for (const auto& base : bases) {
      for (const char* size : {"32x32", "48x48", "64x64", "256x256", "24x24", "16x16", "scalable"}) {
        out.push_back(base / theme / size);
      }
    }
  }
  return out;
}

std::optional<std::filesystem::path> find_icon_file(const std::string& icon_name) {
  static const std::vector<std::filesystem::path> folders = theme_folders();
  static constexpr std::array<const char*, 5> kContexts = {"mimetypes", "places", "devices", "apps", "legacy"};
  std::error_code ec;
  for (const auto& folder : folders) {
    for (const char* context : kContexts) {
      for (const char* ext : {".png", ".svg"}) {
        auto candidate = folder / context / (icon_name + ext);
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> render(const std::filesystem::path& file) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(file.c_str(), kSide, kSide, &error);
  if (!pixbuf) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return out;
}

// The first of the icon's names that the theme has, rendered.
std::optional<std::vector<std::uint8_t>> png_for_icon(GIcon* icon) {
  if (!icon || !G_IS_THEMED_ICON(icon)) return std::nullopt;
  for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon)); name && *name; ++name) {
    std::string n(*name);
    if (n.ends_with("-symbolic")) continue;
    if (auto file = find_icon_file(n)) {
      if (auto png = render(*file)) return png;
    }
  }
  return std::nullopt;
}

// The text after the last dot of the last component; none for "name", ".profile", "." and "..".
std::optional<std::string> extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> png_for_name(const std::string& name) {
  if (name.empty()) return std::nullopt;
  gchar* type = name.find('/') != std::string::npos ? g_content_type_from_mime_type(name.c_str())
                                                     : g_content_type_guess(("x." + name).c_str(), nullptr, 0, nullptr);
  if (!type) return std::nullopt;
  GIcon* icon = g_content_type_get_icon(type);
  g_free(type);
  auto png = png_for_icon(icon);
  if (icon) g_object_unref(icon);
  return png;
}

std::optional<std::vector<std::uint8_t>> png_for_path(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    std::optional<std::vector<std::uint8_t>> png;
    if (info) {
      png = png_for_icon(g_file_info_get_icon(info));
      g_object_unref(info);
    }
    g_object_unref(file);
    return png;
  }
  auto ext = extension(path);
  if (!ext) return std::nullopt;
  return png_for_name(*ext);
}

std::optional<IconAsset> icon_lookup(const IconRequest& request) {
  std::optional<std::vector<std::uint8_t>> png;
  if (auto* type = std::get_if<IconRequest::Type>(&request.value)) {
    png = png_for_name(type->name);
  } else {
    const auto& path = std::get<IconRequest::Path>(request.value).path;
    png = png_for_path(path);
    if (!png && path.string().ends_with("/")) png = png_for_path("/bin");
    if (!png) {
      if (auto ext = extension(path)) png = png_for_name(*ext);
    }
    if (!png) png = png_for_name("text/plain");
  }
  if (!png) return std::nullopt;
  return IconAsset{std::make_shared<const std::vector<std::uint8_t>>(std::move(*png)), IconAsset::Kind::Png};
}

}  // namespace jov_desktop::platform
