// jov_install::Error: the one error of the installer and updater, with fixed display texts.
//
// A wrapping variant (Io, Util, Integration, Settings, Http, Semver) shows exactly the text of
// the error it holds; UpdateFailed and UpdateFailedPermissions show "failed to update: `msg`"
// and differ only in their debug form.
#pragma once

#include <base_error/result.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "jov_os_shim/error.hpp"

namespace jov_util {
class Error;
}
namespace jov_integrations::error {
class Error;
}
namespace jov_settings::error {
class Error;
}

namespace jov_install {

// An error of the HTTP client (libcurl) or of reading what it fetched.
class HttpError final : public jov_os_shim::StdError {
 public:
  enum class Kind { InvalidUrl, Request, Body, Timeout, Decode, TooLarge, Cancelled };
  HttpError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  std::string display() const override { return message_; }
  std::string debug() const override;

 private:
  Kind kind_;
  std::string message_;
};

// A text that is no semantic version, with the grammar's message.
class SemverError final : public jov_os_shim::StdError {
 public:
  explicit SemverError(std::string message) : message_(std::move(message)) {}
  std::string display() const override { return message_; }
  std::string debug() const override;

 private:
  std::string message_;
};

class Error final : public jov_os_shim::StdError {
 public:
  enum class Kind {
    Io,
    UnsupportedPlatform,
    Util,
    Integration,
    Settings,
    Http,
    PathConversionError,
    Semver,
    SystemTime,
    EnumParse,
    UnclearVersion,
    PackageManaged,
    UpdateFailed,
    UpdateFailedPermissions,
    SecurityFramework,
    SystemNotOnChannel,
    ManifestNotFound,
    UpdateInProgress,
    Nul,
    SystemIdNotFound,
    BundleMetadataNotFound,
    UnsupportedVariant,
  };

  // Conversions from the failures an installer operation passes on.
  Error(jov_os_shim::IoError e);            // NOLINT(google-explicit-constructor)
  Error(jov_util::Error e);                 // NOLINT(google-explicit-constructor)
  Error(jov_integrations::error::Error e);  // NOLINT(google-explicit-constructor)
  Error(jov_settings::error::Error e);      // NOLINT(google-explicit-constructor)
  Error(HttpError e);                       // NOLINT(google-explicit-constructor)
  Error(SemverError e);                     // NOLINT(google-explicit-constructor)

  static Error unsupported_platform() { return Error(Kind::UnsupportedPlatform); }
  static Error path_conversion(std::string os_path);
  // `seconds` is how far the reading lies before the reference time.
  static Error system_time(double seconds);
  static Error enum_parse() { return Error(Kind::EnumParse); }
  static Error unclear_version() { return Error(Kind::UnclearVersion); }
  static Error package_managed() { return Error(Kind::PackageManaged); }
  static Error update_failed(std::string message) {
    return with_text(Kind::UpdateFailed, std::move(message));
  }
  static Error update_failed_permissions(std::string message) {
    return with_text(Kind::UpdateFailedPermissions, std::move(message));
  }
  // The status of a failed authorization call, with the system's description when it has one.
  static Error security_framework(int32_t status, std::string description = {});
  static Error system_not_on_channel() { return Error(Kind::SystemNotOnChannel); }
  static Error manifest_not_found() { return Error(Kind::ManifestNotFound); }
  static Error update_in_progress() { return Error(Kind::UpdateInProgress); }
  static Error nul(std::string bytes, size_t position);
  static Error system_id_not_found() { return Error(Kind::SystemIdNotFound); }
  static Error bundle_metadata_not_found() { return Error(Kind::BundleMetadataNotFound); }
  static Error unsupported_variant(std::string variant) {
    return with_text(Kind::UnsupportedVariant, std::move(variant));
  }

  Kind kind() const { return kind_; }
  std::string_view variant_name() const;
  // The message of UpdateFailed / UpdateFailedPermissions, the variant of UnsupportedVariant.
  const std::string& text() const { return text_; }
  // The wrapped error of a wrapping variant.
  const jov_os_shim::StdError* wrapped() const { return wrapped_.get(); }

  std::string display() const override;
  std::string debug() const override;
  const jov_os_shim::StdError* source() const override { return wrapped_.get(); }

 private:
  explicit Error(Kind kind) : kind_(kind) {}
  static Error with_text(Kind kind, std::string text) {
    Error e(kind);
    e.text_ = std::move(text);
    return e;
  }

  Kind kind_;
  std::string text_;
  int64_t number_ = 0;
  double seconds_ = 0;
  std::shared_ptr<const jov_os_shim::StdError> wrapped_;
};

template <class T>
using Result = base_error::Result<T, Error>;

}  // namespace jov_install
