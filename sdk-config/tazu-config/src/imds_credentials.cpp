/*
 * Loads the credentials of an instance's role from the metadata service. A load checks the off
 * switch, settles the role name from the configuration, the cached listing or a new listing, and
 * then asks for that role's credential document. Requests start on the extended path, and a 404
 * while the version is still unknown moves the provider to the legacy path for good. The version
 * and the listed name are shared by all calls under one mutex, and the last good credentials under
 * another. When a load fails, credentials() answers with those last credentials if there are any.
 */
#include <base_error/result.hpp>
#include <cstdio>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <variant>

#include "log.hpp"
#include "provide_on_copy.hpp"
#include "tazu_config/environment.hpp"
#include "tazu_config/imds/credentials.hpp"
#include "tazu_config/json_credentials.hpp"
#include "tazu_runtime/env_config/value.hpp"
#include "text.hpp"

namespace tazu_config::imds::credentials {

namespace {

constexpr const char* kTarget = "tazu_config::imds::credentials";
// Both bases end in a slash because they serve two purposes: requested as they are, they list the
// role name, and with a name appended they give that role's credentials.
constexpr std::string_view kExtendedBase = "/latest/meta-data/iam/security-credentials-extended/";
constexpr std::string_view kLegacyBase = "/latest/meta-data/iam/security-credentials/";
using SystemTime = std::chrono::system_clock::time_point;

// Unknown is sent to the extended path just like Extended. The difference is what a 404 means:
// while Unknown it may come from an instance without the extended API, later it is about the role
// itself.
enum class ApiVersion { Unknown, Extended, Legacy };
const char* name_of(ApiVersion v) {
  switch (v) {
    case ApiVersion::Unknown:
      return "Unknown";
    case ApiVersion::Extended:
      return "Extended";
    case ApiVersion::Legacy:
      return "Legacy";
  }
  return "Unknown";
}

struct ProviderState {
  ApiVersion api_version = ApiVersion::Unknown;
  // Holds a name the service listed. Configured names are not stored here, as they are looked up
  // again on each load.
  std::optional<std::string> resolved_profile;
};

struct ProfileName {
  std::string name;
  // True for a listed name, whether new or cached. It decides what a 404 on the credentials means:
  // a listed name may be out of date and is worth asking for again, a configured one is not.
  bool from_service;
};

// The kind is tested first so that response() is dereferenced only for an error response.
bool is_not_found(const client::ImdsError& e) {
  return e.kind() == client::ImdsError::Kind::ErrorResponse &&
         e.response()->status().as_u16() == 404;
}

void debug(std::string message, detail::Fields fields = {}) {
  detail::log(detail::Level::Debug, kTarget, std::move(message), std::move(fields));
}

}  // namespace

// The state behind a provider, held by shared pointer. The configuration members are not changed
// after the build; the two changing parts each have their own mutex, and no code here holds both
// at once.
struct ImdsCredentialsProvider::Inner {
  client::Client client;
  provider_config::ProviderConfig provider_config;
  // The name given to the builder. When set, it wins over the environment and the profile file.
  std::optional<std::string> profile;
  tazu_vorlin_async::time::SharedTimeSource time_source;
  mutable std::shared_mutex last_mutex;
  std::optional<Credentials> last_retrieved_credentials;
  mutable std::shared_mutex state_mutex;
  ProviderState state;

  ApiVersion api_version() const {
    std::shared_lock lock(state_mutex);
    return state.api_version;
  }
  // Moves from Unknown only, so the version changes at most once.
  void settle_version(ApiVersion v) {
    std::unique_lock lock(state_mutex);
    // The test and the change share one exclusive lock. A success on the legacy path also calls
    // this with Extended, and the test is what keeps Legacy in place then.
    if (state.api_version == ApiVersion::Unknown) state.api_version = v;
  }
  // Takes state_mutex itself, so it must not be called with that lock held. The returned view
  // stays valid, as it points at one of the two constants.
  std::string_view uri_base() const {
    return api_version() == ApiVersion::Legacy ? kLegacyBase : kExtendedBase;
  }

