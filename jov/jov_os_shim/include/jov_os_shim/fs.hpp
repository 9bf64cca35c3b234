// The file system as the product's components see it: the real one, a private folder that
// stands in for the root ("chroot"), or a map of files held in memory.
//
// Operations block the calling thread; code running on the async runtime calls them from its
// blocking pool. Copies of an `Fs` share their state (the chroot folder, the in-memory map) and
// may be used from any thread. Errors are the operating system's own, for the mapped path.
#pragma once

#include <base_error/result.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jov_os_shim/error.hpp"

namespace jov_os_shim::fs {

using std::filesystem::path;

// Places `p` under `root`: every leading copy of the root's bytes is removed (so a path that
// was mapped before maps to itself), then every leading "/", and the rest is joined onto root.
// The prefix test is on bytes, not on path components.
path append(const path& root, const path& p);

namespace inner {
struct Chroot;
struct Fake;
}  // namespace inner

class Fs {
 public:
  static Fs real();
  // A fresh temporary folder serves as the root; it is removed with everything in it when the
  // last copy of this file system goes away.
  [[nodiscard]] static base_error::Result<Fs, IoError> chroot();
  // Files held in memory, keyed by path compared component by component.
  static Fs fake(const std::map<path, std::string>& files = {});

  bool is_real() const { return chroot_ == nullptr && fake_ == nullptr; }
  bool is_chroot() const { return chroot_ != nullptr; }
  bool is_fake() const { return fake_ != nullptr; }
  // The chroot's root folder; empty for the other variants.
  path root() const;

  // A whole regular file. One over `max_bytes` is refused (`InvalidData` "... is larger than
  // N bytes"), also one whose size the system does not report: no more than the limit is read.
  [[nodiscard]] base_error::Result<std::string, IoError> read_to_string(
      const path& p, std::size_t max_bytes = kUnlimited) const;
  [[nodiscard]] base_error::Result<std::vector<uint8_t>, IoError> read(
      const path& p, std::size_t max_bytes = kUnlimited) const;
  static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);
  // Creates or truncates the file and writes the bytes.
  [[nodiscard]] base_error::Result<void, IoError> write(const path& p,
                                                        std::string_view contents) const;
  // Creates the file when it is missing and writes the bytes after its end.
  [[nodiscard]] base_error::Result<void, IoError> append_to(const path& p,
                                                            std::string_view contents) const;
  [[nodiscard]] base_error::Result<uint64_t, IoError> copy(const path& from, const path& to) const;
  [[nodiscard]] base_error::Result<void, IoError> remove_file(const path& p) const;
  // Whether the path itself (not a link's target) has metadata. An error other than "not
  // found" (e.g. permission denied) counts as yes: something is there.
  bool symlink_exists(const path& p) const;
  // Whether the path's status can be read, following links (a dangling link gives no).
  bool exists(const path& p) const;
  // Where the path lies on the real file system: under the root for a chroot.
  path chroot_path(const path& p) const;
  [[nodiscard]] base_error::Result<void, IoError> create_dir_all(const path& p) const;
  // One folder; its parent must exist and the path must be free.
  [[nodiscard]] base_error::Result<void, IoError> create_dir(const path& p) const;
  // The names of a folder's entries ("." and ".." left out), in byte order.
  [[nodiscard]] base_error::Result<std::vector<std::string>, IoError> read_dir(const path& p) const;
  [[nodiscard]] base_error::Result<path, IoError> read_link(const path& p) const;
  // Creates the link `link` pointing at `target` (both mapped for a chroot).
  [[nodiscard]] base_error::Result<void, IoError> symlink(const path& target,
                                                          const path& link) const;

 private:
  Fs(std::shared_ptr<inner::Chroot> chroot, std::shared_ptr<inner::Fake> fake)
      : chroot_(std::move(chroot)), fake_(std::move(fake)) {}
  path map(const path& p) const;

  std::shared_ptr<inner::Chroot> chroot_;
  std::shared_ptr<inner::Fake> fake_;
};

}  // namespace jov_os_shim::fs
