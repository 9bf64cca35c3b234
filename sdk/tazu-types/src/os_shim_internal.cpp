#include "tazu_types/os_shim_internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base_error/result.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform_utf8/utf8.hpp"

namespace tazu_types::os_shim_internal {

std::string VarError::to_string() const {
  return kind == Kind::NotPresent
             ? "environment variable not found"
             : "environment variable was not valid unicode: " + platform_utf8::lossy(raw);
}

Env::Env() = default;

Env Env::from_pairs(std::vector<std::pair<std::string, std::string>> vars) {
  Map map;
  for (auto& [k, v] : vars) map.insert_or_assign(std::move(k), std::move(v));
  Env env;
  env.fake_ = std::make_shared<const Map>(std::move(map));
  return env;
}

base_error::Result<std::string, VarError> Env::get(std::string_view name) const {
  if (fake_) {
    auto it = fake_->find(name);
    if (it == fake_->end()) return std::unexpected(VarError{});
    // A fixed value that is not UTF-8 reads like such a value of the real environment.
    if (!platform_utf8::is_valid(it->second))
      return std::unexpected(VarError{VarError::Kind::NotUnicode, it->second});
    return it->second;
  }
  const std::string key(name);
  // A name with "=" or NUL cannot name a variable; getenv would read it differently.
  if (key.empty() || key.find('=') != std::string::npos || key.find('\0') != std::string::npos) {
    return std::unexpected(VarError{});
  }
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::unexpected(VarError{});
  std::string text(value);
  if (!platform_utf8::is_valid(text))
    return std::unexpected(VarError{VarError::Kind::NotUnicode, std::move(text)});
  return text;
}

bool debug_fmt(debug_render::Formatter& f, const Env& env) {
  if (!env.fake_) return f.write("Env(Real)");
  return f.debug_tuple("Env")
      .field(debug_render::With{[&](debug_render::Formatter& g) {
        return g.debug_tuple("Fake").field(*env.fake_).finish();
      }})
      .finish();
}

// ---- I/O errors ----------------------------------------------------------------------------

IoError IoError::from_errno(int os_errno) {
  Kind kind = Kind::Other;
  if (os_errno == ENOENT) kind = Kind::NotFound;
  if (os_errno == EACCES || os_errno == EPERM) kind = Kind::PermissionDenied;
  if (os_errno == EISDIR) kind = Kind::IsADirectory;
  return IoError(
      kind, os_errno,
      std::string(std::strerror(os_errno)) + " (os error " + std::to_string(os_errno) + ")");
}

IoError IoError::not_found() { return IoError(Kind::NotFound, 0, "file not found"); }

IoError IoError::refused(std::string message) {
  return IoError(Kind::Other, 0, std::move(message));
}

bool IoError::fmt_display(debug_render::Formatter& f) const { return f.write(message_); }

bool IoError::fmt_debug(debug_render::Formatter& f) const {
  static constexpr std::string_view kKinds[] = {"NotFound", "PermissionDenied", "IsADirectory",
                                                "Other"};
  const std::string_view kind = kKinds[static_cast<int>(kind_)];
  if (errno_ != 0) {
    return f.debug_struct("Os")
        .field("code", errno_)
        .field("kind", debug_render::Verbatim{kind})
        .field("message", std::string_view(message_))
        .finish();
  }
  return f.debug_struct("Custom")
      .field("kind", debug_render::Verbatim{kind})
      .field("error", std::string_view(message_))
      .finish();
}

// ---- file system ---------------------------------------------------------------------------

namespace {

IoError too_large(const std::string& path) {
  return IoError::refused(path + " is larger than " + std::to_string(Fs::kMaxFileBytes) + " bytes");
}

// Someone else may have put anything in the place of a shared file: a FIFO would hold the
// reader until a writer comes, a device (or a link to one) may never end.
base_error::Result<std::string, IoError> real_read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
    return std::unexpected(IoError::refused(path + " is not a regular file"));
  }
  if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) > Fs::kMaxFileBytes) {
    ::close(fd);
    return std::unexpected(too_large(path));
  }
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
    (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(err));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > Fs::kMaxFileBytes) {
      ::close(fd);
      return std::unexpected(too_large(path));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Every real write replaces the whole file in one step: it writes `contents` to a new
// temporary file in the folder of `path`, flushes it to disk and
// renames it over `path`, then flushes the folder: a reader, or the disk after a crash,
// sees the old file or the new one, never a part of one. The temporary file is owner-only
// from its creation; when `path` exists its permission bits are copied over. A failure
// removes the temporary file and leaves `path` as it was.
base_error::Result<void, IoError> real_write(const std::string& path, std::string_view contents) {
  namespace fs = std::filesystem;
  const fs::path target{path};
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  auto fail = [&](int err) -> base_error::Result<void, IoError> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(IoError::from_errno(err));
  };
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (::fchmod(fd, existing.st_mode & 07777) != 0) return fail(errno);
  } else if (errno != ENOENT) {
    return fail(errno);
  }
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(IoError::from_errno(err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(IoError::from_errno(err));
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);  // the rename is done; a folder that cannot be flushed changes nothing
    ::close(dir);
  }
  return {};
}

