/*
 * Checks the path from bundle identifier to Terminal to internal id, and then the kinds that no
 * bundle identifier leads to. Going through the internal id lets one table test both the lookup
 * and the naming. The remaining checks cover the input method flag and the direct lookups between
 * variants and their identifiers.
 */
#include "jov_util/terminal.hpp"

#include <gtest/gtest.h>

namespace jov_util::terminal {
namespace {

// The ids are compared exactly, so the capital letters in "intellij-rustrover-EAP" count, while
// the other EAP id is all lowercase. "com.jetbrains." with nothing behind it still matches the
// family, but "com.app" matches neither a row nor a prefix.
TEST(Terminal, BundleIdentifierTable) {
  struct Case {
    const char* bundle_id;
    const char* id;  // nullptr: not a terminal
  };
  const Case cases[] = {
      {"com.googlecode.iterm2", "iterm"},
      {"com.apple.Terminal", "terminal"},
      {"com.apple.terminal", nullptr},  // case-sensitive
      {"co.zeit.hyper", "hyper"},
      {"io.alacritty", "alacritty"},
      {"org.alacritty", "alacritty"},
      {"net.kovidgoyal.kitty", "kitty"},
      {"com.microsoft.VSCode", "vscode"},
      {"com.microsoft.VSCodeInsiders", "vscode-insiders"},
      {"com.vscodium", "vscodium"},
      {"com.visualstudio.code.oss", "vscodium"},
      {"org.tabby", "tabby"},
      {"com.panic.Nova", "nova"},
      {"com.github.wez.wezterm", "wezterm"},
      {"dev.zed.Zed", "zed"},
      {"com.todesktop.230313mzl4w4u92", "cursor"},
      {"com.todesktop.23052492jqa5xjo", "cursor-nightly"},
      {"com.raphaelamorim.rio", "rio"},
      {"com.exafunction.windsurf", "windsurf"},
      {"com.exafunction.windsurf-next", "windsurf-next"},
      {"com.mitchellh.ghostty", "ghostty"},
      {"co.posit.positron", "positron"},
      {"com.trae.app", "trae"},
      {"com.jetbrains.pycharm.ce", "intellij-pycharm-ce"},
      {"com.jetbrains.rustrover-EAP", "intellij-rustrover-EAP"},
      {"com.jetbrains.intellij-EAP", "intellij-idea-ultimate-eap"},
      {"com.jetbrains.fleet", "intellij"},  // family without a known variant
      {"com.google.Chrome", "intellij"},    // any com.google. identifier
      {"com.google.android.studio", "intellij-android-studio"},
      {"com.jetbrains.", "intellij"},
      {"", nullptr},
      {"com.app", nullptr},
      {"org.gnome.Terminal", nullptr},
  };
  for (const auto& c : cases) {
    auto terminal = Terminal::from_bundle_id(c.bundle_id);
    if (c.id == nullptr) {
      EXPECT_FALSE(terminal.has_value()) << c.bundle_id;
    } else {
      // Stops before the id is read from an empty result.
      ASSERT_TRUE(terminal.has_value()) << c.bundle_id;
      EXPECT_EQ(terminal->internal_id(), c.id) << c.bundle_id;
    }
  }
}

TEST(Terminal, IdsOfKindsWithoutBundleIdentifier) {
  struct Case {
    Terminal terminal;
    const char* id;
  };
  // A bare kind turns into a Terminal by itself here, while the custom and IntelliJ rows use their
  // factory functions because they carry extra data.
  const Case cases[] = {
      {Terminal::Kind::GnomeConsole, "gnome-console"},
      {Terminal::Kind::GnomeTerminal, "gnome-terminal"},
      {Terminal::Kind::Konsole, "konsole"},
      {Terminal::Kind::Tilix, "tilix"},
      {Terminal::Kind::XfceTerminal, "xfce-terminal"},
      {Terminal::Kind::Terminator, "terminator"},
      {Terminal::Kind::Terminology, "terminology"},
      {Terminal::Kind::Guake, "guake"},
      {Terminal::Kind::Ssh, "ssh"},
      {Terminal::Kind::Tmux, "tmux"},
      {Terminal::Kind::Vim, "vim"},
      {Terminal::Kind::Nvim, "nvim"},
      {Terminal::Kind::Zellij, "zellij"},
      {Terminal::custom("foot"), "foot"},
      {Terminal::intellij(std::nullopt), "intellij"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.terminal.internal_id(), c.id);
  // The second argument is the terminal's own input method flag; leaving it out means false, as
  // the next line shows.
  EXPECT_TRUE(Terminal::custom("x", true).served_by_input_method());
  EXPECT_FALSE(Terminal::custom("x").served_by_input_method());
  // IntelliJ is missing from this list and is checked below, where it is built with a variant.
  for (auto kind : {Terminal::Kind::Alacritty, Terminal::Kind::Kitty, Terminal::Kind::Nova,
                    Terminal::Kind::WezTerm, Terminal::Kind::Zed, Terminal::Kind::Rio,
                    Terminal::Kind::Ghostty}) {
    EXPECT_TRUE(Terminal(kind).served_by_input_method()) << Terminal(kind).internal_id();
  }
  EXPECT_TRUE(Terminal::intellij(IntelliJVariant::CLion).served_by_input_method());
  // A sample of the kinds that fall to the default answer, false.
  for (auto kind : {Terminal::Kind::Iterm, Terminal::Kind::TerminalApp, Terminal::Kind::VSCode,
                    Terminal::Kind::Hyper}) {
    EXPECT_FALSE(Terminal(kind).served_by_input_method()) << Terminal(kind).internal_id();
  }
  // Android Studio is the last row of the variant table, so a row added or lost before it without
  // a matching enum change would show up here.
  EXPECT_EQ(bundle_id(IntelliJVariant::AndroidStudio), "com.google.android.studio");
  EXPECT_EQ(intellij_variant_from_bundle_id("com.jetbrains.CLion"), IntelliJVariant::CLion);
  // Only the case differs from the line above, and that is enough to find nothing.
  EXPECT_FALSE(intellij_variant_from_bundle_id("com.jetbrains.clion").has_value());
}

}  // namespace
}  // namespace jov_util::terminal
