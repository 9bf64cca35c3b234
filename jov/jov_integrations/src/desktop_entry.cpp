#include "jov_integrations/desktop_entry.hpp"

#include <fmt/format.h>

#include "jov_util/directories.hpp"
#include "text.hpp"

namespace jov_integrations::desktop_entry {

namespace fs = std::filesystem;
namespace directories = jov_util::directories;
using jov_os_shim::IoErrorKind;

namespace {

constexpr std::string_view kName = "Orvane Yelm";

bool is_key_line(std::string_view line) {
  return !line.empty() && line[0] >= 'A' && line[0] <= 'Z' &&
         line.find('=') != std::string_view::npos;
}

Result<void> create_parent(const jov_os_shim::fs::Fs& fs, const fs::path& p) {
  const fs::path parent = p.parent_path();
  std::error_code ec;
  if (parent.empty() || fs::is_directory(fs.chroot_path(parent), ec)) return {};
  if (auto ok = fs.create_dir_all(parent); !ok)
    return std::unexpected(Error::io(std::move(ok.error())));
  return {};
}

Result<fs::path> under_home(const jov_os_shim::Context& ctx, std::string_view folder) {
  auto home = directories::home_dir_ctx(ctx);
  if (!home) return std::unexpected(Error::dir(std::move(home.error())));
  return *home / folder / kEntryFileName;
}

// The program path of an Exec value written by `exec_value` (or by hand, unquoted): the
// value's own escapes undone, then the quoting, then the doubled "%".
std::string unquote_exec(std::string_view value) {
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    unescaped += value[i];
  }
  std::string_view v = unescaped;
  std::string out;
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    v = v.substr(1, v.size() - 2);
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
  } else {
    out = v;
  }
  std::string plain;
  for (size_t i = 0; i < out.size(); ++i) {
    plain += out[i];
    if (out[i] == '%' && i + 1 < out.size() && out[i + 1] == '%') ++i;
  }
  return plain;
}

}  // namespace

EntryContents EntryContents::parse(std::string_view text) {
  EntryContents c;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (is_key_line(line)) c.fields_[std::string(line.substr(0, line.find('=')))] = c.lines_.size();
    c.lines_.emplace_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return c;
}

Result<EntryContents> EntryContents::from_path(const jov_os_shim::fs::Fs& fs, const fs::path& p) {
  auto text = fs.read_to_string(p);
  if (!text) return std::unexpected(Error::io(std::move(text.error())));
  return parse(*text);
}

std::optional<std::string> EntryContents::get_field(std::string_view key) const {
  auto it = fields_.find(key);
  if (it == fields_.end()) return std::nullopt;
  const std::string& line = lines_[it->second];
  return line.substr(line.find('=') + 1);
}

void EntryContents::set_field(std::string_view key, std::string_view value) {
  std::string line = fmt::format("{}={}", key, value);
  if (auto it = fields_.find(key); it != fields_.end()) {
    lines_[it->second] = std::move(line);
    return;
  }
  fields_[std::string(key)] = lines_.size();
  lines_.push_back(std::move(line));
}

std::string EntryContents::to_string() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += '\n';
    out += lines_[i];
  }
  return out;
}

std::string exec_value(std::string_view program) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string doubled;
  for (char c : program) {
    doubled += c;
    if (c == '%') doubled += '%';
  }
  if (doubled.find_first_of(kReserved) == std::string::npos) return doubled;
  // Inside double quotes `"`, "`", "$" and "\" take a backslash; the value's own escape rule
  // then doubles every backslash.
  std::string quoted = "\"";
  for (char c : doubled) {
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    quoted += c;
  }
  return quoted + "\"";
}

Result<fs::path> local_entry_path(const jov_os_shim::Context& ctx) {
  return under_home(ctx, ".local/share/applications");
}
Result<fs::path> local_autostart_path(const jov_os_shim::Context& ctx) {
  return under_home(ctx, ".config/autostart");
}

Result<fs::path> local_icon_path(const jov_os_shim::Context& ctx) {
  auto dir = directories::jov_data_dir();
  if (!dir) return std::unexpected(Error::dir(std::move(dir.error())));
  return ctx.fs().chroot_path(*dir) / "yelm_desktop.png";
}

Result<void> DesktopEntryIntegration::validate_field_path(const EntryContents& contents,
                                                          std::string_view field,
                                                          const fs::path& expected) const {
  auto value = contents.get_field(field);
  if (!value)
    return std::unexpected(Error::improper_installation(fmt::format("Field {} is missing", field)));
  if (*value == expected.native()) return {};
  const std::string found = field == "Exec" ? unquote_exec(*value) : *value;
  if (detail::same_path(found, expected)) return {};
  return std::unexpected(Error::improper_installation(
      fmt::format("Invalid field: {}. Expected {}, found {}", field, error::path_text(expected),
                  error::path_text(*value))));
}

