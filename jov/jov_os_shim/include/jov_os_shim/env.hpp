// The environment as the product's components see it: the real process environment, or a
// map held in memory so that a component can be run against a fake system.
//
// Nothing is cached; every call reads the environment anew. Copies of an `Env` share their
// state and may be used from any thread.
#pragma once

#include <base_error/result.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "jov_os_shim/error.hpp"

namespace jov_os_shim::env {

// Why `Env::get` gave no text.
class EnvError : public StdError {
 public:
  enum class Kind { NotPresent, NotUnicode };
  static EnvError not_present() { return EnvError(Kind::NotPresent, {}); }
  static EnvError not_unicode(std::string raw) {
    return EnvError(Kind::NotUnicode, std::move(raw));
  }

  Kind kind() const { return kind_; }
  // The raw value of a variable that is not valid UTF-8.
  const std::string& raw() const { return raw_; }
  // "environment variable not found" or "environment variable was not valid unicode: ...".
  std::string display() const override;
  std::string debug() const override;

 private:
  EnvError(Kind kind, std::string raw) : kind_(kind), raw_(std::move(raw)) {}
  Kind kind_;
  std::string raw_;
};

namespace inner {
// The shared state of a fake environment.
struct Fake;
}  // namespace inner

class Env {
 public:
  // The process environment.
  static Env real();
  // An environment held in memory. Its home folder is the "HOME" entry of `vars`.
  static Env fake(std::map<std::string, std::string> vars = {},
                  std::filesystem::path current_dir = "/");

  bool is_real() const { return fake_ == nullptr; }
  bool is_fake() const { return fake_ != nullptr; }

  // The value as text; NotUnicode (with the raw bytes) when it is not valid UTF-8.
  [[nodiscard]] base_error::Result<std::string, EnvError> get(std::string_view name) const;
  // The value as raw bytes, or none.
  std::optional<std::string> get_os(std::string_view name) const;
  // The user's home folder, or none.
  std::optional<std::filesystem::path> home() const;
  [[nodiscard]] base_error::Result<std::filesystem::path, IoError> current_dir() const;
  // Whether "APPIMAGE" is set, even to an empty value.
  bool in_appimage() const;
  // Whether "TAZU_EXECUTION_ENV" names the browser-shell environment.
  bool in_mirrowen() const;

  // Changes a fake environment (no effect on the real one): tests set up a scenario step by
  // step.
  void set(std::string name, std::string value) const;
  void remove(std::string_view name) const;

 private:
  explicit Env(std::shared_ptr<inner::Fake> fake) : fake_(std::move(fake)) {}
  std::shared_ptr<inner::Fake> fake_;
};

// The rule shared by every reader of "TAZU_EXECUTION_ENV": trimmed, compared without ASCII case.
bool is_mirrowen_value(std::string_view value);

}  // namespace jov_os_shim::env