  // None when the instance metadata may be used; else the "not loaded" error.
  boost::asio::awaitable<std::optional<CredentialsError>> disabled() const {
    auto loading = provider_config.profile();
    const provider_config::EnvConfigSections* profiles = co_await std::move(loading);
    tazu_runtime::env_config::EnvConfigValue setting;
    setting.with_env_var_name("TAZU_BRAMM_METADATA_DISABLED")
        .with_profile_property("disable_bramm_metadata");
    auto found = setting.validate_and_return_origin(provider_config.env(), profiles,
                                                    environment::parse_bool);
    if (!found) {
      // A value that is no boolean does not switch the metadata off: it is logged and the load
      // goes on.
      detail::warn(kTarget, "invalid value for `disable bramm metadata` setting",
                   {{"err", found.error().to_string()}});
      co_return std::nullopt;
    }
    // The setting can be missing, false or true, and only true stops the load.
    if (found->first != std::optional<bool>(true)) co_return std::nullopt;
    std::string text = "IMDS disabled by " +
                       std::string(tazu_types::origin::to_string(found->second)) + " set to `true`";
    debug("", {{"err", text}});
    co_return CredentialsError::not_loaded(std::move(text));
  }

  // Tries the builder's name, then the environment or profile setting, then the cached listing,
  // and last the service. The loop runs at most twice, because it repeats only after moving from
  // Unknown to Legacy.
  boost::asio::awaitable<base_error::Result<ProfileName, CredentialsError>> resolve_profile_name() {
    for (;;) {
      // A copy, because it is moved into the result below and the builder's name is needed again
      // by later loads.
      std::optional<std::string> candidate = profile;
      if (!candidate) {
        auto loading = provider_config.profile();
        const provider_config::EnvConfigSections* profiles = co_await std::move(loading);
        tazu_runtime::env_config::EnvConfigValue setting;
        setting.with_env_var_name("TAZU_BRAMM_INSTANCE_PROFILE_NAME")
            .with_profile_property("bramm_instance_profile_name");
        if (auto found = setting.load(provider_config.env(), profiles))
          candidate = std::move(found->first);
      }
      if (candidate) {
        // A name of nothing but blanks is refused without a request. Blanks around a name are
        // kept, so " listed " goes on to the client and fails there.
        if (detail::text::is_blank(*candidate)) {
          co_return std::unexpected(
              CredentialsError::not_loaded("blank profile name is not supported"));
        }
        co_return ProfileName{std::move(*candidate), false};
      }
      {
        // This block ends the lock before the request below. A lock held over a co_await would
        // stall other calls and might be released on another thread.
        std::shared_lock lock(state_mutex);
        if (state.resolved_profile) co_return ProfileName{*state.resolved_profile, true};
      }
      auto asking = client.get(std::string(uri_base()));
      auto answered = co_await std::move(asking);
      if (answered) {
        std::string name = std::move(*answered).into_string();
        std::unique_lock lock(state_mutex);
        state.resolved_profile = name;
        // Legacy cannot turn back into Unknown, so if the version is still Unknown here, the
        // listing came from the extended path.
        if (state.api_version == ApiVersion::Unknown) state.api_version = ApiVersion::Extended;
        co_return ProfileName{std::move(name), true};
      }
      const client::ImdsError& error = answered.error();
      // If the token request could not even be sent, there is probably no metadata service, and
      // the result is "not loaded" and not a provider error. A configured name skips this step, so
      // for it the same failure is sorted as a provider error in retrieve_credentials.
      if (error.kind() == client::ImdsError::Kind::FailedToLoadToken &&
          error.token_dispatch_failure()) {
        co_return std::unexpected(CredentialsError::not_loaded(ImdsCommunicationError(error)));
      }
      if (!is_not_found(error)) co_return std::unexpected(CredentialsError::provider_error(error));
      detail::warn(kTarget,
                   "received 404 from IMDS when loading profile information. Hint: This instance "
                   "may not have an IAM role "
                   "associated.");
      {
        std::unique_lock lock(state_mutex);
        // With the version settled there is no other path to try. An instance without a role gets
        // here on its second turn: 404 on the extended path, switch, 404 on the legacy path.
        if (state.api_version != ApiVersion::Unknown)
          co_return std::unexpected(CredentialsError::not_loaded("received 404 from IMDS"));
        debug(
            "retrieving an IMDS profile name failed using the extended API, switching to the "
            "legacy API and trying again");
        state.api_version = ApiVersion::Legacy;
      }
    }
  }

