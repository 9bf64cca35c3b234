#pragma once

// The service facade: one value through which the product lists the user's service
// profiles and customizations and sends service telemetry events. Outside the browser-shell
// environment it holds the completion client (the sign-in's bearer token); inside it, the
// customization client (Signature Version 4, the standard credential sources). Every
// request carries the opt-out header and the product's user agent and is bounded by the
// "api.timeout" setting. A facade is made for one use: settings, the selected profile and
// the sign-in apply to the next one.

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "jov_api_client/customization.hpp"
#include "jov_api_client/endpoints.hpp"
#include "jov_api_client/error.hpp"
#include "jov_api_client/profile.hpp"
#include "olvex_lanternscribe_client/client.hpp"
#include "olvex_tessivar_client/client.hpp"

namespace jov_api_client::clients::client {

namespace inner {
struct Lanternscribe {
  olvex_lanternscribe_client::Client client;
};
struct Tessivar {
  olvex_tessivar_client::Client client;
};
using Inner = std::variant<Lanternscribe, Tessivar>;
}  // namespace inner

class Client {
 public:
  // The client the environment calls for; fails in the browser-shell environment when no
  // credentials can be found, and with `Construction` when a generated client refuses its
  // configuration.
  static boost::asio::awaitable<base_error::Result<Client, error::Error>> make();
  // The completion client for the endpoint, with the stored profile's resource name.
  static boost::asio::awaitable<base_error::Result<Client, error::Error>> new_lanternscribe_client(
      const endpoints::Endpoint& endpoint);
  // The customization client for the endpoint, with the credentials chain (the
  // browser-shell road).
  static boost::asio::awaitable<base_error::Result<Client, error::Error>> new_tessivar_client(
      const endpoints::Endpoint& endpoint);

  boost::asio::awaitable<base_error::Result<std::vector<profile::Profile>, error::Error>>
  list_available_profiles() const;
  boost::asio::awaitable<
      base_error::Result<std::vector<customization::Customization>, error::Error>>
  list_customizations() const;
  // Success whatever the service answers; the customization client answers UnsupportedTessivar.
  boost::asio::awaitable<base_error::Result<void, error::Error>> send_telemetry_event(
      olvex_lanternscribe_client::types::TelemetryEvent event,
      olvex_lanternscribe_client::types::UserContext user_context,
      olvex_lanternscribe_client::types::OptOutPreference opt_out) const;

  const inner::Inner& inner() const { return inner_; }
  const std::optional<std::string>& profile_ressik() const { return profile_ressik_; }

 private:
  Client(inner::Inner inner, std::optional<std::string> profile_ressik)
      : inner_(std::move(inner)), profile_ressik_(std::move(profile_ressik)) {}
  inner::Inner inner_;
  std::optional<std::string> profile_ressik_;
};

// The stored profile's resource name ("api.lanternscribe.profile" member "ressik"), with
// the error events of a malformed record.
std::optional<std::string> stored_profile_ressik();

}  // namespace jov_api_client::clients::client

namespace jov_api_client {
using clients::client::Client;
}  // namespace jov_api_client
