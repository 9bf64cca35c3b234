#include "jov_integrations/vscode.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <base_error/result.hpp>
#include <cstdlib>

#include "base_json/nlohmann.hpp"
#include "dirs.hpp"
#include "jov_integrations/companions.hpp"
#include "jov_log/log.hpp"
#include "jov_os_shim/atomic_file.hpp"
#include "jov_os_shim/fs.hpp"
#include "jov_os_shim/utf8.hpp"
#include "jov_util/directories.hpp"
#include "platform_editors/editors.hpp"
#include "platform_process/process.hpp"

namespace jov_integrations::vscode {

namespace fs = std::filesystem;
namespace atomic_file = jov_os_shim::atomic_file;
using jov_os_shim::IoError;
using jov_os_shim::fs::Fs;

namespace {

constexpr std::string_view kVscodeTarget = "jov_integrations::vscode";
constexpr std::string_view kPackageName = "lanternscribe-for-command-line-helper.vsix";

constexpr std::array<VSCodeVariant, 10> kVariants = {{
    {"com.microsoft.VSCode", ".vscode", "Code", "VSCode", "code"},
    {"com.microsoft.VSCodeInsiders", ".vscode-insiders", "Code - Insiders", "VSCode Insiders",
     "code"},
    {"com.vscodium", ".vscode-oss", "VSCodium", "VSCodium", "codium"},
    {"com.visualstudio.code.oss", ".vscode-oss", "VSCodium", "VSCodium", "codium"},
    {"com.todesktop.230313mzl4w4u92", ".cursor", "Cursor", "Cursor", "cursor"},
    {"com.todesktop.230313mzl4w4u92", ".cursor-nightly", "Cursor Nightly", "Cursor Nightly",
     "cursor-nightly"},
    {"com.exafunction.windsurf", ".windsurf", "Windsurf", "Windsurf", "windsurf"},
    {"com.exafunction.windsurf-next", ".windsurf-next", "Windsurf Next", "Windsurf Next",
     "windsurf-next"},
    {"co.posit.positron", ".positron", "Positron", "Positron", "positron"},
    {"com.trae.app", ".trae", "Trae", "Trae", "trae"},
}};

// A folder only this process can use, removed with its contents when the value goes.
struct PrivateTempDir {
  fs::path path;
  ~PrivateTempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

base_error::Result<fs::path, IoError> write_package(PrivateTempDir& dir) {
  const char* tmpdir = std::getenv("TMPDIR");
  fs::path base = tmpdir && *tmpdir ? fs::path(tmpdir) : fs::temp_directory_path();
  std::string templ = (base / "yelm-vsix.XXXXXX").string();
  if (!::mkdtemp(templ.data())) return std::unexpected(IoError::last_os_error());
  dir.path = templ;
  const fs::path file = dir.path / kPackageName;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  auto bytes = companions::vscode_package();
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      IoError e = n < 0 ? IoError::last_os_error()
                        : IoError::custom(jov_os_shim::IoErrorKind::WriteZero,
                                          "failed to write whole buffer");
      ::close(fd);
      return std::unexpected(std::move(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(IoError::last_os_error());
  return file;
}

}  // namespace

std::span<const VSCodeVariant> variants() { return kVariants; }

std::string VSCodeIntegration::describe() const {
  return fmt::format("{} companion", variant_.application_name);
}

Result<fs::path> VSCodeIntegration::extensions_dir() const {
  auto h = detail::home_dir();
  if (!h) return std::unexpected(std::move(h.error()));
  return *h / variant_.config_folder_name / "extensions";
}

std::optional<platform_editors::CodeEditor> VSCodeIntegration::find_editor() const {
  auto places = platform_editors::Places::from_environment();
  if (!places) return std::nullopt;
  return platform_editors::find_code_editor(variant_.bundle_identifier, variant_.cli_name, *places);
}

std::optional<fs::path> VSCodeIntegration::application_path() const {
  auto editor = find_editor();
  if (!editor) return std::nullopt;
  return editor->application;
}

Result<fs::path> VSCodeIntegration::cli_path() const {
  auto editor = find_editor();
  if (!editor)
    return std::unexpected(
        Error::application_not_installed(std::string(variant_.application_name)));
  return editor->cli;
}

Result<fs::path> VSCodeIntegration::settings_path() const {
  auto h = detail::home_dir();
  if (!h) return std::unexpected(std::move(h.error()));
  // The found editor's configuration folder (a flatpak has its own), else the user's.
  fs::path root;
  if (auto editor = find_editor()) {
    root = editor->config_root;
  } else if (auto places = platform_editors::Places::from_environment()) {
    root = places->config_home;
  } else {
    root = *h / ".config";
  }
  return root / variant_.application_support_folder_name / "User/settings.json";
}

Result<void> VSCodeIntegration::remove_ext_by_prefix(std::string_view prefix) const {
  auto dir = extensions_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = jov_os_shim::utf8::from_utf8_lossy(it->path().filename().native());
    if (!name.starts_with(prefix)) continue;
    fs::remove_all(it->path(), ec);
    if (ec) break;
  }
  if (ec) return std::unexpected(Error::io(IoError::from_error_code(ec)));
  return {};
}

Result<void> VSCodeIntegration::update_settings() const {
  auto path = settings_path();
  if (!path) return std::unexpected(std::move(path.error()));
  std::string text = "{}";
  if (Fs::real().exists(*path)) {
    auto read = Fs::real().read_to_string(*path);
    if (!read) return std::unexpected(Error::io(std::move(read.error())));
    text = std::move(*read);
  } else {
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(Error::io(IoError::from_error_code(ec)));
  }
  nlohmann::json settings;
  try {
    settings = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error::json(e.what()));
  }
  if (!settings.is_object()) return std::unexpected(Error::json("invalid type: expected a map"));
  const auto current = settings.find("editor.accessibilitySupport");
  if (current != settings.end() && *current == "on") return {};
  settings["editor.accessibilitySupport"] = "off";
  if (auto ok = atomic_file::replace_file(*path, settings.dump(2),
                                          {.create_mode = 0644, .temp_name = {}});
      !ok) {
    return std::unexpected(Error::io(std::move(ok.error())));
  }
  return {};
}

Result<void> VSCodeIntegration::is_installed() const {
  auto cli = cli_path();
  if (!cli) return std::unexpected(std::move(cli.error()));
  platform_process::Command command;
  command.program = cli->string();
  command.args = {"--list-extensions", "--show-versions"};
  auto out = platform_process::output(command);
  if (!out) return std::unexpected(Error::io(out.error().io_error()));
  const std::string expected = fmt::format("{}@{}", kExtensionId, kExtensionVersion);
  std::string_view rest = out->stdout_data;
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == expected) return {};
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return std::unexpected(Error::custom("Extension not installed"));
}

Result<void> VSCodeIntegration::install() const {
  if (is_installed()) return {};
  (void)remove_ext_by_prefix(kLegacyPrefix);
  if (auto ok = update_settings(); !ok) {
    JOV_LOG_ERROR(kVscodeTarget, fmt::format("error updating {} settings: {}",
                                             variant_.application_name, ok.error().debug()));
  }
  PrivateTempDir temp;
  auto package = write_package(temp);
  if (!package) return std::unexpected(Error::io(std::move(package.error())));
  auto cli = cli_path();
  if (!cli) return std::unexpected(std::move(cli.error()));
  platform_process::Command command;
  command.program = cli->string();
  command.args = {"--install-extension", package->string()};
  auto out = platform_process::output(command);
  if (!out) return std::unexpected(Error::io(out.error().io_error()));
  if (out->success()) return {};
  return std::unexpected(Error::custom(
      "error installing extension. stdout: " +
      jov_os_shim::debug_quoted(jov_os_shim::utf8::from_utf8_lossy(out->stdout_data))));
}

}  // namespace jov_integrations::vscode
