#include "jov_install/error.hpp"

#include <fmt/format.h>

#include "jov_integrations/error.hpp"
#include "jov_settings/error.hpp"
#include "jov_util/error.hpp"

namespace jov_install {

namespace {
constexpr std::string_view kNames[] = {
    "Io",
    "UnsupportedPlatform",
    "Util",
    "Integration",
    "Settings",
    "Http",
    "PathConversionError",
    "Semver",
    "SystemTime",
    "EnumParse",
    "UnclearVersion",
    "PackageManaged",
    "UpdateFailed",
    "UpdateFailedPermissions",
    "SecurityFramework",
    "SystemNotOnChannel",
    "ManifestNotFound",
    "UpdateInProgress",
    "Nul",
    "SystemIdNotFound",
    "BundleMetadataNotFound",
    "UnsupportedVariant",
};
static_assert(std::size(kNames) == static_cast<size_t>(Error::Kind::UnsupportedVariant) + 1);

template <class E>
std::shared_ptr<const jov_os_shim::StdError> hold(E e) {
  return std::make_shared<const E>(std::move(e));
}
}  // namespace

std::string HttpError::debug() const {
  constexpr std::string_view kKinds[] = {"InvalidUrl", "Request",  "Body",     "Timeout",
                                         "Decode",     "TooLarge", "Cancelled"};
  return fmt::format("HttpError {{ kind: {}, message: {} }}", kKinds[static_cast<int>(kind_)],
                     jov_os_shim::debug_quoted(message_));
}

std::string SemverError::debug() const {
  return fmt::format("Error({})", jov_os_shim::debug_quoted(message_));
}

Error::Error(jov_os_shim::IoError e) : kind_(Kind::Io), wrapped_(hold(std::move(e))) {}
Error::Error(jov_util::Error e) : kind_(Kind::Util), wrapped_(hold(std::move(e))) {}
Error::Error(jov_integrations::error::Error e)
    : kind_(Kind::Integration), wrapped_(hold(std::move(e))) {}
Error::Error(jov_settings::error::Error e) : kind_(Kind::Settings), wrapped_(hold(std::move(e))) {}
Error::Error(HttpError e) : kind_(Kind::Http), wrapped_(hold(std::move(e))) {}
Error::Error(SemverError e) : kind_(Kind::Semver), wrapped_(hold(std::move(e))) {}

Error Error::path_conversion(std::string os_path) {
  return with_text(Kind::PathConversionError, std::move(os_path));
}

Error Error::system_time(double seconds) {
  Error e(Kind::SystemTime);
  e.seconds_ = seconds;
  return e;
}

Error Error::security_framework(int32_t status, std::string description) {
  Error e(Kind::SecurityFramework);
  e.number_ = status;
  e.text_ = description.empty() ? fmt::format("error code {}", status) : std::move(description);
  return e;
}

Error Error::nul(std::string bytes, size_t position) {
  Error e(Kind::Nul);
  e.text_ = std::move(bytes);
  e.number_ = static_cast<int64_t>(position);
  return e;
}

std::string_view Error::variant_name() const { return kNames[static_cast<size_t>(kind_)]; }

std::string Error::display() const {
  switch (kind_) {
    case Kind::Io:
    case Kind::Util:
    case Kind::Integration:
    case Kind::Settings:
    case Kind::Http:
    case Kind::Semver:
      return wrapped_->display();
    case Kind::UnsupportedPlatform:
      return "unsupported platform";
    case Kind::PathConversionError:
      return "error converting path";
    case Kind::SystemTime:
      return "second time provided was later than self";
    case Kind::EnumParse:
      return "Matching variant not found";
    case Kind::UnclearVersion:
      return "could not determine app version";
    case Kind::PackageManaged:
      return "please update from your package manager";
    case Kind::UpdateFailed:
    case Kind::UpdateFailedPermissions:
      return fmt::format("failed to update: `{}`", text_);
    case Kind::SecurityFramework:
      return fmt::format("failed to update due to auth error: `{}`", text_);
    case Kind::SystemNotOnChannel:
      return "your system is not supported on this channel";
    case Kind::ManifestNotFound:
      return "manifest not found";
    case Kind::UpdateInProgress:
      return "Update in progress";
    case Kind::Nul:
      return "could not convert path to cstring";
    case Kind::SystemIdNotFound:
      return "failed to get system id";
    case Kind::BundleMetadataNotFound:
      return "unable to find the bundled metadata";
    case Kind::UnsupportedVariant:
      return fmt::format("unsupported variant: {}", text_);
  }
  return {};
}

std::string Error::debug() const {
  const std::string_view name = variant_name();
  if (wrapped_) return fmt::format("{}({})", name, wrapped_->debug());
  switch (kind_) {
    case Kind::PathConversionError:
    case Kind::UpdateFailed:
    case Kind::UpdateFailedPermissions:
    case Kind::UnsupportedVariant:
      return fmt::format("{}({})", name, jov_os_shim::debug_quoted(text_));
    case Kind::SecurityFramework:
      return fmt::format("{}({})", name, number_);
    case Kind::SystemTime:
      return fmt::format("{}({}s)", name, seconds_);
    case Kind::Nul:
      return fmt::format("{}(NulError({}, {}))", name, number_, jov_os_shim::debug_quoted(text_));
    default:
      return std::string(name);
  }
}

}  // namespace jov_install