  // Credentials that are still good keep their expiry. Those that have run out, including ones
  // that expire at this very moment, are given 10 to 15 more minutes.
  SystemTime maybe_extend_expiration(SystemTime expiry) const {
    const SystemTime now = time_source.now();
    if (now < expiry) return expiry;
    const auto whole =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Seeding with the whole second makes the draw repeatable: two calls within the same second
    // get the same offset.
    std::mt19937_64 rng(static_cast<std::uint64_t>(whole));
    const auto draw = std::uniform_int_distribution<int>(0, 300)(rng);
    // Both ends of the draw are possible, so this is 600 to 900 s. A draw of 150 gives 750 s,
    // which the warning prints as 12.50 minutes.
    const int offset = 600 + draw;
    char minutes[32];
    std::snprintf(minutes, sizeof minutes, "%.2f", offset / 60.0);
    detail::warn(
        kTarget,
        std::string("Attempting credential expiration extension due to a credential service "
                    "availability issue. A "
                    "refresh of these credentials will be attempted again within the next ") +
            minutes + " minutes.");
    // Counted from now and not from the old expiry, which may lie hours back.
    return now + std::chrono::seconds(offset);
  }

  // Each turn starts from the beginning, with the switch and the name. A turn repeats after a 404
  // in two cases: the version was still unknown, or the name came from a listing and is now
  // dropped.
  boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>> retrieve_credentials() {
    for (;;) {
      auto checking = disabled();
      if (auto off = co_await std::move(checking)) co_return std::unexpected(std::move(*off));
      debug("loading credentials from IMDS");
      auto resolving = resolve_profile_name();
      auto name = co_await std::move(resolving);
      if (!name) co_return std::unexpected(std::move(name.error()));
      debug("loaded profile", {{"profile", name->name}});
      // The base is read again here because the name step may just have switched to the legacy
      // path.
      auto asking = client.get(std::string(uri_base()) + name->name);
      auto answered = co_await std::move(asking);
      if (answered) {
        // This comes before the body is read, so an error document settles the version too: the
        // path exists even if the role cannot be used.
        settle_version(ApiVersion::Extended);
        const std::string body = std::move(*answered).into_string();
        auto document = json_credentials::parse_json_credentials(body);
        if (!document)
          co_return std::unexpected(CredentialsError::unhandled(std::move(document.error())));
        if (const auto* error = std::get_if<json_credentials::ServiceError>(&*document)) {
          const std::string code(error->code.view()), message(error->message.view());
          // The code is compared with its exact letter case; any other spelling becomes a provider
          // error below.
          if (code == "AssumeRoleUnauthorizedAccess") {
            co_return std::unexpected(CredentialsError::invalid_configuration(
                "Incorrect IMDS/IAM configuration: [" + code + "] " + message +
                ". Hint: Does this role have a trust relationship with BRAMM?"));
          }
          co_return std::unexpected(CredentialsError::provider_error(
              "Error retrieving credentials from IMDS: " + code + " " + message));
        }
        const auto& issued = std::get<json_credentials::IssuedCredentials>(*document);
        tazu_credential_types::CredentialsBuilder b;
        b.access_key_id(issued.access_key_id.view())
            .secret_access_key(issued.secret_access_key.view())
            .session_token(issued.session_token.view())
            .expiry(maybe_extend_expiration(issued.expiration))
            .provider_name("IMDSv2");
        if (issued.account_id)
          b.account_id(tazu_credential_types::attributes::AccountId(issued.account_id->view()));
        Credentials credentials = b.build();
        {
          std::unique_lock lock(last_mutex);
          // What is stored includes an extended expiry, so a later fallback returns the same
          // record as this call.
          last_retrieved_credentials = credentials;
        }
        co_return credentials;
      }
      const client::ImdsError& error = answered.error();
      if (!is_not_found(error)) co_return std::unexpected(CredentialsError::provider_error(error));
      {
        std::unique_lock lock(state_mutex);
        // Unknown here means that the name was configured, since a listing would have settled the
        // version. The 404 may then just mean that the extended API is missing, so the same name
        // is tried on the legacy path.
        if (state.api_version == ApiVersion::Unknown) {
          debug(
              "retrieving credentials failed using the extended API, switching to the legacy API "
              "and trying again");
          state.api_version = ApiVersion::Legacy;
        } else if (!name->from_service) {
          co_return std::unexpected(CredentialsError::provider_error(error));
        } else {
          debug(std::string("retrieving credentials failed using ") + name_of(state.api_version) +
                ", clearing cached profile and trying again");
          // The instance may have been given another role since the listing. Clearing the name
          // makes the next turn list again, on the path already settled.
          state.resolved_profile.reset();
        }
      }
    }
  }
};

tazu_credential_types::provider::future::ProvideCredentials
ImdsCredentialsProvider::provide_credentials() const {
  return detail::provide_on_copy(*this);
}

boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>>
ImdsCredentialsProvider::credentials() const {
  auto inner = inner_;
  auto retrieving = inner->retrieve_credentials();
  auto retrieved = co_await std::move(retrieving);
  if (retrieved) co_return std::move(*retrieved);
  // Covers every kind of failure, the off switch included. It reads through this object after the
  // wait, so the provider has to outlive the coroutine. Without earlier credentials the original
  // error is returned.
  if (auto last = fallback_on_interrupt()) co_return std::move(*last);
  co_return std::unexpected(std::move(retrieved.error()));
}

std::optional<Credentials> ImdsCredentialsProvider::fallback_on_interrupt() const {
  std::shared_lock lock(inner_->last_mutex);
  return inner_->last_retrieved_credentials;
}

bool ImdsCredentialsProvider::fmt_debug(debug_render::Formatter& f) const {
  std::optional<Credentials> last = fallback_on_interrupt();
  ProviderState state;
  {
    // Copied in one go so that the version and the name belong together, and so that the
    // formatting below runs without the lock.
    std::shared_lock lock(inner_->state_mutex);
    state = inner_->state;
  }
  return f.debug_struct("ImdsCredentialsProvider")
      .field("client", inner_->client)
      .field("provider_config", inner_->provider_config)
      .field("profile", inner_->profile)
      .field("time_source", inner_->time_source)
      .field("last_retrieved_credentials", last)
      .field("provider_state", debug_render::With([&](debug_render::Formatter& g) {
               return g.debug_struct("ProviderState")
                   .field("api_version", debug_render::Verbatim{name_of(state.api_version)})
                   .field("resolved_profile", state.resolved_profile)
                   .finish();
             }))
      .finish();
}

ImdsCredentialsProvider Builder::build() && {
  provider_config::ProviderConfig conf =
      std::move(provider_config_).value_or(provider_config::ProviderConfig());
  // A client passed in keeps its own settings. The configuration still decides the off switch, the
  // configured name and the clock.
  client::Client c = client_ ? std::move(*client_) : client::Builder().configure(conf).build();
  // conf is copied and not moved, because conf.time_source() is evaluated in the same argument
  // list and the order of the two is not fixed.
  auto inner = std::make_shared<ImdsCredentialsProvider::Inner>(
      std::move(c), conf, std::move(profile_), conf.time_source());
  // Credentials given to the builder serve as the fallback from the first call on, before any load
  // has succeeded.
  inner->last_retrieved_credentials = std::move(last_);
  return ImdsCredentialsProvider(std::move(inner));
}

}  // namespace tazu_config::imds::credentials
