/*
 * Turns a list of config file entries into a ProfileSource: the loaded files in the order given,
 * and the name of the selected profile. load finds the home directory once and hands each entry to
 * load_config_file, which takes literal contents as they are, reads an explicit path strictly and
 * sends a default entry through load_default. Only a failed explicit path stops the load; an
 * unreadable default becomes an empty file and a log event. Bytes read from disk pass through
 * file_contents_to_string. The one state kept between calls is the set of warnings already given.
 */
#include "tazu_runtime/env_config/source.hpp"

#include <base_error/result.hpp>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "log.hpp"
#include "platform_utf8/utf8.hpp"
#include "tazu_runtime/env_config/error.hpp"
#include "tazu_runtime/fs_util.hpp"

namespace tazu_runtime::env_config::source {

namespace {

constexpr const char* kTarget = "tazu_runtime::env_config::source";
using tazu_types::os_shim_internal::IoError;
using tazu_vorlin_types::tracing::Level;

// The components of a path after the first: repeated separators collapse, "." components
// are dropped, a trailing separator is ignored.
std::vector<std::string_view> later_components(std::string_view rest) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The bound is `<=` so that a trailing separator or an empty `rest` gets one last pass. That
  // pass finds an empty piece, drops it and moves `start` past the end. The views returned point
  // into `rest` and must not outlive it.
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view piece = rest.substr(start, end - start);
    // A ".." is kept: with symbolic links, folding `a/../b` into `b` could name a different file.
    if (!piece.empty() && piece != ".") out.push_back(piece);
    start = end + 1;
  }
  return out;
}

}  // namespace

// Replaces a leading "~" with the home directory and rebuilds the rest from its components. With
// home `/Users/me`, `~//a/./b/` splits at index 1, leaves `a` and `b`, and becomes
// `/Users/me/a/b`. Any other path is returned unchanged, without this tidying.
std::string expand_home(std::string_view path, bool path_is_default,
                        const std::optional<std::string>& home_dir) {
  // Only a first component that is exactly "~" is expanded: not "~user", "/~", "./~".
  const std::size_t slash = path.find('/');
  // Without a slash the count is npos, so `first` is the whole path and a lone "~" still matches.
  const std::string_view first = path.substr(0, slash);
  if (first != "~") return std::string(path);

  std::string out;
  if (home_dir) {
    detail::log(Level::Debug, kTarget, "performing home directory substitution",
                {{"home", *home_dir}, {"path", std::string(path)}});
    out = *home_dir;
  } else {
    // Only a path that came from the environment warns; a default path without a home stays quiet
    // here.
    if (!path_is_default) {
      detail::log(Level::Warn, kTarget,
                  "home directory expansion was requested (via `~` character) for the profile "
                  "config file path, "
                  "but no home directory could be determined");
    }
    out = "~";
  }
  if (slash == std::string_view::npos) return out;
  for (std::string_view component : later_components(path.substr(slash + 1))) {
    // A home such as `/root/` already ends in a separator and gets no second one.
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(component);
  }
  return out;
}

// All or nothing: one bad byte drops the whole text, including the valid part before it, so a
// half-read profile is never parsed. The warning names the index where the valid part ends.
std::string file_contents_to_string(std::string_view path, std::string bytes) {
  const auto prefix = platform_utf8::valid_prefix(bytes);
  if (prefix.valid_up_to == bytes.size()) return bytes;
  detail::log(Level::Warn, kTarget, "config file did not contain utf-8 encoded data",
              {{"path", std::string(path)},
               {"error", "invalid utf-8 sequence of " + std::to_string(prefix.error_len) +
                             " bytes from index " + std::to_string(prefix.valid_up_to)}});
  return {};
}

