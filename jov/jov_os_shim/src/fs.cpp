/*
 * Offers file operations on one of three backings fixed at construction: the real file system, a
 * temporary directory that stands for "/", or a map in memory. Each operation looks for the fake
 * first; otherwise it sends its paths through map(), which puts them under the chroot if there is
 * one, and calls the system. Copies of an Fs share the chroot or the map. Access to the map holds
 * the fake's mutex, and what the fake cannot do returns an "unimplemented" error.
 */
#include "jov_os_shim/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <base_error/result.hpp>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>

#include "jov_os_shim/regular_file.hpp"
#include "jov_os_shim/utf8.hpp"

namespace jov_os_shim::fs {

namespace inner {

// Owns the temporary directory. It is held by shared_ptr, so the tree is deleted when the last Fs
// copy goes. A failed removal is ignored through the error code, because a destructor must not
// throw.
struct Chroot {
  path root;
  ~Chroot() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// Keys compare as paths do component by component: "a//b", "a/./b" and "a/b/" are one key.
std::vector<std::string> key_of(const path& p) {
  std::vector<std::string> key;
  bool first = true;
  for (const auto& part : p) {
    std::string text = part.string();
    // A trailing slash yields an empty last part, which is dropped. A leading "." is kept, so
    // "./a" and "a" are two keys, and ".." is kept as a part of its own. "/etc/hosts" becomes "/",
    // "etc", "hosts".
    if (text.empty() || (text == "." && !first)) continue;
    key.push_back(std::move(text));
    first = false;
  }
  return key;
}

struct Fake {
  std::mutex mutex;
  // Maps a key from key_of to the file's contents. There are no entries for folders.
  std::map<std::vector<std::string>, std::string> files;
};

}  // namespace inner

// Joins as bytes, after taking off the root as often as it leads, so mapping a mapped path changes
// nothing: with root "/tmp/r", both "/a" and "/tmp/r/a" give "/tmp/r/a".
path append(const path& root, const path& p) {
  const std::string& prefix = root.native();
  std::string_view rest = p.native();
  // Each text starts with the empty prefix and removing it takes nothing away, so without this
  // check the loop would never end.
  if (!prefix.empty()) {
    while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  }
  while (rest.starts_with('/')) rest.remove_prefix(1);
  std::string joined = prefix;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += rest;
  return path(joined);
}

Fs Fs::real() { return Fs(nullptr, nullptr); }

base_error::Result<Fs, IoError> Fs::chroot() {
  std::string base = "/tmp";
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] != '\0') base = tmp;
  // mkdtemp overwrites the six X in place, so templ must be writable and holds the real name
  // afterwards.
  std::string templ = base + "/jov-chroot-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) return std::unexpected(IoError::last_os_error());
  // Made only once the directory exists, so a failed mkdtemp leaves nothing to remove.
  auto chroot = std::make_shared<inner::Chroot>();
  chroot->root = templ;
  return Fs(std::move(chroot), nullptr);
}

Fs Fs::fake(const std::map<path, std::string>& files) {
  auto state = std::make_shared<inner::Fake>();
  // Two paths with the same key, such as "a/b" and "a/./b", end as one file with the contents of
  // the later one in map order.
  for (const auto& [p, contents] : files) state->files[inner::key_of(p)] = contents;
  return Fs(nullptr, std::move(state));
}

// Empty for both the real file system and the fake.
path Fs::root() const { return chroot_ ? chroot_->root : path(); }

path Fs::map(const path& p) const { return chroot_ ? append(chroot_->root, p) : p; }

path Fs::chroot_path(const path& p) const { return map(p); }

static IoError unimplemented() { return IoError::custom(IoErrorKind::Other, "unimplemented"); }
static IoError fake_not_found() { return IoError::custom(IoErrorKind::NotFound, "not found"); }

// Only regular files are read: a FIFO would hold the reader until a writer comes, a device
// may never end.
static base_error::Result<std::string, IoError> read_file(const path& p, std::size_t max_bytes) {
  return regular_file::read_regular(p, max_bytes);
}

