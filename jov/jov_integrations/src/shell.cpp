#include "jov_integrations/shell.hpp"

#include <fmt/format.h>

#include "dirs.hpp"
#include "jov_integrations/backup.hpp"
#include "jov_os_shim/atomic_file.hpp"
#include "jov_os_shim/fs.hpp"
#include "jov_util/directories.hpp"
#include "text.hpp"

namespace jov_integrations::shell {

namespace fs = std::filesystem;
namespace atomic_file = jov_os_shim::atomic_file;
using jov_os_shim::fs::Fs;
namespace directories = jov_util::directories;
using platform_regex::escape;
using platform_regex::Regex;

namespace {

constexpr std::string_view kProductName = "Orvane Yelm";
constexpr std::string_view kCliName = "yelm";
constexpr std::string_view kLegacyProductName = "LanternScribe";

std::string_view shell_name(Shell shell) { return jov_util::shell::display(shell); }

std::string comment_line(When when, std::string_view product) {
  return when == When::Pre
             ? fmt::format("# {} pre block. Keep at the top of this file.", product)
             : fmt::format("# {} post block. Keep at the bottom of this file.", product);
}

Result<Regex> compile(const std::string& pattern) {
  auto re = Regex::compile(pattern);
  if (!re) return std::unexpected(Error::regex(re.error().display()));
  return std::move(*re);
}

// The script file's path relative to the home folder, components joined by "/".
Result<std::string> home_relative(const fs::path& p) {
  auto h = detail::home_dir();
  if (!h) return std::unexpected(std::move(h.error()));
  auto rel = detail::relative_text(p, *h);
  if (!rel) return std::unexpected(Error::strip_prefix());
  return std::move(*rel);
}

// Writes a start-up file atomically; a permission failure names the file. A file the user
// may not write, or another user's file that a link leads to, is left as it is. Temporary
// files that an earlier, killed rewrite left beside it go first.
Result<void> write_dotfile(const fs::path& p, std::string_view text) {
  if (auto allowed = atomic_file::may_replace(p); !allowed)
    return error::with_path(std::move(allowed), p);
  atomic_file::remove_leftover_temporaries(p);
  return error::with_path(
      atomic_file::replace_file(p, text, {.create_mode = 0666, .temp_name = {}}), p);
}

const Regex& ignore_marker() {
  static const Regex re = *Regex::compile("(?mi)^\\s*#\\s*jov ignore\\s?.*$");
  return re;
}

const Regex& filter_pattern() {
  static const Regex re = *Regex::compile("(?m)^\\s*(#.*)?\\n");
  return re;
}

const std::vector<Regex>& old_comment_patterns() {
  static const std::vector<Regex> res = {
      *Regex::compile("(?mi)^#.*jov.*var.*$\\n?"),
      *Regex::compile("(?mi)^#.*Please make sure this block is at the .* of this file.*$\\n?"),
  };
  return res;
}

}  // namespace

std::string_view display(When when) { return when == When::Pre ? "pre" : "post"; }

std::string integration_file_name(std::string_view file_name, When when, Shell shell) {
  if (file_name.starts_with('.')) file_name.remove_prefix(1);
  return fmt::format("{}.{}.{}", file_name, shell::display(when), shell_name(shell));
}

std::string ShellIntegration::display() const {
  return fmt::format("{} ({})", shell_name(get_shell()), error::path_text(path()));
}

// ---- script files ----

file::FileIntegration ShellScriptShellIntegration::get_file_integration() const {
  std::string rcfile;
  if (auto name = detail::file_name(path_); name && jov_os_shim::utf8::is_valid(*name)) {
    rcfile = " --rcfile " + name->substr(0, name->find('.'));
  }
  const std::string_view s = shell_name(shell_);
  const std::string_view w = shell::display(when_);
  std::string text =
      shell_ == Shell::Fish
          ? fmt::format(
                "test -x ~/.local/bin/{}; and eval (~/.local/bin/{} init {} {}{} | string split0)",
                kCliName, kCliName, s, w, rcfile)
          : fmt::format("[ -x ~/.local/bin/{} ] && eval \"$(~/.local/bin/{} init {} {}{})\"",
                        kCliName, kCliName, s, w, rcfile);
  return file::FileIntegration(path_, std::move(text));
}

std::unique_ptr<ShellIntegration> ShellScriptShellIntegration::clone_box() const {
  return std::make_unique<ShellScriptShellIntegration>(*this);
}

std::string ShellScriptShellIntegration::file_name() const {
  auto name = detail::file_name(path_);
  if (!name || !jov_os_shim::utf8::is_valid(*name)) return "unknown_script";
  return *name;
}

std::string ShellScriptShellIntegration::describe() const {
  return fmt::format("{} {}", shell_name(shell_), shell::display(when_));
}

Result<std::vector<ShellScriptShellIntegration>> get_script_integrations(Shell shell) {
  std::vector<std::string_view> names;
  if (shell == Shell::Bash) names = {".bashrc", ".bash_profile", ".bash_login", ".profile"};
  if (shell == Shell::Zsh) names = {".zshrc", ".zprofile"};
  std::vector<ShellScriptShellIntegration> out;
  for (auto name : names) {
    for (When when : {When::Pre, When::Post}) {
      auto dir = detail::data_dir();
      if (!dir) return std::unexpected(std::move(dir.error()));
      out.emplace_back(*dir / "shell" / integration_file_name(name, when, shell), when, shell);
    }
  }
  return out;
}

// ---- start-up file blocks ----

std::unique_ptr<ShellIntegration> DotfileShellIntegration::clone_box() const {
  return std::make_unique<DotfileShellIntegration>(*this);
}

std::string DotfileShellIntegration::describe() const {
  std::string out(shell_name(shell_));
  if (pre_) out += " pre";
  if (post_) out += " post";
  return out + " into " + dotfile_name_;
}

Result<ShellScriptShellIntegration> DotfileShellIntegration::script_integration(When when) const {
  auto dir = detail::data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  return ShellScriptShellIntegration(
      *dir / "shell" / integration_file_name(dotfile_name_, when, shell_), when, shell_);
}

Result<std::string> DotfileShellIntegration::source_text(When when) const {
  if (auto h = detail::home_dir(); !h) return std::unexpected(std::move(h.error()));
  auto script = script_integration(when);
  if (!script) return std::unexpected(std::move(script.error()));
  auto rel = home_relative(script->path());
  if (!rel) return std::unexpected(std::move(rel.error()));
  const std::string quoted = fmt::format("\"${{HOME}}/{}\"", *rel);
  return shell_ == Shell::Fish ? fmt::format("test -f {}; and builtin source {}", quoted, quoted)
                               : fmt::format("[[ -f {} ]] && builtin source {}", quoted, quoted);
}

Result<Regex> DotfileShellIntegration::source_regex(When when, bool constrained) const {
  const std::string comment = escape(comment_line(when, kProductName));
  auto source = source_text(when);
  if (!source) return std::unexpected(std::move(source.error()));
  std::string pattern;
  if (constrained && when == When::Pre) pattern += "^";
  pattern += "(?:" + comment + "\\n)?" + escape(*source) + "\\n{0,2}";
  if (constrained && when == When::Post) pattern += "$";
  return compile(pattern);
}

Result<std::vector<Regex>> DotfileShellIntegration::legacy_regexes(When when) const {
  const std::string lc = escape(comment_line(when, kLegacyProductName));
  const bool fish = shell_ == Shell::Fish;
  const std::string_view s = shell_name(shell_);
  const std::string_view w = shell::display(when);

  std::vector<std::string> patterns;
  patterns.push_back(
      when == When::Pre ? "\\[ -s ~/\\.jov/shell/pre\\.sh \\] && source ~/\\.jov/shell/pre\\.sh\\n?"
                        : "\\[ -s ~/\\.jov/jov\\.sh \\] && source ~/\\.jov/jov\\.sh\\n?");

  std::string init = fish ? fmt::format("eval ({} init {} {} | string split0)", kCliName, s, w)
                          : fmt::format("eval \"$({} init {} {})\"", kCliName, s, w);
  if (when == When::Pre) {
    init = (fish ? std::string("set -Ua fish_user_paths $HOME/.local/bin\n")
                 : std::string("export PATH=\"${PATH}:${HOME}/.local/bin\"\n")) +
           init;
  }
  patterns.push_back("(?m)(?:" + lc + "\\n)?^" + escape(init) + "\\n{0,2}");

  auto script = script_integration(when);
  if (!script) return std::unexpected(std::move(script.error()));
  auto rel = home_relative(script->path());
  if (!rel) return std::unexpected(std::move(rel.error()));
  const std::string home_path = fmt::format("\"$HOME/{}\"", *rel);
  patterns.push_back("(?m)(?:" + lc + "\\n)?^" + escape(". " + home_path) + "\\n{0,2}");
  const std::string test_source =
      fish ? fmt::format("if test -f {}; . {}; end", home_path, home_path)
           : fmt::format("[[ -f {} ]] && . {}", home_path, home_path);
  patterns.push_back("(?m)(?:" + lc + "\\n)?^" + escape(test_source) + "\\n{0,2}");

  auto old_dir = directories::old_jov_data_dir();
  if (!old_dir) return std::unexpected(Error::dir(std::move(old_dir.error())));
  auto old_rel =
      home_relative(*old_dir / "shell" / integration_file_name(dotfile_name_, when, shell_));
  if (!old_rel) return std::unexpected(std::move(old_rel.error()));
  const std::string e = escape(fmt::format("\"${{HOME}}/{}\"", *old_rel));
  const std::string flexible =
      fish ? "test\\s*\\-f\\s*" + e + ";\\s*and\\s+builtin\\s+source\\s+" + e
           : "\\[\\[\\s*\\-f\\s*" + e + "\\s*\\]\\]\\s*&&\\s*builtin\\s+source\\s*" + e;
  patterns.push_back("(?m)(?:\\s*" + lc + "\\s*\\n)?^\\s*" + flexible + "\\s*\\n{0,2}");

  std::vector<Regex> out;
  for (const auto& p : patterns) {
    auto re = compile(p);
    if (!re) return std::unexpected(std::move(re.error()));
    out.push_back(std::move(*re));
  }
  return out;
}

Result<std::string> DotfileShellIntegration::remove_from_text(std::string_view text,
                                                              When when) const {
  auto block = source_regex(when, false);
  if (!block) return std::unexpected(std::move(block.error()));
  auto legacy = legacy_regexes(when);
  if (!legacy) return std::unexpected(std::move(legacy.error()));
  std::string out = block->replace_all(text);
  for (const auto& re : *legacy) out = re.replace_all(out);
  return out;
}

Result<void> DotfileShellIntegration::matches_text(std::string_view text, When when) const {
  auto legacy = legacy_regexes(when);
  if (!legacy) return std::unexpected(std::move(legacy.error()));
  const std::string file = error::path_text(path());
  for (const auto& re : *legacy) {
    if (re.is_match(text)) {
      return std::unexpected(Error::legacy_installation(
          fmt::format("{} has legacy {} integration.", file, shell::display(when))));
    }
  }
  auto anywhere = source_regex(when, false);
  if (!anywhere) return std::unexpected(std::move(anywhere.error()));
  if (!anywhere->is_match(text)) {
    return std::unexpected(Error::not_installed(
        fmt::format("{} does not source {} integration", file, shell::display(when))));
  }
  auto in_place = source_regex(when, true);
  if (!in_place) return std::unexpected(std::move(in_place.error()));
  if (in_place->is_match(text)) return {};
  return std::unexpected(Error::improper_installation(
      fmt::format("{} does not source {} integration {}", file, shell::display(when),
                  when == When::Pre ? "first" : "last")));
}

Result<void> DotfileShellIntegration::is_installed() const {
  const fs::path file = path();
  auto text = Fs::real().read_to_string(file);
  if (!text) {
    if (text.error().kind() == jov_os_shim::IoErrorKind::NotFound) {
      return std::unexpected(Error::file_does_not_exist(file));
    }
    return std::unexpected(error::from_io(std::move(text.error()), file));
  }
  if (ignore_marker().is_match(*text)) return {};
  const std::string filtered(detail::trim(filter_pattern().replace_all(*text)));
  for (When when : {When::Pre, When::Post}) {
    if (when == When::Pre ? !pre_ : !post_) continue;
    if (auto ok = matches_text(filtered, when); !ok) return ok;
    auto script = script_integration(when);
    if (!script) return std::unexpected(std::move(script.error()));
    if (auto ok = script->is_installed(); !ok) return ok;
  }
  return {};
}

Result<void> DotfileShellIntegration::install() const {
  if (is_installed()) return {};
  return install_inner();
}

Result<void> DotfileShellIntegration::install_inner() const {
  const fs::path file = path();
  std::string text;
  if (Fs::real().exists(file)) {
    if (auto saved = backup::backup_file_now(file); !saved)
      return std::unexpected(Error::io(std::move(saved.error())));
    if (auto removed = uninstall(); !removed) return removed;
    auto again = Fs::real().read_to_string(file);
    if (!again) return std::unexpected(Error::io(std::move(again.error())));
    text = std::move(*again);
  }
  const std::string before = text;

  if (pre_) {
    auto script = script_integration(When::Pre);
    if (!script) return std::unexpected(std::move(script.error()));
    if (auto ok = script->install(); !ok) return ok;
    auto source = source_text(When::Pre);
    if (!source) return std::unexpected(std::move(source.error()));
    size_t head = 0;
    if (text.starts_with("#!")) {
      if (size_t lf = text.find('\n'); lf != std::string::npos) head = lf + 1;
    }
    text = text.substr(0, head) + comment_line(When::Pre, kProductName) + "\n" + *source + "\n" +
           text.substr(head);
  }
  if (post_) {
    auto script = script_integration(When::Post);
    if (!script) return std::unexpected(std::move(script.error()));
    if (auto ok = script->install(); !ok) return ok;
    auto source = source_text(When::Post);
    if (!source) return std::unexpected(std::move(source.error()));
    text += "\n" + comment_line(When::Post, kProductName) + "\n" + *source + "\n";
  }
  if (text != before) return write_dotfile(file, text);
  return {};
}

Result<void> DotfileShellIntegration::uninstall() const {
  const fs::path file = path();
  if (Fs::real().exists(file)) {
    auto read = Fs::real().read_to_string(file);
    if (!read) return std::unexpected(Error::io(std::move(read.error())));
    std::string text = std::move(*read);
    for (const auto& re : old_comment_patterns()) text = re.replace_all(text);
    for (When when : {When::Pre, When::Post}) {
      if (when == When::Pre ? !pre_ : !post_) continue;
      auto removed = remove_from_text(text, when);
      if (!removed) return std::unexpected(std::move(removed.error()));
      text = std::move(*removed);
    }
    text = std::string(detail::trim(text)) + "\n";
    if (auto ok = write_dotfile(file, text); !ok) return ok;
  }
  for (When when : {When::Pre, When::Post}) {
    if (when == When::Pre ? !pre_ : !post_) continue;
    auto script = script_integration(when);
    if (!script) return std::unexpected(std::move(script.error()));
    if (auto ok = script->uninstall(); !ok) return ok;
  }
  return {};
}

Result<void> DotfileShellIntegration::migrate() const {
  auto installed = is_installed();
  if (installed) return {};
  if (installed.error().kind() == Error::Kind::LegacyInstallation) return install_inner();
  return installed;
}

Result<ShellIntegrations> get_shell_integrations(Shell shell, const jov_os_shim::env::Env& env) {
  ShellIntegrations out;
  auto dir = jov_util::shell::get_config_directory(shell, env);
  if (!dir) return std::unexpected(Error::dir(std::move(dir.error())));
  if (shell == Shell::Nu) return out;
  if (shell == Shell::Fish) {
    out.push_back(std::make_unique<ShellScriptShellIntegration>(*dir / "conf.d" / "00_jov_pre.fish",
                                                                When::Pre, shell));
    out.push_back(std::make_unique<ShellScriptShellIntegration>(
        *dir / "conf.d" / "99_jov_post.fish", When::Post, shell));
    return out;
  }
  std::vector<std::string> names;
  if (shell == Shell::Bash) {
    names.push_back(".bashrc");
    for (const char* name : {".profile", ".bash_login", ".bash_profile"}) {
      if (Fs::real().exists(*dir / name)) names.push_back(name);
    }
    if (names.size() == 1) names.push_back(".profile");
  } else {
    names = {".zshrc", ".zprofile"};
  }
  for (auto& name : names)
    out.push_back(std::make_unique<DotfileShellIntegration>(*dir, name, true, true, shell));
  return out;
}

}  // namespace jov_integrations::shell
