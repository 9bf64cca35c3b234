/*
 * Finds the update, if there is one, that suits the running build. The check first confirms that
 * an update channel can be resolved, then downloads the release index, decodes it and passes it to
 * the version search along with facts about this system. The index address is settled once per
 * process and shared by later calls. Failures travel up as results, so a failed download or decode
 * ends the check with an error.
 */
#include "jov_install/release.hpp"

#include <base_error/result.hpp>
#include <cstdlib>

#include "jov_install/http.hpp"
#include "jov_os_shim/context.hpp"
#include "jov_settings/settings.hpp"
#include "jov_settings/state.hpp"
#include "platform_utf8/utf8.hpp"

namespace jov_install {

using jov_util::manifest::Channel;

// A stored updates.channel value wins over the build's default. Only the four lowercase names
// match, so "Beta" gives a parse error instead of falling back to the default.
Result<Channel> get_channel() {
  auto stored = jov_settings::state::get_string("updates.channel");
  if (!stored) return std::unexpected(Error(std::move(stored).error()));
  if (*stored) {
    const std::string& t = **stored;
    if (t == "stable") return Channel::Stable;
    if (t == "beta") return Channel::Beta;
    if (t == "qa") return Channel::Qa;
    if (t == "nightly") return Channel::Nightly;
    return std::unexpected(Error::enum_parse());
  }
  const Channel built = jov_util::manifest::manifest().default_channel;
  // The app.beta flag can move a Stable build to Beta but leaves Qa and Nightly builds alone. It
  // is not consulted when a channel is stored.
  if ((built == Channel::Stable || built == Channel::Beta) &&
      jov_settings::settings::get_bool_or("app.beta", false))
    return Channel::Beta;
  return built;
}

namespace index {

base_error::Result<Url, HttpError> release_url_from(const std::optional<std::string>& variable,
                                                    const std::optional<std::string>& setting) {
  // The next source is tried only when a value is absent. One that is present but does not parse
  // gives an error, not the default URL.
  if (variable) return Url::parse(*variable);
  if (setting) return Url::parse(*setting);
  return Url::parse(kDefaultReleaseUrl);
}

// The static is filled on the first call, and C++ makes concurrent first callers wait for it.
// Later changes to the variable or the setting go unseen until restart, and a parse error is kept
// in the same way.
const base_error::Result<Url, HttpError>& RELEASE_URL() {
  static const base_error::Result<Url, HttpError> kUrl = [] {
    std::optional<std::string> variable;
    if (const char* v = std::getenv("YELM_DESKTOP_RELEASE_URL");
        v != nullptr && platform_utf8::is_valid(v))
      variable = v;
    std::optional<std::string> setting;
    if (!variable) {
      // A failed settings read counts as unset, which leaves the default URL.
      auto s = jov_settings::settings::get_string("install.releaseUrl");
      if (s && *s) setting = **s;
    }
    return release_url_from(variable, setting);
  }();
  return kUrl;
}

base_error::Result<Url, HttpError> index_endpoint() {
  const auto& base = RELEASE_URL();
  if (!base) return std::unexpected(base.error());
  return base->with_path("/index.json");
}

// Takes the endpoint as a result so that a bad URL surfaces here, before any request is made.
Result<Index> pull_from(const base_error::Result<Url, HttpError>& endpoint,
                        const http::Cancel& cancel) {
  if (!endpoint) return std::unexpected(Error(endpoint.error()));
  auto body = http::get_text(*endpoint, http::kIndexLimits, cancel);
  if (!body) return std::unexpected(body.error());
  auto index = read_index(*body);
  if (!index) {
    // An index that arrives but cannot be read is reported as an HTTP decode error carrying the
    // reader's message.
    return std::unexpected(Error(HttpError(
        HttpError::Kind::Decode, "error decoding response body: " + index.error().display())));
  }
  return std::move(*index);
}

Result<Index> pull(const http::Cancel& cancel) { return pull_from(index_endpoint(), cancel); }

}  // namespace index

Result<std::optional<index::UpdatePackage>> check_for_updates(bool ignore_rollout,
                                                              const http::Cancel& cancel) {
  const auto& built = jov_util::manifest::manifest();
  const auto ctx = jov_os_shim::Context::real();
  std::optional<jov_util::manifest::FileType> file_type;
  // Failing to detect the file type is tolerated: file_type stays empty and the check goes on.
  if (auto t = index::get_file_type(ctx, built.variant)) file_type = std::move(*t);
  auto channel = get_channel();
  // An unreadable or unknown channel setting ends the check before any download.
  if (!channel) return std::unexpected(channel.error());
  auto idx = index::pull(cancel);
  if (!idx) return std::unexpected(idx.error());
  const index::SystemFacts facts{built.target_triple, built.variant, file_type,
                                 std::string(kCurrentVersion)};
  return index::find_next_version(*idx, facts, ignore_rollout);
}

}  // namespace jov_install