// A file of the fake over `max_bytes`, refused as a real one is.
static base_error::Result<void, IoError> fits(const path& p, const std::string& bytes,
                                              std::size_t max_bytes) {
  // A file of exactly max_bytes still fits.
  if (bytes.size() <= max_bytes) return {};
  return std::unexpected(regular_file::too_large(p, max_bytes));
}

static base_error::Result<std::string, IoError> require_utf8(std::string bytes) {
  // validate returns a value only for bad input. It travels as the source of the error, so the
  // position of the bad byte is not lost.
  if (auto bad = utf8::validate(bytes)) {
    return std::unexpected(IoError::custom(IoErrorKind::InvalidData,
                                           "stream did not contain valid UTF-8",
                                           std::make_shared<utf8::Utf8Error>(*bad)));
  }
  return bytes;
}

base_error::Result<std::string, IoError> Fs::read_to_string(const path& p,
                                                            std::size_t max_bytes) const {
  if (fake_) {
    // The contents are copied under the lock and validated after it is released, so a long check
    // does not hold up other users of the map.
    std::string bytes;
    {
      std::lock_guard lock(fake_->mutex);
      auto it = fake_->files.find(inner::key_of(p));
      if (it == fake_->files.end()) return std::unexpected(fake_not_found());
      if (auto fit = fits(p, it->second, max_bytes); !fit) return std::unexpected(fit.error());
      bytes = it->second;
    }
    return require_utf8(std::move(bytes));
  }
  auto bytes = read_file(map(p), max_bytes);
  if (!bytes) return propagate(bytes);
  return require_utf8(std::move(*bytes));
}

