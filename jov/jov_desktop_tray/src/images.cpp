// The built-in status-bar images and their decoding.
#include <png.h>

#include <cstdio>
#include <cstdlib>

#include "jov_desktop/tray.hpp"

namespace jov_desktop::tray {

namespace images {
// Written at build time by images/make_icons.py.
extern const std::span<const std::uint8_t> kSignedInIcon;
extern const std::span<const std::uint8_t> kSignedOutIcon;
extern const std::span<const std::uint8_t> kAttentionDot;
}  // namespace images

std::span<const std::uint8_t> signed_in_icon_png() { return images::kSignedInIcon; }
std::span<const std::uint8_t> signed_out_icon_png() { return images::kSignedOutIcon; }
std::span<const std::uint8_t> attention_dot_png() { return images::kAttentionDot; }

std::optional<platform_windowing::Icon> decode_png(std::span<const std::uint8_t> png) {
  // The signature check reads 8 bytes, so shorter input has to be turned away first.
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) return std::nullopt;
  png_image image{};
  // libpng requires a zeroed structure with the version set before the read begins.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // Set after the header is read, which fills in the file's own format, and before the size is
  // computed from it. RGBA takes 4 bytes a pixel, so 36 x 36 needs 5184 bytes.
  image.format = PNG_FORMAT_RGBA;
  platform_windowing::Icon icon;
  icon.width = image.width;
  icon.height = image.height;
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows; no background is needed because the alpha channel
  // is kept.
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return icon;
}

platform_windowing::Icon get_icon(bool is_logged_in) {
  // Decodes afresh on each call, so the caller owns the pixels it gets.
  auto icon = decode_png(is_logged_in ? signed_in_icon_png() : signed_out_icon_png());
  if (!icon) {
    // The images are the program's own: a failure here is a broken build.
    std::fprintf(stderr, "Failed to open icon path\n");
    std::abort();
  }
  return std::move(*icon);
}

}  // namespace jov_desktop::tray
