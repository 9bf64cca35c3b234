#pragma once

// The SDK's only ways to the process environment and to whole files. Each is the real
// thing (the default) or a fake with fixed contents, so configuration and credential
// loading can run against a chosen environment and file set without touching the
// machine's own. Copies are cheap: a fake is shared by every copy of the value that holds
// it, so copies of one in-memory file system see each other's writes.

#include <base_error/result.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_types::os_shim_internal {

// Why an environment variable has no text value. Every caller treats both as "not set".
struct VarError {
  enum class Kind { NotPresent, NotUnicode };
  Kind kind = Kind::NotPresent;
  std::string raw;  // the value's bytes, for NotUnicode

  std::string to_string() const;
};

class Env {
 public:
  // The process's own environment.
  Env();
  static Env real() { return Env(); }
  // A fixed environment of name and value pairs (a later pair of one name wins).
  static Env from_pairs(std::vector<std::pair<std::string, std::string>> vars);

  // The value of the variable, unchanged (a variable set to the empty text gives the
  // empty text); NotPresent, or NotUnicode when the value is not UTF-8.
  [[nodiscard]] base_error::Result<std::string, VarError> get(std::string_view name) const;

  friend bool debug_fmt(debug_render::Formatter& f, const Env& env);

 private:
  using Map = std::map<std::string, std::string, std::less<>>;
  std::shared_ptr<const Map> fake_;  // null: real
};

// A failed file operation: the kind callers branch on, the OS error number (0 for errors
// of a fake) and the display text.
class IoError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  enum class Kind { NotFound, PermissionDenied, IsADirectory, Other };

  static IoError from_errno(int os_errno);
  static IoError not_found();
  // A file refused for what it is (not a regular file, too large); `message` names it.
  static IoError refused(std::string message);

  Kind kind() const { return kind_; }
  int raw_os_error() const { return errno_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  IoError(Kind kind, int os_errno, std::string message)
      : kind_(kind), errno_(os_errno), message_(std::move(message)) {}
  Kind kind_;
  int errno_;
  std::string message_;
};

class Fs {
 public:
  // The process's own file system.
  Fs();
  static Fs real() { return Fs(); }
  // An in-memory file set: a path is present exactly when it is one of the keys, compared
  // byte for byte (no normalisation of separators).
  static Fs from_map(std::vector<std::pair<std::string, std::string>> files);
  // A real folder standing in for everything under `namespaced_to`; any other path is not
  // found, without touching the real file system.
  static Fs from_test_dir(std::string real_path, std::string namespaced_to);

  // The largest file read_file reads.
  static constexpr std::size_t kMaxFileBytes = 4u << 20;

  // The whole file, read in one blocking call on the calling thread. Only a regular file is
  // read, opened without waiting (a FIFO with no writer is refused at once, as is a device),
  // and none larger than kMaxFileBytes; a refusal names the file.
  [[nodiscard]] base_error::Result<std::string, IoError> read_file(std::string_view path) const;
  // Creates the file or replaces its whole contents.
  [[nodiscard]] base_error::Result<void, IoError> write_file(std::string_view path,
                                                             std::string_view contents) const;

  friend bool debug_fmt(debug_render::Formatter& f, const Fs& fs);

 private:
  struct MapFs {
    mutable std::mutex mutex;
    std::map<std::string, std::string, std::less<>> files;
  };
  struct NamespacedFs {
    std::string real_path;
    std::string namespaced_to;
  };
  std::shared_ptr<MapFs> map_;
  std::shared_ptr<const NamespacedFs> namespaced_;
};

}  // namespace tazu_types::os_shim_internal