namespace {

// Logs the size but never the contents, which may hold secrets. A missing default file passes
// through here too, with size 0.
File loaded(File file) {
  detail::log(Level::Debug, kTarget, "config file loaded",
              {{"path", file.path ? detail::quoted(*file.path) : "None"},
               {"size", std::to_string(file.contents.size())}});
  return file;
}

// The files are read afresh for every request: an unreadable one is warned of once per file
// (`expanded`) and reason, not on every request.
void warn_unreadable_once(const std::string& path, const std::string& expanded,
                          const std::string& error) {
  // Shared by the whole process and never cleared, so the same file with a new reason is warned of
  // again, but the same pair is not.
  static std::mutex mutex;
  static std::set<std::pair<std::string, std::string>> warned;
  {
    // The lock ends with this block, before the logging call, so a slow log handler does not hold
    // up other threads.
    std::lock_guard lock(mutex);
    if (!warned.emplace(expanded, error).second) return;
  }
  detail::log(Level::Warn, kTarget, "failed to read config file",
              {{"path", path}, {"error", error}});
}

// Picks the path, expands it and reads it, without ever failing: each error branch logs and leaves
// `bytes` empty.
File load_default(EnvConfigFileKind kind, const std::optional<std::string>& home_dir,
                  const tazu_types::os_shim_internal::Fs& fs,
                  const tazu_types::os_shim_internal::Env& env) {
  const std::string_view variable = file::override_environment_variable(kind);
  const std::string_view default_path = file::default_path(kind);
  std::string path;
  bool path_is_default = false;
  // A variable that is set but empty still counts as an override, and its empty path is then read.
  if (auto value = env.get(variable)) {
    path = std::move(*value);
  } else {
    path = default_path;
    path_is_default = true;
  }
  std::string expanded = expand_home(path, path_is_default, home_dir);
  if (path != expanded) {
    detail::log(Level::Debug, kTarget, "home directory expanded",
                {{"before", path}, {"after", expanded}});
  }
  std::string bytes;
  if (auto data = fs.read_file(expanded)) {
    // This compares the path's text, so a variable holding exactly the default path also gets the
    // quiet message.
    bytes = std::move(*data);
  } else if (data.error().kind() == IoError::Kind::NotFound && path == default_path) {
    detail::log(Level::Debug, kTarget, "config file not found", {{"path", path}});
  } else if (data.error().kind() == IoError::Kind::NotFound) {
    detail::log(Level::Warn, kTarget, "config file overridden via environment variable not found",
                {{"path", path}, {"env", std::string(variable)}});
  } else {
    warn_unreadable_once(path, expanded,
                         tazu_vorlin_types::error::DisplayErrorContext(data.error()).to_string());
  }
  // This must come before the return, which moves `expanded` away.
  std::string contents = file_contents_to_string(expanded, std::move(bytes));
  return File{kind, std::move(expanded), std::move(contents)};
}

}  // namespace

base_error::Result<File, error::EnvConfigFileLoadError> load_config_file(
    const file::EnvConfigFile& source, const std::optional<std::string>& home_dir,
    const tazu_types::os_shim_internal::Fs& fs, const tazu_types::os_shim_internal::Env& env) {
  if (auto* literal = std::get_if<file::FileContents>(&source)) {
    return loaded(File{literal->kind, std::nullopt, literal->contents});
  }
  if (auto* explicit_path = std::get_if<file::FilePath>(&source)) {
    auto data = fs.read_file(explicit_path->path);
    if (!data) {
      // The I/O error is kept as the cause, so a caller can reach the reason behind the message.
      return std::unexpected(error::EnvConfigFileLoadError(error::CouldNotReadConfigFile{
          explicit_path->path, std::make_shared<const IoError>(std::move(data.error()))}));
    }
    std::string contents = file_contents_to_string(explicit_path->path, std::move(*data));
    return loaded(File{explicit_path->kind, explicit_path->path, std::move(contents)});
  }
  // std::get throws if another kind of entry is ever added without a branch above.
  return loaded(load_default(std::get<file::Default>(source).kind, home_dir, fs, env));
}

base_error::Result<ProfileSource, error::EnvConfigFileLoadError> load(
    const tazu_types::os_shim_internal::Env& env, const tazu_types::os_shim_internal::Fs& fs,
    const file::EnvConfigFiles& files) {
  const std::optional<std::string> home = fs_util::home_dir(env, /*is_windows=*/false);
  ProfileSource out;
  out.files.reserve(files.files.size());
  for (const auto& entry : files.files) {
    tazu_vorlin_types::tracing::Span span(Level::Debug, kTarget, "load_config_file",
                                          {{"file", debug_render::to_debug(entry)}});
    // The guard needs a name: a temporary would leave the span at once, before the file is loaded.
    const auto entered = span.enter();
    auto file = load_config_file(entry, home, fs, env);
    // Files already loaded are dropped with `out`; the caller gets no partial result.
    if (!file) return std::unexpected(std::move(file.error()));
    out.files.push_back(std::move(*file));
  }
  auto profile = env.get("TAZU_PROFILE");
  // Only an unset variable gives "default"; an empty value is kept as the name.
  out.profile = profile ? std::move(*profile) : std::string("default");
  return out;
}

}  // namespace tazu_runtime::env_config::source
