// The shell integrations: marked blocks in the start-up files of bash and zsh, the script
// files those blocks source, and fish's two script files in its conf.d folder.
//
// A start-up file holds a pre block at its top and a post block at its bottom:
//
//   # Orvane Yelm pre block. Keep at the top of this file.
//   [[ -f "${HOME}/<data folder>/shell/zshrc.pre.zsh" ]] && builtin source "${HOME}/..."
//   ...the user's own lines...
//
//   # Orvane Yelm post block. Keep at the bottom of this file.
//   [[ -f "${HOME}/<data folder>/shell/zshrc.post.zsh" ]] && builtin source "${HOME}/..."
//
// Blocks written by earlier versions are recognised as legacy and replaced by migrate. A
// file with a comment line "# jov ignore" counts as installed and is never given blocks.
// Every rewrite of a start-up file is atomic; install backs the file up first.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jov_integrations/file.hpp"
#include "jov_integrations/integration.hpp"
#include "jov_os_shim/env.hpp"
#include "jov_util/shell.hpp"
#include "platform_regex/regex.hpp"

namespace jov_integrations::shell {

using jov_util::shell::Shell;

enum class When { Pre, Post };

// "pre" or "post".
std::string_view display(When when);

// The script file's name for a start-up file: the name without one leading ".", then ".",
// the position and ".", the shell: (".zshrc", Pre, zsh) gives "zshrc.pre.zsh".
std::string integration_file_name(std::string_view file_name, When when, Shell shell);

class ShellIntegration;

// Copying a shell integration through its owning handle.
class ShellIntegrationClone {
 public:
  virtual ~ShellIntegrationClone() = default;
  // A new owning handle to an independent copy.
  virtual std::unique_ptr<ShellIntegration> clone_box() const = 0;
};

// What every shell integration offers, so that the integrations of a shell can be handled
// as one list.
class ShellIntegration : public Integration, public ShellIntegrationClone {
 public:
  // The name of the file the integration edits.
  virtual std::string file_name() const = 0;
  virtual Shell get_shell() const = 0;
  virtual std::filesystem::path path() const = 0;
  // The shell's name and the path in parentheses: "zsh (/home/u/.zshrc)".
  std::string display() const;
};

using ShellIntegrations = std::vector<std::unique_ptr<ShellIntegration>>;

// One script file that evaluates the command-line tool's shell code for one shell and one
// position, when the tool is present in ~/.local/bin.
class ShellScriptShellIntegration : public ShellIntegration {
 public:
  ShellScriptShellIntegration(std::filesystem::path path, When when, Shell shell)
      : path_(std::move(path)), when_(when), shell_(shell) {}

  When when() const { return when_; }
  // The file with its one-line text (no line end after it) and no mode.
  file::FileIntegration get_file_integration() const;

  std::unique_ptr<ShellIntegration> clone_box() const override;
  // The final component; "unknown_script" when there is none.
  std::string file_name() const override;
  Shell get_shell() const override { return shell_; }
  std::filesystem::path path() const override { return path_; }

  // "fish pre"
  std::string describe() const override;
  [[nodiscard]] Result<void> install() const override { return get_file_integration().install(); }
  [[nodiscard]] Result<void> uninstall() const override {
    return get_file_integration().uninstall();
  }
  [[nodiscard]] Result<void> is_installed() const override {
    return get_file_integration().is_installed();
  }
  [[nodiscard]] Result<void> migrate() const override { return get_file_integration().install(); }

 private:
  std::filesystem::path path_;
  When when_;
  Shell shell_;
};

// Every script file the start-up file integrations of `shell` can use, in the data folder's
// "shell" folder (none for fish and nu).
[[nodiscard]] Result<std::vector<ShellScriptShellIntegration>> get_script_integrations(Shell shell);

// The pre and post blocks in one start-up file of bash or zsh.
class DotfileShellIntegration : public ShellIntegration {
 public:
  DotfileShellIntegration(std::filesystem::path dotfile_directory, std::string dotfile_name,
                          bool pre, bool post, Shell shell)
      : dotfile_directory_(std::move(dotfile_directory)),
        dotfile_name_(std::move(dotfile_name)),
        pre_(pre),
        post_(post),
        shell_(shell) {}

  std::unique_ptr<ShellIntegration> clone_box() const override;
  std::string file_name() const override { return dotfile_name_; }
  Shell get_shell() const override { return shell_; }
  std::filesystem::path path() const override { return dotfile_directory_ / dotfile_name_; }

  // "zsh pre post into .zshrc"
  std::string describe() const override;
  [[nodiscard]] Result<void> install() const override;
  [[nodiscard]] Result<void> uninstall() const override;
  [[nodiscard]] Result<void> is_installed() const override;
  // Replaces legacy blocks; any other reason for not being installed is returned.
  [[nodiscard]] Result<void> migrate() const override;

  [[nodiscard]] Result<ShellScriptShellIntegration> script_integration(When when) const;
  // The source line of a position.
  [[nodiscard]] Result<std::string> source_text(When when) const;
  // The current block; `constrained` anchors a pre block at the start and a post block at
  // the end of the text.
  [[nodiscard]] Result<platform_regex::Regex> source_regex(When when, bool constrained) const;
  // The five patterns of blocks written by earlier versions, in order.
  [[nodiscard]] Result<std::vector<platform_regex::Regex>> legacy_regexes(When when) const;
  [[nodiscard]] Result<std::string> remove_from_text(std::string_view text, When when) const;
  // On a filtered text: success when the position's block is in place.
  [[nodiscard]] Result<void> matches_text(std::string_view text, When when) const;
  [[nodiscard]] Result<void> install_inner() const;

 private:
  std::filesystem::path dotfile_directory_;
  std::string dotfile_name_;
  bool pre_;
  bool post_;
  Shell shell_;
};

// What the product installs for a shell: the start-up files of bash (".bashrc", then those of
// ".profile", ".bash_login", ".bash_profile" that exist, or ".profile" when none does) and of
// zsh (".zshrc", ".zprofile") in the shell's configuration folder, both blocks each; fish's
// two conf.d script files; nothing for nu.
[[nodiscard]] Result<ShellIntegrations> get_shell_integrations(Shell shell,
                                                               const jov_os_shim::env::Env& env);

// The two listings of a shell's integrations as operations on the shell:
// `ShellExt{Shell::Zsh}.get_script_integrations()` or
// `ShellExt::get_script_integrations(Shell::Zsh)`, the same for `get_shell_integrations`.
struct ShellExt {
  Shell shell;

  [[nodiscard]] static Result<std::vector<ShellScriptShellIntegration>> get_script_integrations(
      Shell shell) {
    return shell::get_script_integrations(shell);
  }
  [[nodiscard]] Result<std::vector<ShellScriptShellIntegration>> get_script_integrations() const {
    return shell::get_script_integrations(shell);
  }
  [[nodiscard]] static Result<ShellIntegrations> get_shell_integrations(
      Shell shell, const jov_os_shim::env::Env& env) {
    return shell::get_shell_integrations(shell, env);
  }
  [[nodiscard]] Result<ShellIntegrations> get_shell_integrations(
      const jov_os_shim::env::Env& env) const {
    return shell::get_shell_integrations(shell, env);
  }
};

}  // namespace jov_integrations::shell
