#include "jov_desktop/utils.hpp"

#include <cmath>

namespace jov_desktop::utils {

const platform_windowing::Icon& icon() {
  // A rounded square in the product's blue with a light ring: drawn, not decoded, so it can
  // never fail to load.
  static const platform_windowing::Icon kIcon = [] {
    constexpr std::uint32_t kSide = 64;
    platform_windowing::Icon icon;
    icon.width = icon.height = kSide;
    icon.rgba.resize(kSide * kSide * 4);
    for (std::uint32_t y = 0; y < kSide; ++y) {
      for (std::uint32_t x = 0; x < kSide; ++x) {
        double dx = std::abs(x + 0.5 - kSide / 2.0), dy = std::abs(y + 0.5 - kSide / 2.0);
        double corner = std::hypot(std::max(dx - 20, 0.0), std::max(dy - 20, 0.0));
        bool inside = corner <= 12;
        double r = std::hypot(dx, dy);
        bool ring = r >= 14 && r <= 20;
        auto* p = &icon.rgba[(y * kSide + x) * 4];
        p[0] = ring ? 240 : 36;
        p[1] = ring ? 244 : 99;
        p[2] = ring ? 255 : 235;
        p[3] = inside ? 255 : 0;
      }
    }
    return icon;
  }();
  return kIcon;
}

}  // namespace jov_desktop::utils
