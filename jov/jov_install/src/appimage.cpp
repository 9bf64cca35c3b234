#include "jov_install/appimage.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base_error/result.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "jov_install/http.hpp"
#include "jov_log/log.hpp"
#include "jov_util/directories.hpp"
#include "jov_util/error.hpp"
#include "jov_util/system_info.hpp"
#include "platform_process/process.hpp"
#include "platform_utf8/utf8.hpp"

namespace jov_install::appimage {

namespace {

namespace fs = std::filesystem;
using jov_os_shim::IoError;

constexpr std::string_view kAppimageTarget = "jov_install::appimage";
constexpr std::string_view kCliName = "yelm";
constexpr std::string_view kPayloadRoot = "squashfs-root";

std::string lossy(std::string_view bytes) { return platform_utf8::lossy(bytes); }

// Removes the work folder (and a copy left beside the installation) unless the update got
// past the point where the process ends.
class Cleanup {
 public:
  ~Cleanup() {
    if (!active) return;
    std::error_code ignored;
    if (!beside.empty()) fs::remove(beside, ignored);
    if (!work.empty()) fs::remove_all(work, ignored);
  }
  bool active = true;
  fs::path work;
  fs::path beside;
};

Result<fs::path> make_work_folder(const Hooks& hooks) {
  std::error_code ec;
  fs::path base = hooks.temp_dir ? *hooks.temp_dir : fs::temp_directory_path(ec);
  if (ec) return std::unexpected(Error(IoError::from_error_code(ec)));
  std::string templ = (base / "yelm-downloadXXXXXX").native();
  if (::mkdtemp(templ.data()) == nullptr) return std::unexpected(Error(IoError::last_os_error()));
  if (::chmod(templ.c_str(), 0700) != 0) {
    IoError e = IoError::last_os_error();
    ::rmdir(templ.c_str());
    return std::unexpected(Error(std::move(e)));
  }
  return fs::path(templ);
}

Result<void> check_nul(const fs::path& p) {
  const std::string& s = p.native();
  if (auto pos = s.find('\0'); pos != std::string::npos) return std::unexpected(Error::nul(s, pos));
  return {};
}

// A system tool: Io when it cannot be started, UpdateFailed with its standard error when it
// does not end with status 0.
Result<platform_process::Output> run_tool(std::string program, std::vector<std::string> args) {
  auto out = platform_process::output(
      platform_process::Command{std::move(program), std::move(args), {}, {}, {}, {}});
  if (!out) return std::unexpected(Error(out.error().io_error()));
  if (!out->success()) return std::unexpected(Error::update_failed(lossy(out->stderr_data)));
  return std::move(*out);
}

Error swap_error(const IoError& e) {
  JOV_LOG_ERROR(kAppimageTarget, "failed to swap app bundle", jov_log::field("err", e.display()));
  if (e.raw_os_error() == EACCES || e.raw_os_error() == EPERM)
    return Error::update_failed(
        "Failed to swap app bundle due to permission denied. Try restarting the app.");
  return Error::update_failed(fmt::format("Failed to swap app bundle: {}", e.display()));
}

// Copies the downloaded AppImage to a new hidden file beside the installed one (same file
// system, so the exchange can be one rename), executable, synced.
base_error::Result<fs::path, IoError> place_beside(const fs::path& image,
                                                   const fs::path& destination) {
  std::string templ =
      (destination.parent_path() / ("." + destination.filename().native() + ".update-XXXXXX"))
          .native();
  const int out = ::mkostemp(templ.data(), O_CLOEXEC);
  if (out < 0) return std::unexpected(IoError::last_os_error());
  auto fail = [&](IoError e) {
    ::close(out);
    ::unlink(templ.c_str());
    return std::unexpected(std::move(e));
  };
  const int in = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(IoError::last_os_error());
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    IoError e = IoError::last_os_error();
    ::close(in);
    return fail(std::move(e));
  }
  off_t offset = 0;
  while (offset < st.st_size) {
    const ssize_t n = ::sendfile(out, in, &offset, static_cast<size_t>(st.st_size - offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      IoError e = n < 0 ? IoError::last_os_error()
                        : IoError::custom(jov_os_shim::IoErrorKind::UnexpectedEof,
                                          "file shrank while copied");
      ::close(in);
      return fail(std::move(e));
    }
  }
  ::close(in);
  if (::fchmod(out, 0755) != 0 || ::fsync(out) != 0) return fail(IoError::last_os_error());
  if (::close(out) != 0) {
    IoError e = IoError::last_os_error();
    ::unlink(templ.c_str());
    return std::unexpected(std::move(e));
  }
  return fs::path(templ);
}

Result<std::string> run_pkexec(const std::vector<std::string>& argv) {
  std::vector<std::string> args(argv.begin(), argv.end());
  auto out = platform_process::output(
      platform_process::Command{"pkexec", std::move(args), {}, {}, {}, {}});
  if (!out) return std::unexpected(Error(out.error().io_error()));
  // 126: the dialog was dismissed; 127: not authorised, or authentication failed.
  if (out->exit_code == 126 || out->exit_code == 127) {
    std::string why = lossy(out->stderr_data);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return std::unexpected(Error::security_framework(*out->exit_code, why));
  }
  // The answer is text: bytes that are no UTF-8 are no answer at all.
  if (!platform_utf8::is_valid(out->stdout_data))
    return std::unexpected(Error(IoError::custom(jov_os_shim::IoErrorKind::InvalidData,
                                                 "stream did not contain valid UTF-8")));
  return std::move(out->stdout_data);
}

// The command-line tool of the running installation: beside the running program (in an
// AppImage, in its usr/bin), where the command-line links lead too.
std::optional<fs::path> installed_cli() {
  auto exe = jov_util::current_exe_origin();
  if (!exe) return std::nullopt;
  fs::path tool = exe->parent_path() / kCliName;
  std::error_code ec;
  if (!fs::exists(tool, ec)) return std::nullopt;
  return tool;
}

[[noreturn]] void end_process_default() {
  std::fflush(nullptr);
  ::_exit(0);
}

std::string trim(std::string_view s) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Starts the program in a session of its own, not waited for; it outlives this process and
// holds none of its descriptors (its listening sockets, the update command's connection).
Result<void> spawn_detached(const fs::path& program, const std::vector<std::string>& args) {
  platform_process::Command command;
  command.program = program.native();
  command.args = args;
  if (auto started = platform_process::spawn_detached(command); !started) {
    return std::unexpected(Error(started.error().io_error()));
  }
  return {};
}

}  // namespace

std::string image_file_name(std::string_view url_path) {
  if (url_path.empty() || url_path.front() != '/') return "Orvane Yelm.app";
  return std::string(url_path.substr(url_path.rfind('/') + 1));
}

base_error::Result<void, ListingError> check_listing(std::string_view listing,
                                                     std::string_view root) {
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    const std::string_view line = listing.substr(start, end - start);
    start = end + 1;
    if (line == root) continue;
    if (line.size() <= root.size() + 1 || line.substr(0, root.size()) != root ||
        line[root.size()] != '/')
      return std::unexpected(ListingError(std::string(line)));
    std::string_view rest = line.substr(root.size() + 1);
    for (;;) {
      const size_t slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      if (part.empty() || part == "." || part == "..")
        return std::unexpected(ListingError(std::string(line)));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  return {};
}

Result<uint64_t> payload_offset(const fs::path& image) {
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error(IoError::last_os_error()));
  unsigned char h[64] = {};
  const ssize_t n = ::pread(fd, h, sizeof h, 0);
  ::close(fd);
  if (n < 0) return std::unexpected(Error(IoError::last_os_error()));
  if (n < 52 ||
      std::memcmp(h,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      h[5] != 1)
    return uint64_t{0};
  auto le = [&](size_t at, size_t len) {
    uint64_t v = 0;
    for (size_t i = 0; i < len; ++i) v |= static_cast<uint64_t>(h[at + i]) << (8 * i);
    return v;
  };
  if (h[4] == 2 && n >= 64) return le(0x28, 8) + le(0x3A, 2) * le(0x3C, 2);
  if (h[4] == 1) return le(0x20, 4) + le(0x2E, 2) * le(0x30, 2);
  return uint64_t{0};
}

Result<void> install(const fs::path& source, const fs::path& destination) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) != 0)
    return std::unexpected(swap_error(IoError::last_os_error()));
  return {};
}

