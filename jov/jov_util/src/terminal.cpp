/*
 * Translates macOS bundle identifiers into terminal kinds, and kinds into short internal ids. One
 * constant table lists the plain terminals and another the IntelliJ variants. A bundle identifier
 * is tried against the terminals first and then, by its prefix, as a member of the IntelliJ
 * family, where an unknown variant is still accepted. The variant table is read in both
 * directions: by position to get the names, and by search to get the variant.
 */
#include "jov_util/terminal.hpp"

#include <array>

namespace jov_util::terminal {

namespace {

// `id` is only the variant's part of the name; Terminal::internal_id puts "intellij-" in front of
// it.
struct VariantEntry {
  IntelliJVariant variant;
  std::string_view id;
  std::string_view bundle_id;
};

// The rows must stand in the order of the IntelliJVariant values, because the lookups below use
// the value as an index. A new variant needs its row at the same position, and the array size must
// grow with it; a size larger than the list would leave empty rows at the end.
constexpr std::array<VariantEntry, 17> kVariants = {{
    {IntelliJVariant::IdeaUltimate, "idea-ultimate", "com.jetbrains.intellij"},
    {IntelliJVariant::IdeaUltimateEap, "idea-ultimate-eap", "com.jetbrains.intellij-EAP"},
    {IntelliJVariant::IdeaCe, "idea-ce", "com.jetbrains.intellij.ce"},
    {IntelliJVariant::WebStorm, "webstorm", "com.jetbrains.WebStorm"},
    {IntelliJVariant::GoLand, "goland", "com.jetbrains.goland"},
    {IntelliJVariant::PhpStorm, "phpstorm", "com.jetbrains.PhpStorm"},
    {IntelliJVariant::PyCharm, "pycharm", "com.jetbrains.pycharm"},
    {IntelliJVariant::PyCharmCe, "pycharm-ce", "com.jetbrains.pycharm.ce"},
    {IntelliJVariant::AppCode, "appcode", "com.jetbrains.AppCode"},
    {IntelliJVariant::CLion, "clion", "com.jetbrains.CLion"},
    {IntelliJVariant::Rider, "rider", "com.jetbrains.rider"},
    {IntelliJVariant::RubyMine, "rubymine", "com.jetbrains.rubymine"},
    {IntelliJVariant::DataSpell, "dataspell", "com.jetbrains.dataspell"},
    {IntelliJVariant::DataGrip, "datagrip", "com.jetbrains.datagrip"},
    {IntelliJVariant::RustRover, "rustrover", "com.jetbrains.rustrover"},
    {IntelliJVariant::RustRoverEap, "rustrover-EAP", "com.jetbrains.rustrover-EAP"},
    {IntelliJVariant::AndroidStudio, "android-studio", "com.google.android.studio"},
}};

// Several identifiers may lead to one kind, as with the two for Alacritty, so a kind can't be
// turned back into a single identifier from this table.
struct BundleEntry {
  std::string_view bundle_id;
  Terminal::Kind kind;
};

// First match wins; the comparisons are exact and case-sensitive.
constexpr std::array<BundleEntry, 22> kBundles = {{
    {"com.googlecode.iterm2", Terminal::Kind::Iterm},
    {"com.apple.Terminal", Terminal::Kind::TerminalApp},
    {"co.zeit.hyper", Terminal::Kind::Hyper},
    {"io.alacritty", Terminal::Kind::Alacritty},
    {"org.alacritty", Terminal::Kind::Alacritty},
    {"net.kovidgoyal.kitty", Terminal::Kind::Kitty},
    {"com.microsoft.VSCode", Terminal::Kind::VSCode},
    {"com.microsoft.VSCodeInsiders", Terminal::Kind::VSCodeInsiders},
    {"com.vscodium", Terminal::Kind::VSCodium},
    {"com.visualstudio.code.oss", Terminal::Kind::VSCodium},
    {"org.tabby", Terminal::Kind::Tabby},
    {"com.panic.Nova", Terminal::Kind::Nova},
    {"com.github.wez.wezterm", Terminal::Kind::WezTerm},
    {"dev.zed.Zed", Terminal::Kind::Zed},
    {"com.todesktop.230313mzl4w4u92", Terminal::Kind::Cursor},
    {"com.todesktop.23052492jqa5xjo", Terminal::Kind::CursorNightly},
    {"com.raphaelamorim.rio", Terminal::Kind::Rio},
    {"com.exafunction.windsurf", Terminal::Kind::Windsurf},
    {"com.exafunction.windsurf-next", Terminal::Kind::WindsurfNext},
    {"com.mitchellh.ghostty", Terminal::Kind::Ghostty},
    {"co.posit.positron", Terminal::Kind::Positron},
    {"com.trae.app", Terminal::Kind::Trae},
}};

}  // namespace

std::string_view internal_id(IntelliJVariant variant) {
  // There is no range check: the variant's numeric value must be that of a row. The text is a
  // constant, so the returned view stays valid.
  return kVariants[static_cast<size_t>(variant)].id;
}

std::string_view bundle_id(IntelliJVariant variant) {
  return kVariants[static_cast<size_t>(variant)].bundle_id;
}

bool Terminal::served_by_input_method() const {
  switch (kind_) {
    case Kind::Alacritty:
    case Kind::Kitty:
    case Kind::Nova:
    case Kind::WezTerm:
    // Holds for the whole family, whether or not the variant is known.
    case Kind::IntelliJ:
    case Kind::Zed:
    case Kind::Rio:
    case Kind::Ghostty:
      return true;
    case Kind::Custom:
      // A custom terminal carries its own answer, given when it was made.
      return served_by_input_method_;
    // A kind added later lands here and counts as not served until it is listed above.
    default:
      return false;
  }
}

std::optional<IntelliJVariant> intellij_variant_from_bundle_id(std::string_view bundle_id) {
  // Compares the full identifier, case included: "com.jetbrains.CLion" is found and
  // "com.jetbrains.clion" isn't.
  for (const auto& entry : kVariants) {
    if (entry.bundle_id == bundle_id) return entry.variant;
  }
  return std::nullopt;
}

// The switch has no default, so a compiler with that warning turned on can point out a kind
// without an id.
std::string Terminal::internal_id() const {
  switch (kind_) {
    case Kind::Iterm:
      return "iterm";
    case Kind::TerminalApp:
      return "terminal";
    case Kind::Hyper:
      return "hyper";
    case Kind::Alacritty:
      return "alacritty";
    case Kind::Kitty:
      return "kitty";
    case Kind::VSCode:
      return "vscode";
    case Kind::VSCodeInsiders:
      return "vscode-insiders";
    case Kind::VSCodium:
      return "vscodium";
    case Kind::Tabby:
      return "tabby";
    case Kind::Nova:
      return "nova";
    case Kind::WezTerm:
      return "wezterm";
    case Kind::GnomeConsole:
      return "gnome-console";
    case Kind::GnomeTerminal:
      return "gnome-terminal";
    case Kind::Konsole:
      return "konsole";
    case Kind::Tilix:
      return "tilix";
    case Kind::XfceTerminal:
      return "xfce-terminal";
    case Kind::Terminator:
      return "terminator";
    case Kind::Terminology:
      return "terminology";
    case Kind::IntelliJ:
      // The `terminal::` prefix is needed because the member function of the same name hides the
      // free one. PyCharmCe gives "intellij-pycharm-ce", and an unknown variant just "intellij".
      if (variant_) return "intellij-" + std::string(terminal::internal_id(*variant_));
      return "intellij";
    case Kind::Zed:
      return "zed";
    case Kind::Cursor:
      return "cursor";
    case Kind::CursorNightly:
      return "cursor-nightly";
    case Kind::Rio:
      return "rio";
    case Kind::Guake:
      return "guake";
    case Kind::Ssh:
      return "ssh";
    case Kind::Tmux:
      return "tmux";
    case Kind::Vim:
      return "vim";
    case Kind::Nvim:
      return "nvim";
    case Kind::Zellij:
      return "zellij";
    case Kind::Windsurf:
      return "windsurf";
    case Kind::WindsurfNext:
      return "windsurf-next";
    case Kind::Ghostty:
      return "ghostty";
    case Kind::Positron:
      return "positron";
    case Kind::Trae:
      return "trae";
    case Kind::Custom:
      // The id is returned exactly as stored, so it may equal a built-in one.
      return custom_id_;
  }
  return custom_id_;
}

std::optional<Terminal> Terminal::from_bundle_id(std::string_view bundle_id) {
  for (const auto& entry : kBundles) {
    if (entry.bundle_id == bundle_id) return Terminal(entry.kind);
  }
  // The prefix alone is enough: "com.jetbrains.fleet" has no row, so it becomes IntelliJ without a
  // variant. The same goes for any identifier under "com.google.", not just Android Studio's.
  if (bundle_id.starts_with("com.jetbrains.") || bundle_id.starts_with("com.google.")) {
    return intellij(intellij_variant_from_bundle_id(bundle_id));
  }
  // An empty or unrelated identifier ends here and is no terminal.
  return std::nullopt;
}

}  // namespace jov_util::terminal
