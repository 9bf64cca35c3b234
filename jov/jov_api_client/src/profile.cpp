/*
 * Gathers the user's profiles from several endpoints, one after the other, into one list in
 * endpoint order. An endpoint that fails is logged and skipped, so callers get a plain list and
 * cannot tell a failure from an empty answer.
 */
#include "jov_api_client/profile.hpp"

#include <base_error/result.hpp>

#include "jov_api_client/clients/client.hpp"
#include "jov_log/log.hpp"

namespace jov_api_client::profile {

namespace {

boost::asio::awaitable<base_error::Result<std::vector<Profile>, error::Error>> list_from(
    const endpoints::Endpoint& endpoint) {
  auto making = Client::new_lanternscribe_client(endpoint);
  auto client = co_await std::move(making);
  // A client that cannot be built is reported like a failed listing, so the caller handles both in
  // one place.
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto listing = client->list_available_profiles();
  auto listed = co_await std::move(listing);
  co_return listed;
}

}  // namespace

boost::asio::awaitable<std::vector<Profile>> list_available_profiles_from(
    std::vector<endpoints::Endpoint> endpoints) {
  std::vector<Profile> out;
  for (const endpoints::Endpoint& endpoint : endpoints) {
    auto listing = list_from(endpoint);
    auto listed = co_await std::move(listing);
    if (!listed) {
      JOV_LOG_ERROR(
          "jov_api_client::profile",
          "Failed to list profiles from endpoint " + debug_render::to_debug(endpoint) + ": " +
              debug_render::to_debug(
                  static_cast<const tazu_vorlin_types::error::ErrorObject&>(listed.error())));
      // Going on here keeps the profiles of the other endpoints when one region refuses.
      continue;
    }
    for (auto& p : *listed) out.push_back(std::move(p));
  }
  co_return out;
}

boost::asio::awaitable<std::vector<Profile>> list_available_profiles() {
  auto listing = list_available_profiles_from(endpoints::prod_endpoints());
  auto listed = co_await std::move(listing);
  co_return listed;
}

}  // namespace jov_api_client::profile
