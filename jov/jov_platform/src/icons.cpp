// Icons from the GTK icon theme, and starting the accessibility settings. Only this file includes GTK.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "jov_platform/applications.hpp"

namespace jov_platform {

namespace {

constexpr int kIconSize = 32;

std::optional<std::vector<std::uint8_t>> png_for_icon(GIcon* icon) {
  if (!icon) return std::nullopt;
  // Returns at once when GTK is up already.
  if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return std::nullopt;
  GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(
      theme, icon, kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (!info) return std::nullopt;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, &error);
  g_object_unref(info);
  if (error) g_error_free(error);
  if (!pixbuf) return std::nullopt;
  if (gdk_pixbuf_get_width(pixbuf) != kIconSize || gdk_pixbuf_get_height(pixbuf) != kIconSize) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, kIconSize, kIconSize, GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    pixbuf = scaled;
    if (!pixbuf) return std::nullopt;
  }
  gchar* buffer = nullptr;
  gsize length = 0;
  gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (error) g_error_free(error);
  if (!saved) return std::nullopt;
  std::vector<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + length);
  g_free(buffer);
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> png_for_name(std::string_view file_type) {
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
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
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
  gchar* argv[] = {const_cast<gchar*>("gnome-control-center"), const_cast<gchar*>("universal-access"), nullptr};
  GError* error = nullptr;
  const gboolean ok = g_spawn_async(nullptr, argv, nullptr,
                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                             G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

}  // namespace jov_platform
