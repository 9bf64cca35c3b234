/*
 * Describes the operating system, derives a hashed machine id and locates the application bundle.
 * The parsers work on text alone, so they can be used without running a command, while separate
 * readers fetch the Linux files and feed them in. The OS version and the system id are each
 * computed on first use and kept for the rest of the process, failures included. The bundle
 * functions judge a path by its folder names and fall back to a fixed place under /Applications.
 */
#include "jov_util/system_info.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <vector>

#include "jov_os_shim/env.hpp"
#include "jov_os_shim/fs.hpp"
#include "jov_os_shim/utf8.hpp"
#include "sha256.hpp"

namespace jov_util::system_info {

namespace {

// The range from tab to carriage return also takes in newline, vertical tab and form feed. The
// test doesn't depend on the locale.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The result is a view into the same text, so that text must outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The first capture of "<label>\s*(\S+)" in text, like a regex search.
std::optional<std::string_view> capture_after(std::string_view text, std::string_view label) {
  // The skipped whitespace includes line breaks, so a label with nothing behind it on its line
  // captures the first word of the next line.
  for (size_t at = text.find(label); at != std::string_view::npos; at = text.find(label, at + 1)) {
    size_t start = at + label.size();
    while (start < text.size() && is_space(text[start])) ++start;
    size_t end = start;
    while (end < text.size() && !is_space(text[end])) ++end;
    if (end > start) return text.substr(start, end - start);
  }
  return std::nullopt;
}

// A signed 32-bit decimal number with an optional leading sign, nothing else.
std::optional<int32_t> parse_i32(std::string_view text) {
  // from_chars takes a minus but no plus, so the plus is removed here. The second check keeps
  // "+-5" from being read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "14x" leaves a rest and 99999999999 is out of range, so both
  // are refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string OSVersion::display() const {
  struct Visitor {
    // A missing patch prints as 0, so 13.0 becomes "macOS 13.0.0".
    std::string operator()(const MacOsVersion& v) const {
      return fmt::format("macOS {}.{}.{} ({})", v.major, v.minor, v.patch.value_or(0), v.build);
    }
    std::string operator()(const LinuxVersion& v) const {
      std::string text = "Linux " + v.kernel_version;
      if (v.os_release) {
        if (v.os_release->pretty_name) {
          text += " - " + *v.os_release->pretty_name;
        } else if (v.os_release->name) {
          text += " - " + *v.os_release->name;
        }
      }
      return text;
    }
    std::string operator()(const WindowsVersion& v) const {
      return v.name + " (or newer) - build " + v.build;
    }
    std::string operator()(const FreeBsdVersion& v) const { return "FreeBSD " + v.version; }
  };
  return std::visit(Visitor{}, form_);
}

std::optional<OSVersion> parse_sw_vers(std::string_view raw) {
  // The views below all point into `decoded`, so it must live until the build is copied into the
  // result.
  std::string decoded = jov_os_shim::utf8::from_utf8_lossy(raw);
  std::string_view output = trim(decoded);
  auto version = capture_after(output, "ProductVersion:");
  if (!version) return std::nullopt;
  std::vector<std::string_view> pieces;
  // Empty pieces are kept: "14..1" splits into "14", "" and "1", and then fails on its empty minor
  // number.
  for (size_t start = 0;;) {
    size_t dot = version->find('.', start);
    pieces.push_back(version->substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() < 2) return std::nullopt;
  auto major = parse_i32(pieces[0]);
  auto minor = parse_i32(pieces[1]);
  if (!major || !minor) return std::nullopt;
  std::optional<int32_t> patch;
  if (pieces.size() >= 3) patch = parse_i32(pieces[2]);
  auto build = capture_after(output, "BuildVersion:");
  if (!build) return std::nullopt;
  return OSVersion(MacOsVersion{*major, *minor, patch, std::string(*build)});
}

Result<std::string> parse_ioreg_platform_uuid(std::string_view raw) {
  std::string output = jov_os_shim::utf8::from_utf8_lossy(raw);
  std::string_view rest = output;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Moves on before the line is examined, so that `continue` can't loop on the same line.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("IOPlatformUUID") == std::string_view::npos) continue;
    size_t eq = line.find('=');
    // A line with the key but no equals sign ends the search; later lines aren't tried.
    if (eq == std::string_view::npos) break;
    std::string_view value = line.substr(eq + 1);
    // Keeps just the text between the first and the second equals sign.
    value = value.substr(0, value.find('='));
    value = trim(value);
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    return std::string(value);
  }
  return std::unexpected(Error::hwid_not_found());
}

Result<std::string> parse_machine_id(std::string_view contents) {
  std::string_view id = trim(contents);
  if (id.empty()) return std::unexpected(Error::hwid_not_found());
  return std::string(id);
}

std::optional<LinuxOsRelease> parse_os_release(std::string_view contents) {
  LinuxOsRelease release;
  const auto value_of = [](std::string_view v) {
    v = trim(v);
    // Quotes go only as a matching pair, and the size check keeps a lone quote from counting as
    // both ends.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      // A backslash is dropped and the character after it is taken as it is, so \" becomes a plain
      // quote. A backslash at the very end stays.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  };
  while (!contents.empty()) {
    size_t end = contents.find('\n');
    std::string_view line = trim(contents.substr(0, end));
    contents = end == std::string_view::npos ? std::string_view() : contents.substr(end + 1);
    if (line.starts_with("PRETTY_NAME=")) {
      // 12 is the length of "PRETTY_NAME=", as 5 is that of "NAME=" below. When a key is repeated,
      // the last line wins.
      release.pretty_name = value_of(line.substr(12));
    } else if (line.starts_with("NAME=")) {
      release.name = value_of(line.substr(5));
    }
  }
  if (!release.pretty_name && !release.name) return std::nullopt;
  return release;
}

std::string system_id_from_raw(std::string_view raw_id) { return detail::sha256_hex(raw_id); }

bool in_mirrowen() {
  // Read once, on the first call; later changes to the environment have no effect.
  static const bool kInMirrowen = jov_os_shim::env::Env::real().in_mirrowen();
  return kInMirrowen;
}

const std::optional<OSVersion>& os_version() { return os_version::OS_VERSION.get(); }

const std::optional<OSVersion>& os_version::Cell::get() const {
  // The static makes the first call compute the value, even with several threads, and lets callers
  // hold the returned reference.
  static const std::optional<OSVersion> kVersion = []() -> std::optional<OSVersion> {
    utsname name{};
    if (uname(&name) != 0) return std::nullopt;
    auto fs = jov_os_shim::fs::Fs::real();
    std::optional<LinuxOsRelease> release;
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
      if (auto text = fs.read_to_string(file)) {
        release = parse_os_release(*text);
        // The first readable file decides, even if it names no system; the second is only for when
        // the first can't be read.
        break;
      }
    }
    return OSVersion(LinuxVersion{name.release, release});
  }();
  return kVersion;
}

Result<std::string> raw_system_id() {
  auto fs = jov_os_shim::fs::Fs::real();
  auto contents = fs.read_to_string("/etc/machine-id");
  // A blank file counts like an unreadable one. The second read replaces the first result, so a
  // failure there is the error reported.
  if (!contents || trim(*contents).empty())
    contents = fs.read_to_string("/var/lib/dbus/machine-id");
  if (!contents) return propagate(contents, Error::io);
  return parse_machine_id(*contents);
}

const std::optional<std::string>& get_system_id() { return SYSTEM_ID.get(); }

const std::optional<std::string>& SystemIdCell::get() const {
  static const std::optional<std::string> kId = []() -> std::optional<std::string> {
    auto raw = raw_system_id();
    // The reason for the failure is dropped, and the empty result is kept, so the files aren't
    // tried again.
    if (!raw) return std::nullopt;
    return system_id_from_raw(*raw);
  }();
  return kId;
}

}  // namespace jov_util::system_info

namespace jov_util {

Result<std::filesystem::path> current_exe_origin() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(Error::io(jov_os_shim::IoError::from_error_code(ec)));
  // canonical needs the target to exist, so this fails if the executable has been deleted while
  // running.
  auto canonical = std::filesystem::canonical(exe, ec);
  if (ec) return std::unexpected(Error::io(jov_os_shim::IoError::from_error_code(ec)));
  return canonical;
}

std::optional<std::filesystem::path> bundle_holding(const std::filesystem::path& executable) {
  // The root counts as a part: "/usr/bin/x" gives "/", "usr", "bin" and "x". Nothing is looked up
  // on disk.
  std::vector<std::filesystem::path> parts(executable.begin(), executable.end());
  // The executable's own name plus the three folders above it.
  if (parts.size() < 4) return std::nullopt;
  size_t n = parts.size();
  if (parts[n - 4] == "Orvane Yelm.app" && parts[n - 3] == "Contents" && parts[n - 2] == "MacOS") {
    // The three steps up remove the file name, "MacOS" and "Contents".
    return executable.parent_path().parent_path().parent_path();
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> bundle_executable(
    const std::optional<std::filesystem::path>& bundle, std::string_view name) {
  if (!bundle) return std::nullopt;
  std::filesystem::path candidate = *bundle / "Contents" / "MacOS" / name;
  std::error_code ec;
  // With the error code, a path that can't be checked counts as absent instead of throwing.
  if (!std::filesystem::exists(candidate, ec)) return std::nullopt;
  return candidate;
}

std::filesystem::path app_bundle_path_for(const std::filesystem::path& executable) {
  // The bundle the executable lies in comes first, so a copy outside /Applications finds itself.
  if (auto bundle = bundle_holding(executable)) return *bundle;
  return std::filesystem::path("/Applications") / "Orvane Yelm.app";
}

std::filesystem::path app_bundle_path() {
  auto exe = current_exe_origin();
  if (!exe) return std::filesystem::path("/Applications") / "Orvane Yelm.app";
  return app_bundle_path_for(*exe);
}

}  // namespace jov_util
