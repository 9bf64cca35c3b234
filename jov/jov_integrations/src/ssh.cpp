#include "jov_integrations/ssh.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "dirs.hpp"
#include "jov_integrations/backup.hpp"
#include "jov_os_shim/atomic_file.hpp"
#include "jov_os_shim/fs.hpp"
#include "jov_os_shim/utf8.hpp"
#include "jov_util/directories.hpp"
#include "text.hpp"

namespace jov_integrations::ssh {

namespace fs = std::filesystem;
namespace atomic_file = jov_os_shim::atomic_file;
using jov_os_shim::fs::Fs;
namespace directories = jov_util::directories;
using platform_regex::Regex;

namespace {

constexpr std::string_view kComment =
    "# Orvane Yelm SSH Integration. Keep at the bottom of this file.";
constexpr std::string_view kCliName = "yelm";

const Regex& leading_comment() {
  static const Regex re = *Regex::compile("^\\s*(#.*)?\\n");
  return re;
}

// The configuration path in double quotes, escaped, as the reasons show it.
std::string quoted(const fs::path& p) { return jov_os_shim::debug_quoted(error::path_text(p)); }

// Writes the configuration atomically. A file the user made read-only (whoever we are, root
// included), or another user's file that a link leads to, is left as it is and the write fails
// with the permission error, as a plain write into it would.
Result<void> write_config(const fs::path& path, std::string_view text) {
  if (auto allowed = atomic_file::may_replace(path); !allowed)
    return std::unexpected(Error::io(std::move(allowed.error())));
  // A new configuration is made 0600: OpenSSH refuses a group-writable one.
  if (auto ok = atomic_file::replace_file(path, text, {.create_mode = 0600, .temp_name = {}}); !ok)
    return std::unexpected(Error::io(std::move(ok.error())));
  return {};
}

}  // namespace

Result<SshIntegration> SshIntegration::new_() {
  auto home = directories::home_dir();
  if (!home) return std::unexpected(Error::dir(std::move(home.error())));
  return SshIntegration(*home / ".ssh" / "config");
}

Result<file::FileIntegration> SshIntegration::get_file_integration() const {
  auto dir = detail::data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (!jov_os_shim::utf8::is_valid(dir->native())) {
    return std::unexpected(Error::dir(directories::DirectoryError::utf8_from_path_buf(*dir)));
  }
  // The host, port and user are quoted for the shell that runs the Match command, so that a
  // crafted host or user name stays one argument.
  std::string contents = fmt::format(
      "Match exec \"command -v {0} && {0} internal generate-ssh --remote-host '%h' --remote-port "
      "'%p' "
      "--remote-username '%r'\"\n    Include \"{1}\"\n",
      kCliName, (*dir / "ssh_inner").native());
  return file::FileIntegration(*dir / "ssh", std::move(contents), 0600);
}

Result<std::string> SshIntegration::path_text() const {
  auto home = detail::home_dir();
  if (!home) return std::unexpected(std::move(home.error()));
  auto dir = detail::data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto rel = detail::relative_text(*dir / "ssh", *home);
  if (!rel) return std::unexpected(Error::strip_prefix());
  return fmt::format("\"~/{}\"", *rel);
}

Result<Regex> SshIntegration::source_regex() const {
  auto text = path_text();
  if (!text) return std::unexpected(std::move(text.error()));
  auto re =
      Regex::compile(fmt::format("(?:{}\\n)?Match all\\n\\s+Include\\s+{}\\n{{0,2}}",
                                 platform_regex::escape(kComment), platform_regex::escape(*text)));
  if (!re) return std::unexpected(Error::regex(re.error().display()));
  return std::move(*re);
}

Result<void> SshIntegration::uninstall_ssh_config() const {
  if (!Fs::real().exists(path_)) return {};
  auto text = Fs::real().read_to_string(path_);
  if (!text) return std::unexpected(Error::io(std::move(text.error())));
  auto re = source_regex();
  if (!re) return std::unexpected(std::move(re.error()));
  const std::string cleaned = std::string(detail::trim(re->replace_all(*text))) + "\n";
  return write_config(path_, cleaned);
}

Result<void> SshIntegration::install() const {
  auto generated = get_file_integration();
  if (!generated) return std::unexpected(std::move(generated.error()));
  if (auto ok = generated->install(); !ok) return ok;
  if (is_installed()) return {};

  const fs::path folder = path_.parent_path();
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(Error::io(jov_os_shim::IoError::from_error_code(ec)));
    fs::permissions(folder, fs::perms::owner_all, ec);
  }
  std::string text;
  if (Fs::real().exists(path_)) {
    if (auto saved = backup::backup_file_now(path_); !saved)
      return std::unexpected(Error::io(std::move(saved.error())));
    if (auto ok = uninstall_ssh_config(); !ok) return ok;
    auto again = Fs::real().read_to_string(path_);
    if (!again) return std::unexpected(Error::io(std::move(again.error())));
    text = std::move(*again);
  }
  auto include = path_text();
  if (!include) return std::unexpected(std::move(include.error()));
  if (!text.empty()) text += "\n";
  text += fmt::format("{}\nMatch all\n  Include {}\n", kComment, *include);
  return write_config(path_, text);
}

Result<void> SshIntegration::uninstall() const {
  auto generated = get_file_integration();
  if (!generated) return std::unexpected(std::move(generated.error()));
  Result<void> config = uninstall_ssh_config();
  Result<void> file = generated->uninstall();
  Result<void> inner;
  if (auto dir = detail::data_dir(); !dir) {
    inner = std::unexpected(std::move(dir.error()));
  } else {
    ::unlink((*dir / "ssh_inner").c_str());  // a missing file, or any failure, is ignored
  }
  if (!config) return config;
  if (!file) return file;
  return inner;
}

Result<void> SshIntegration::is_installed() const {
  auto generated = get_file_integration();
  if (!generated) return std::unexpected(std::move(generated.error()));
  if (auto ok = generated->is_installed(); !ok) return ok;
  auto text = Fs::real().read_to_string(path_);
  if (!text) {
    if (text.error().kind() == jov_os_shim::IoErrorKind::NotFound) {
      return std::unexpected(
          Error::not_installed(quoted(path_) + " does not exist: " + text.error().display()));
    }
    return std::unexpected(
        Error::not_installed("Error reading " + quoted(path_) + ": " + text.error().display()));
  }
  const std::string body = leading_comment().replace_all(*text);
  auto re = source_regex();
  if (!re) return std::unexpected(std::move(re.error()));
  if (re->is_match(body)) return {};
  return std::unexpected(
      Error::not_installed(quoted(path_) + " does not source Orvane Yelm's ssh integration"));
}

Result<void> SshIntegration::reinstall() const {
  auto dir = detail::data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (!Fs::real().exists(*dir / "ssh")) return {};
  auto generated = get_file_integration();
  if (!generated) return std::unexpected(std::move(generated.error()));
  return generated->install();
}

}  // namespace jov_integrations::ssh