Result<void> DesktopEntryIntegration::is_installed() const {
  auto entry = local_entry_path(ctx_);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto icon = local_icon_path(ctx_);
  if (!icon) return std::unexpected(std::move(icon.error()));
  auto text = ctx_.fs().read_to_string(*entry);
  if (!text) {
    if (text.error().kind() == IoErrorKind::NotFound)
      return std::unexpected(Error::file_does_not_exist(*entry));
    return std::unexpected(error::from_io(std::move(text.error()), *entry));
  }
  const EntryContents contents = EntryContents::parse(*text);
  if (!ctx_.fs().exists(*icon)) return std::unexpected(Error::file_does_not_exist(*icon));
  if (exec_path_) {
    if (auto ok = validate_field_path(contents, "Exec", *exec_path_); !ok) return ok;
  }
  return validate_field_path(contents, "Icon", *icon);
}

Result<void> DesktopEntryIntegration::install() const {
  if (is_installed()) return {};
  if (!entry_path_ || !icon_path_ || !exec_path_) {
    return std::unexpected(
        Error::custom("entry, icon, and exec paths are required for installation"));
  }
  auto entry = local_entry_path(ctx_);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto icon = local_icon_path(ctx_);
  if (!icon) return std::unexpected(std::move(icon.error()));
  if (auto ok = create_parent(ctx_.fs(), *entry); !ok) return ok;
  if (auto ok = create_parent(ctx_.fs(), *icon); !ok) return ok;
  auto contents =
      EntryContents::from_path(ctx_.fs(), ctx_.fs().exists(*entry) ? *entry : *entry_path_);
  if (!contents) return std::unexpected(std::move(contents.error()));
  contents->set_field("Exec", exec_value(error::path_text(*exec_path_)));
  contents->set_field("Name", kName);
  contents->set_field("Icon", error::path_text(*icon));
  if (auto ok = ctx_.fs().write(*entry, contents->to_string()); !ok)
    return std::unexpected(Error::io(std::move(ok.error())));
  if (!ctx_.fs().exists(*icon)) {
    if (auto ok = ctx_.fs().copy(*icon_path_, *icon); !ok)
      return std::unexpected(Error::io(std::move(ok.error())));
  }
  return {};
}

Result<void> DesktopEntryIntegration::uninstall() const {
  auto entry = local_entry_path(ctx_);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto icon = local_icon_path(ctx_);
  if (!icon) return std::unexpected(std::move(icon.error()));
  for (const fs::path& p : {*entry, *icon}) {
    if (!ctx_.fs().exists(p)) continue;
    if (auto ok = ctx_.fs().remove_file(p); !ok)
      return std::unexpected(Error::io(std::move(ok.error())));
  }
  return {};
}

Result<AutostartIntegration> AutostartIntegration::new_(jov_os_shim::Context ctx) {
  if (ctx.env().get_os("APPIMAGE")) {
    auto entry = local_entry_path(ctx);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return AutostartIntegration(std::move(*entry), std::move(ctx));
  }
  fs::path entry = ctx.fs().chroot_path(fs::path("/usr/share/applications") / kEntryFileName);
  return AutostartIntegration(std::move(entry), std::move(ctx));
}

Result<void> AutostartIntegration::is_installed() const {
  auto link = local_autostart_path(ctx_);
  if (!link) return std::unexpected(std::move(link.error()));
  if (!ctx_.fs().exists(*link)) return std::unexpected(Error::file_does_not_exist(*link));
  auto target = ctx_.fs().read_link(*link);
  if (!target) return std::unexpected(Error::io(std::move(target.error())));
  if (detail::same_path(*target, entry_path_)) return {};
  return std::unexpected(
      Error::improper_installation("Unexpected link path: " + error::path_text(*target)));
}

Result<void> AutostartIntegration::install() const {
  if (is_installed()) return {};
  auto link = local_autostart_path(ctx_);
  if (!link) return std::unexpected(std::move(link.error()));
  if (auto ok = create_parent(ctx_.fs(), *link); !ok) return ok;
  if (ctx_.fs().symlink_exists(*link)) {
    if (auto ok = ctx_.fs().remove_file(*link); !ok)
      return std::unexpected(Error::io(std::move(ok.error())));
  }
  if (auto ok = ctx_.fs().symlink(entry_path_, *link); !ok)
    return std::unexpected(Error::io(std::move(ok.error())));
  return {};
}

Result<void> AutostartIntegration::uninstall() const {
  auto link = local_autostart_path(ctx_);
  if (!link) return std::unexpected(std::move(link.error()));
  if (ctx_.fs().symlink_exists(*link)) {
    if (auto ok = ctx_.fs().remove_file(*link); !ok)
      return std::unexpected(Error::io(std::move(ok.error())));
  }
  return {};
}

}  // namespace jov_integrations::desktop_entry