base_error::Result<std::vector<uint8_t>, IoError> Fs::read(const path& p,
                                                           std::size_t max_bytes) const {
  std::string bytes;
  if (fake_) {
    std::lock_guard lock(fake_->mutex);
    auto it = fake_->files.find(inner::key_of(p));
    if (it == fake_->files.end()) return std::unexpected(fake_not_found());
    if (auto fit = fits(p, it->second, max_bytes); !fit) return std::unexpected(fit.error());
    bytes = it->second;
  } else {
    auto read = read_file(map(p), max_bytes);
    if (!read) return propagate(read);
    bytes = std::move(*read);
  }
  // The bytes are returned as they are, without the UTF-8 check that read_to_string makes.
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Writes all of `contents` to a file opened with `flags`. The file is opened without
// waiting: a FIFO with no reader at the path fails at once (ENXIO) instead of holding the
// writer until one comes.
static base_error::Result<void, IoError> write_file(const path& p, int flags,
                                                    std::string_view contents) {
  // The caller's flags decide between replacing (O_TRUNC) and adding (O_APPEND). The mode matters
  // only when the file is created, and the umask narrows it.
  int fd = ::open(p.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  // Back to blocking mode, or a write to a full pipe would fail with EAGAIN instead of waiting.
  if (int fl = ::fcntl(fd, F_GETFL); fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  while (!contents.empty()) {
    ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      // A signal arrived before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      // Taken before close, which may change errno.
      IoError error = IoError::last_os_error();
      ::close(fd);
      return std::unexpected(error);
    }
    // A write may take only part: if 4 of 10 bytes went out, the next round sends the other 6.
    contents.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

base_error::Result<void, IoError> Fs::write(const path& p, std::string_view contents) const {
  if (fake_) {
    std::lock_guard lock(fake_->mutex);
    // Needs no parent folder, unlike a real write, because the fake has none.
    fake_->files[inner::key_of(p)] = std::string(contents);
    return {};
  }
  return write_file(map(p), O_TRUNC, contents);
}

base_error::Result<void, IoError> Fs::append_to(const path& p, std::string_view contents) const {
  if (fake_) {
    std::lock_guard lock(fake_->mutex);
    // operator[] makes an empty entry for a missing file, which matches O_CREAT in the real case.
    fake_->files[inner::key_of(p)] += contents;
    return {};
  }
  return write_file(map(p), O_APPEND, contents);
}

base_error::Result<uint64_t, IoError> Fs::copy(const path& from, const path& to) const {
  if (fake_) return std::unexpected(unimplemented());
  std::error_code ec;
  std::filesystem::copy_file(map(from), map(to), std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  // copy_file tells only whether it copied, so the byte count is the size of the target
  // afterwards.
  auto size = std::filesystem::file_size(map(to), ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return size;
}

base_error::Result<void, IoError> Fs::remove_file(const path& p) const {
  if (fake_) return std::unexpected(unimplemented());
  // unlink removes a symbolic link itself and leaves its target alone.
  if (::unlink(map(p).c_str()) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

bool Fs::symlink_exists(const path& p) const {
  if (fake_) {
    std::lock_guard lock(fake_->mutex);
    return fake_->files.contains(inner::key_of(p));
  }
  struct stat st;
  // lstat looks at the link and not through it, so a dangling link exists here.
  if (::lstat(map(p).c_str(), &st) == 0) return true;
  // Only ENOENT counts as absent. Under a folder that may not be searched the error is EACCES, and
  // the answer is true because the entry cannot be ruled out.
  return errno != ENOENT;
}

bool Fs::exists(const path& p) const {
  if (fake_) {
    std::lock_guard lock(fake_->mutex);
    return fake_->files.contains(inner::key_of(p));
  }
  // A path holding a NUL byte names no file (the system would read it cut short).
  if (p.native().find('\0') != std::string::npos) return false;
  struct stat st;
  // stat follows links, so a dangling link gives false, as does a failure of another kind.
  return ::stat(map(p).c_str(), &st) == 0;
}

base_error::Result<void, IoError> Fs::create_dir_all(const path& p) const {
  if (fake_) return std::unexpected(unimplemented());
  std::error_code ec;
  // Missing parents are made too, and a directory that is already there is no error.
  std::filesystem::create_directories(map(p), ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return {};
}

base_error::Result<void, IoError> Fs::create_dir(const path& p) const {
  if (fake_) return std::unexpected(unimplemented());
  // Makes one level only: a missing parent or an existing entry is an error.
  if (::mkdir(map(p).c_str(), 0777) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

base_error::Result<std::vector<std::string>, IoError> Fs::read_dir(const path& p) const {
  if (fake_) {
    // The fake holds files only: a folder is the common prefix of their keys.
    auto prefix = inner::key_of(p);
    std::set<std::string> names;
    std::lock_guard lock(fake_->mutex);
    for (const auto& [key, contents] : fake_->files) {
      // The key must be longer than the prefix, or a file would be listed as its own child. For
      // folder "/a", the key of "/a/b/c" gives "b", and the set keeps "b" once even if "/a/b/d"
      // exists.
      if (key.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin())) {
        names.insert(key[prefix.size()]);
      }
    }
    // The fake cannot hold an empty folder, so no names means there is no such folder.
    if (names.empty()) return std::unexpected(fake_not_found());
    return std::vector<std::string>(names.begin(), names.end());
  }
  std::vector<std::string> names;
  std::error_code ec;
  // ec covers both opening and each step. An error ends the loop, and the names read so far are
  // then dropped.
  for (std::filesystem::directory_iterator it(map(p), ec), end; !ec && it != end;
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  // The system gives entries in no fixed order; sorting matches the order the fake gets from its
  // set.
  std::sort(names.begin(), names.end());
  return names;
}

base_error::Result<path, IoError> Fs::read_link(const path& p) const {
  if (fake_) return std::unexpected(unimplemented());
  std::error_code ec;
  auto target = std::filesystem::read_symlink(map(p), ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return target;
}

base_error::Result<void, IoError> Fs::symlink(const path& target, const path& link) const {
  if (fake_) return std::unexpected(unimplemented());
  // The target is mapped as well, so in a chroot the link points below the root, and read_link
  // returns that mapped path.
  if (::symlink(map(target).c_str(), map(link).c_str()) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

}  // namespace jov_os_shim::fs
