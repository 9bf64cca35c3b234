// The version gate: is this the first launch of a newer version?
#include "jov_desktop/install.hpp"
#include "jov_settings/state.hpp"

namespace jov_desktop::install {

namespace {
constexpr std::string_view kPreviousVersionKey = "desktop.versionAtPreviousLaunch";
}

bool should_run_install_script() {
  const auto running = jov_install::semver::parse(kCurrentVersion);
  auto recorded = jov_settings::state::get_string(kPreviousVersionKey);
  if (!recorded || !*recorded) return true;
  auto previous = jov_install::semver::parse(**recorded);
  if (!previous) return true;
  return *running > *previous;
}

jov_settings::Result<void, jov_settings::error::Error> set_previous_version(
    const jov_install::semver::Version& version) {
  // Every launch records its version, and nearly every one finds it recorded already: a
  // write of the same text would only make the start-up wait for the store's commit to
  // reach the disk.
  std::string text = version.to_string();
  if (auto recorded = jov_settings::state::get_string(kPreviousVersionKey);
      recorded && *recorded == text) {
    return {};
  }
  return jov_settings::state::set_value(kPreviousVersionKey, std::move(text));
}

}  // namespace jov_desktop::install