// The real path standing for `path`, or none when `path` is not under `prefix` (compared by
// whole components).
std::optional<std::string> namespaced_path(const std::string& real_root, const std::string& prefix,
                                           std::string_view path) {
  namespace fs = std::filesystem;
  const fs::path p{std::string(path)};
  const fs::path root{prefix};
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri) {
    if (ri->empty()) continue;  // a trailing separator of the prefix
    if (pi == p.end() || *pi != *ri) return std::nullopt;
    ++pi;
  }
  fs::path out{real_root};
  for (; pi != p.end(); ++pi) {
    if (!pi->empty()) out /= *pi;
  }
  return out.string();
}

}  // namespace

Fs::Fs() = default;

Fs Fs::from_map(std::vector<std::pair<std::string, std::string>> files) {
  Fs fs;
  fs.map_ = std::make_shared<MapFs>();
  for (auto& [k, v] : files) fs.map_->files.insert_or_assign(std::move(k), std::move(v));
  return fs;
}

Fs Fs::from_test_dir(std::string real_path, std::string namespaced_to) {
  Fs fs;
  fs.namespaced_ = std::make_shared<const NamespacedFs>(
      NamespacedFs{std::move(real_path), std::move(namespaced_to)});
  return fs;
}

base_error::Result<std::string, IoError> Fs::read_file(std::string_view path) const {
  if (map_) {
    std::lock_guard lock(map_->mutex);
    auto it = map_->files.find(path);
    if (it == map_->files.end()) return std::unexpected(IoError::not_found());
    return it->second;
  }
  if (namespaced_) {
    auto real = namespaced_path(namespaced_->real_path, namespaced_->namespaced_to, path);
    if (!real) return std::unexpected(IoError::not_found());
    return real_read(*real);
  }
  return real_read(std::string(path));
}

base_error::Result<void, IoError> Fs::write_file(std::string_view path,
                                                 std::string_view contents) const {
  if (map_) {
    std::lock_guard lock(map_->mutex);
    map_->files.insert_or_assign(std::string(path), std::string(contents));
    return {};
  }
  if (namespaced_) {
    auto real = namespaced_path(namespaced_->real_path, namespaced_->namespaced_to, path);
    if (!real) return std::unexpected(IoError::not_found());
    return real_write(*real, contents);
  }
  return real_write(std::string(path), contents);
}

bool debug_fmt(debug_render::Formatter& f, const Fs& fs) {
  if (fs.map_) {
    std::lock_guard lock(fs.map_->mutex);
    return f.write("Fs(Fake(MapFs(") && f.debug(fs.map_->files) && f.write(")))");
  }
  if (fs.namespaced_) {
    return f.write("Fs(Fake(") &&
           f.debug_struct("NamespacedFs")
               .field("real_path", std::string_view(fs.namespaced_->real_path))
               .field("namespaced_to", std::string_view(fs.namespaced_->namespaced_to))
               .finish() &&
           f.write("))");
  }
  return f.write("Fs(Real)");
}

}  // namespace tazu_types::os_shim_internal
