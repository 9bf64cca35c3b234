// The terminals and editors the product knows, each with a stable lower-case id that settings
// and state keys are built from, and their recognition by macOS bundle identifier.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jov_util::terminal {

enum class IntelliJVariant {
  IdeaUltimate,
  IdeaUltimateEap,
  IdeaCe,
  WebStorm,
  GoLand,
  PhpStorm,
  PyCharm,
  PyCharmCe,
  AppCode,
  CLion,
  Rider,
  RubyMine,
  DataSpell,
  DataGrip,
  RustRover,
  RustRoverEap,
  AndroidStudio,
};

// "idea-ultimate", ..., "rustrover-EAP", "android-studio".
std::string_view internal_id(IntelliJVariant variant);
std::optional<IntelliJVariant> intellij_variant_from_bundle_id(std::string_view bundle_id);
// The IDE's macOS bundle identifier, e.g. "com.jetbrains.CLion".
std::string_view bundle_id(IntelliJVariant variant);

class Terminal {
 public:
  enum class Kind {
    Iterm,
    TerminalApp,
    Hyper,
    Alacritty,
    Kitty,
    VSCode,
    VSCodeInsiders,
    VSCodium,
    Tabby,
    Nova,
    WezTerm,
    GnomeConsole,
    GnomeTerminal,
    Konsole,
    Tilix,
    XfceTerminal,
    Terminator,
    Terminology,
    IntelliJ,
    Zed,
    Cursor,
    CursorNightly,
    Rio,
    Guake,
    Ssh,
    Tmux,
    Vim,
    Nvim,
    Zellij,
    Windsurf,
    WindsurfNext,
    Ghostty,
    Positron,
    Trae,
    // Any other terminal, known by its own id.
    Custom,
  };

  Terminal(Kind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)
  static Terminal intellij(std::optional<IntelliJVariant> variant) {
    Terminal t(Kind::IntelliJ);
    t.variant_ = variant;
    return t;
  }
  // A terminal known only by its id; `served_by_input_method` marks one whose caret the
  // input method reports.
  static Terminal custom(std::string id, bool served_by_input_method = false) {
    Terminal t(Kind::Custom);
    t.custom_id_ = std::move(id);
    t.served_by_input_method_ = served_by_input_method;
    return t;
  }

  Kind kind() const { return kind_; }
  std::optional<IntelliJVariant> intellij_variant() const { return variant_; }
  // Whether the input method reports this terminal's caret: alacritty, kitty, nova, wezterm,
  // the JetBrains IDEs, zed, rio and ghostty; a custom terminal says so itself.
  bool served_by_input_method() const;

  // The stable id: "iterm", "intellij-pycharm-ce", a custom terminal's own id, ...
  std::string internal_id() const;
  // The terminal of a macOS application, by exact bundle identifier; none for unknown ones.
  // Never yields a custom terminal.
  static std::optional<Terminal> from_bundle_id(std::string_view bundle_id);

  bool operator==(const Terminal&) const = default;

 private:
  Kind kind_;
  std::optional<IntelliJVariant> variant_;
  std::string custom_id_;
  bool served_by_input_method_ = false;
};

}  // namespace jov_util::terminal
