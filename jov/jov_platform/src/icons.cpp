// Icons from the desktop's icon theme, and starting the accessibility settings. GIO names the
// icon of a content type or file, the theme folders hold it, gdk-pixbuf renders it at 32 x 32
// and writes the PNG. GTK's icon theme object is left alone: it belongs to the UI thread, and
// the icon scheme looks icons up on runtime tasks.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "jov_platform/applications.hpp"

namespace jov_platform {

namespace {

constexpr int kSide = 32;

// Where theme icons are looked for, in order: the theme the product's windows use, then the
// fallback theme every desktop has.
std::vector<std::filesystem::path> theme_folders() {
  std::vector<std::filesystem::path> out;
  std::vector<std::filesystem::path> bases;
  if (const char* home = g_get_user_data_dir())
    bases.emplace_back(std::filesystem::path(home) / "icons");
  for (const char* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir) {
    bases.emplace_back(std::filesystem::path(*dir) / "icons");
  }
  for (const char* theme : {"Adwaita", "hicolor"}) {
    for (const auto& base : bases) {
      for (const char* size :
           {"32x32", "48x48", "64x64", "256x256", "24x24", "16x16", "scalable"}) {
        out.push_back(base / theme / size);
      }
    }
  }
  return out;
}

std::optional<std::filesystem::path> find_icon_file(const std::string& icon_name) {
  static const std::vector<std::filesystem::path> folders = theme_folders();
  static constexpr std::array<const char*, 5> kContexts = {"mimetypes", "places", "devices", "apps",
                                                           "legacy"};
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
  std::vector<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(buffer),
                                reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return out;
}

// The first of the icon's names that the theme has, rendered.
std::optional<std::vector<std::uint8_t>> png_for_icon(GIcon* icon) {
  if (!icon || !G_IS_THEMED_ICON(icon)) return std::nullopt;
  for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon)); name && *name;
       ++name) {
    std::string n(*name);
    if (n.ends_with("-symbolic")) continue;
    if (auto file = find_icon_file(n)) {
      if (auto png = render(*file)) return png;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> png_for_name(std::string_view file_type) {
  if (file_type.empty()) return std::nullopt;
  std::string name(file_type);
  gchar* content_type = nullptr;
  if (name.find('/') != std::string::npos) {
    content_type = g_strdup(name.c_str());
  } else {
    std::string probe = "file." + name;
    content_type = g_content_type_guess(probe.c_str(), nullptr, 0, nullptr);
  }
  if (!content_type) return std::nullopt;
  GIcon* icon = g_content_type_get_icon(content_type);
  g_free(content_type);
  auto png = png_for_icon(icon);
  if (icon) g_object_unref(icon);
  return png;
}

std::optional<std::vector<std::uint8_t>> png_for_path(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON,
                                        G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    g_object_unref(file);
    if (!info) return std::nullopt;
    auto png = png_for_icon(g_file_info_get_icon(info));
    g_object_unref(info);
    return png;
  }
  auto extension = extension_of(path);
  if (!extension || !g_utf8_validate(extension->c_str(), -1, nullptr)) return std::nullopt;
  return png_for_name(*extension);
}

bool open_accessibility() {
  // GLib reaps the program through an intermediate child: it is never left a zombie.
  gchar* argv[] = {const_cast<gchar*>("gnome-control-center"),
                   const_cast<gchar*>("universal-access"), nullptr};
  GError* error = nullptr;
  const gboolean ok =
      g_spawn_async(nullptr, argv, nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                             G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

}  // namespace jov_platform