Result<void> update(const jov_os_shim::Context& ctx, const index::UpdatePackage& package,
                    StatusSender tx, bool interactive, bool relaunch_dashboard,
                    const Hooks& hooks) {
  JOV_LOG_DEBUG(kAppimageTarget, "starting update");
  Cleanup cleanup;
  auto work = make_work_folder(hooks);
  if (!work) return std::unexpected(work.error());
  cleanup.work = *work;

  const fs::path image = *work / image_file_name(package.download_url.path());
  JOV_LOG_DEBUG(kAppimageTarget, "downloading dmg",
                jov_log::debug_field("dmg_path", image.native()));
  auto digest = http::download_file(package.download_url, image, package.size, tx);
  if (!digest) return std::unexpected(digest.error());
  if (*digest != package.sha256)
    return std::unexpected(Error::update_failed(
        fmt::format("dmg hash mismatch. Expected: {}, Actual: {}", package.sha256, *digest)));

  tx.send(UpdateStatus::message("Unpacking update..."));
  // "Attach": list the payload, refuse members that would land outside the work folder, then
  // unpack it there.
  auto offset = payload_offset(image);
  if (!offset) return std::unexpected(offset.error());
  const std::string offset_text = std::to_string(*offset);
  auto listing = run_tool(
      "unsquashfs", {"-o", offset_text, "-d", std::string(kPayloadRoot), "-ls", image.native()});
  if (!listing) return std::unexpected(listing.error());
  // The listing starts after unsquashfs's own header lines; members are the lines under root.
  std::string members;
  {
    std::string_view all = listing->stdout_data;
    const size_t first = all.find(std::string(kPayloadRoot) + "\n");
    if (first != std::string_view::npos) members = std::string(all.substr(first));
  }
  if (auto checked = check_listing(members, kPayloadRoot); !checked)
    return std::unexpected(Error::update_failed(fmt::format(
        "the update holds a path outside its folder: {}", lossy(checked.error().line))));
  const fs::path payload = *work / "payload";
  auto unpacked = run_tool("unsquashfs", {"-n", "-no-xattrs", "-o", offset_text, "-d",
                                          payload.native(), image.native()});
  if (!unpacked) return std::unexpected(unpacked.error());
  JOV_LOG_DEBUG(kAppimageTarget, "mounted dmg");

  // The one bundle: exactly one desktop entry at the payload's top.
  std::error_code ec;
  fs::directory_iterator it(payload, ec);
  if (ec) return std::unexpected(Error(IoError::from_error_code(ec)));
  std::vector<fs::path> entries;
  std::vector<fs::path> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    entries.push_back(p);
    std::error_code sec;
    if (p.extension() == ".desktop" && fs::is_regular_file(p, sec)) candidates.push_back(p);
  }
  auto listed = [&] {
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i) out += ", ";
      out += lossy(entries[i].native());
    }
    return out;
  };
  if (candidates.empty())
    return std::unexpected(Error::update_failed(
        fmt::format("the update dmg is missing a .app directory: {}", listed())));
  if (candidates.size() > 1)
    return std::unexpected(Error::update_failed(
        fmt::format("the update dmg has more than one .app directory: {}", listed())));
  if (candidates.front().filename().empty())
    return std::unexpected(Error::update_failed("No app name found in the update dmg"));

  // The installation this update replaces.
  const auto installed_text = ctx.env().get_os("APPIMAGE");
  if (!installed_text || installed_text->empty())
    return std::unexpected(
        Error(jov_util::Error::directory(jov_util::directories::DirectoryError::not_app_image())));
  const fs::path destination = *installed_text;
  if (auto ok = check_nul(destination); !ok) return std::unexpected(ok.error());

  // "Copy": the new AppImage goes beside the installed one. A folder we may not write to
  // fails here, as the swap would, and is handled as the swap's failure.
  std::optional<Error> swap_failed;
  fs::path source = image;
  if (auto beside = place_beside(image, destination)) {
    source = *beside;
    cleanup.beside = *beside;
  } else {
    swap_failed = swap_error(beside.error());
  }

  tx.send(UpdateStatus::message("Installing update..."));
  // The running installation must carry its command-line tool (the "yelm" beside the
  // running program): the privileged retry runs it.
  const auto current_tool = installed_cli();
  if (!current_tool)
    return std::unexpected(Error::update_failed(fmt::format(
        "the current app bundle is missing the CLI with the correct name {}", kCliName)));

  if (!swap_failed) {
    if (auto swapped = install(source, destination)) {
      JOV_LOG_DEBUG(kAppimageTarget, "swapped app bundle");
      // The previous AppImage now sits at the copy's place; the running process keeps it open.
      cleanup.beside.clear();
      std::error_code ignored;
      fs::remove(source, ignored);
    } else {
      swap_failed = swapped.error();
    }
  }
  if (swap_failed) {
    if (!interactive) return std::unexpected(*swap_failed);
    JOV_LOG_ERROR(kAppimageTarget, "failed to swap app bundle, trying to elevate permissions",
                  jov_log::field("err", swap_failed->debug()));
    // `same_bundle_name` is always true here (the new AppImage takes the installed one's
    // name), so there is no "--not-same-bundle-name".
    auto answer = run_pkexec(
        {current_tool->native(), "_", "swap-files", source.native(), destination.native()});
    if (!answer) return std::unexpected(answer.error());
    const std::string trimmed = trim(*answer);
    if (trimmed != "success") return std::unexpected(Error::update_failed(trimmed));
    JOV_LOG_DEBUG(kAppimageTarget, "swapped app bundle");
  }

  // Nothing is mounted, so nothing is detached.
  JOV_LOG_DEBUG(kAppimageTarget, "unmounted dmg");

  const fs::path new_cli =
      package.cli_path ? payload / *package.cli_path : payload / "usr/bin" / kCliName;
  if (!fs::exists(new_cli, ec))
    return std::unexpected(
        Error::update_failed(fmt::format("the update succeeded, but the cli did not have the "
                                         "expected name or was missing, expected {}",
                                         kCliName)));
  JOV_LOG_DEBUG(kAppimageTarget, "using cli at path",
                jov_log::debug_field("new_cli_path", new_cli.native()));

  tx.send(UpdateStatus::message("Relaunching..."));
  JOV_LOG_DEBUG(kAppimageTarget, "restarting app");
  // The new version's tool finishes the update and relaunches the installed AppImage (with
  // its dashboard when asked); it inherits APPIMAGE, which names the new AppImage now. The
  // new AppImage took the installed one's place under its name (`same_bundle_name` is always
  // true), so no old installation is left elsewhere for a "--delete-bundle" to name: that
  // option never occurs here.
  std::vector<std::string> args{"_", "finish-update"};
  if (relaunch_dashboard) args.emplace_back("--relaunch-dashboard");
  if (auto started = spawn_detached(new_cli, args); !started)
    return std::unexpected(started.error());

  tx.send(UpdateStatus::exit());
  cleanup.active = false;
  if (hooks.end_process) {
    hooks.end_process();
    return {};
  }
  end_process_default();
}

}  // namespace jov_install::appimage
