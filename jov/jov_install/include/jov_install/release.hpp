// Where releases come from: the installation's channel, the release base URL (fixed for the
// process on first use), the index address under it, the index download, and the update
// check that puts them together.
//
// The base URL comes from YELM_DESKTOP_RELEASE_URL, else the setting "install.releaseUrl",
// else the product's release server. A text that is not an absolute URL is kept as the HTTP
// error "invalid release URL": every check then fails with it, and nothing is sent anywhere
// else.
#pragma once

#include <base_error/result.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "jov_install/error.hpp"
#include "jov_install/http.hpp"
#include "jov_install/index.hpp"
#include "jov_install/url.hpp"
#include "jov_util/manifest.hpp"

namespace jov_install {

// The version of this build.
inline constexpr std::string_view kCurrentVersion = "1.12.7";
inline constexpr std::string_view kDefaultReleaseUrl = "https://desktop-release.orvane-yelm.com/";

// The state key "updates.channel" when it holds a text (exactly "stable", "beta", "qa" or
// "nightly", else EnumParse); otherwise the manifest's channel, Beta for a Stable or Beta
// build whose setting "app.beta" is true.
[[nodiscard]] Result<jov_util::manifest::Channel> get_channel();

namespace index {

// The release base URL of this process, worked out on first use under a one-time guard and
// the same for every later reader. A function rather than a variable, so that neither the
// environment nor the settings are read before the first update check.
const base_error::Result<Url, HttpError>& RELEASE_URL();
// The rule behind it: the variable's value, else the setting's, else the default server.
base_error::Result<Url, HttpError> release_url_from(const std::optional<std::string>& variable,
                                                    const std::optional<std::string>& setting);
// The base URL with its whole path replaced by "/index.json".
[[nodiscard]] base_error::Result<Url, HttpError> index_endpoint();
// Downloads and reads the index at `endpoint` (default: index_endpoint()).
[[nodiscard]] Result<Index> pull(const http::Cancel& cancel = {});
[[nodiscard]] Result<Index> pull_from(const base_error::Result<Url, HttpError>& endpoint,
                                      const http::Cancel& cancel = {});

}  // namespace index

// Is there a newer version for this installation? Detects the packaging, reads the channel,
// fetches the index and chooses.
// `cancel` ends the fetch of the index early (the error "request cancelled").
[[nodiscard]] Result<std::optional<index::UpdatePackage>> check_for_updates(
    bool ignore_rollout, const http::Cancel& cancel = {});

}  // namespace jov_install
