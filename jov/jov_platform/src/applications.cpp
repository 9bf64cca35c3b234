/*
 * Maps application keys to terminals, reads the kernel's release as a version, and finds a path's
 * extension. The three jobs are independent and share no mutable state. A key is tried against the
 * bundle identifiers, then as an exact lowercase match in a local table, then against a prefix
 * rule, and the first hit decides.
 */
#include "jov_platform/applications.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace jov_platform {

namespace {

using jov_util::terminal::Terminal;

std::string lower(std::string_view text) {
  std::string out(text);
  // Taken as unsigned char because std::tolower is undefined for negative values other than EOF,
  // which a plain char can hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::optional<Terminal> terminal_for_app(std::string_view key) {
  if (auto t = Terminal::from_bundle_id(key)) return t;
  struct Entry {
    std::string_view key;
    Terminal::Kind kind;
  };
  // Keys here must be lowercase: they are compared with the lowercased key, so an entry with a
  // capital would never match.
  static constexpr Entry table[] = {
      {"org.gnome.terminal", Terminal::Kind::GnomeTerminal},
      {"gnome-terminal", Terminal::Kind::GnomeTerminal},
      {"gnome-terminal-server", Terminal::Kind::GnomeTerminal},
      {"org.gnome.console", Terminal::Kind::GnomeConsole},
      {"kgx", Terminal::Kind::GnomeConsole},
      {"org.kde.konsole", Terminal::Kind::Konsole},
      {"konsole", Terminal::Kind::Konsole},
      {"com.gexperts.tilix", Terminal::Kind::Tilix},
      {"tilix", Terminal::Kind::Tilix},
      {"xfce4-terminal", Terminal::Kind::XfceTerminal},
      {"org.xfce.terminal", Terminal::Kind::XfceTerminal},
      {"terminator", Terminal::Kind::Terminator},
      {"terminology", Terminal::Kind::Terminology},
      {"guake", Terminal::Kind::Guake},
      {"alacritty", Terminal::Kind::Alacritty},
      {"kitty", Terminal::Kind::Kitty},
      {"org.wezfurlong.wezterm", Terminal::Kind::WezTerm},
      {"code", Terminal::Kind::VSCode},
      {"code-url-handler", Terminal::Kind::VSCode},
      {"code - insiders", Terminal::Kind::VSCodeInsiders},
      {"code-insiders", Terminal::Kind::VSCodeInsiders},
      {"codium", Terminal::Kind::VSCodium},
      {"vscodium", Terminal::Kind::VSCodium},
      {"tabby", Terminal::Kind::Tabby},
      {"hyper", Terminal::Kind::Hyper},
      {"dev.zed.zed", Terminal::Kind::Zed},
      {"zed", Terminal::Kind::Zed},
      {"cursor", Terminal::Kind::Cursor},
      {"windsurf", Terminal::Kind::Windsurf},
      {"com.mitchellh.ghostty", Terminal::Kind::Ghostty},
      {"ghostty", Terminal::Kind::Ghostty},
      {"positron", Terminal::Kind::Positron},
      {"rio", Terminal::Kind::Rio},
  };
  std::string k = lower(key);
  for (const auto& e : table) {
    if (e.key == k) return Terminal(e.kind);
  }
  if (k.starts_with("jetbrains-")) return Terminal::intellij(std::nullopt);
  return std::nullopt;
}

OperatingSystemVersion OperatingSystemVersion::parse(std::string_view release) {
  OperatingSystemVersion v;
  std::int64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = release.data();
  const char* end = release.data() + release.size();
  // A number must be followed by a dot for the next one to be read, and parts not reached stay 0.
  // "6.1.0-18-amd64" gives 6, 1, 0; "6.8-rc1" stops at the dash and gives 6, 8, 0.
  for (auto* part : parts) {
    auto [next, err] = std::from_chars(p, end, *part);
    if (err != std::errc()) break;
    p = next;
    if (p == end || *p != '.') break;
    ++p;
  }
  return v;
}

OperatingSystemVersion OperatingSystemVersion::get() {
  struct utsname u {};
  // A failed call gives version 0.0.0 instead of an error.
  if (uname(&u) != 0) return {};
  return parse(u.release);
}

std::optional<std::string> extension_of(const std::filesystem::path& path) {
  auto name = path.filename().string();
  if (name == "." || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  // A dot at index 0 marks a hidden file, not an extension. "a.tar.gz" gives "gz", and "a." gives
  // an empty string rather than nullopt.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace jov_platform
