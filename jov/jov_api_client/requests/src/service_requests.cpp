#include "base_json/nlohmann.hpp"
#include "debug_render/debug_render.hpp"
#include "jov_api_client/clients/client.hpp"
#include "jov_api_client/profile.hpp"
#include "jov_api_client/requests.hpp"
#include "jov_auth/sign_in.hpp"
#include "jov_desktop/request.hpp"
#include "jov_desktop/request_table.hpp"
#include "jov_log/log.hpp"
#include "jov_os_shim/error.hpp"
#include "jov_settings/state.hpp"
#include "jov_telemetry/telemetry.hpp"
#include "platform_async/blocking_pool.hpp"

namespace jov_api_client::requests {

namespace {

namespace asio = boost::asio;
namespace request = jov_desktop::request;
namespace jov = request::jov;
using request::Answer;
using request::ApiContext;
using request::failure;
using request::Result;
using Submessage = jov::client_originated_message::Submessage;

constexpr std::string_view kTarget = "jov_desktop::request::service";
// The stored-profile record the facade and the endpoint choice read.
constexpr std::string_view kProfileKey = "api.lanternscribe.profile";

// A facade failure: logged with its debug form, answered with its display.
Result facade_failed(std::string_view what, const error::Error& error) {
  const auto& object = static_cast<const tazu_vorlin_types::error::ErrorObject&>(error);
  JOV_LOG_ERROR(kTarget, std::string(what), jov_log::Field{"err", debug_render::to_debug(object)});
  return failure(error.to_string());
}

asio::awaitable<Result> list_customizations() {
  auto making = Client::make();
  auto client = co_await std::move(making);
  if (!client) co_return facade_failed("Failed to make the service client", client.error());
  auto listing = client->list_customizations();
  auto listed = co_await std::move(listing);
  if (!listed) co_return facade_failed("Failed to list customizations", listed.error());
  jov::LanternscribeListCustomizationResponse response;
  for (auto& c : *listed) {
    response.customizations.push_back(
        {std::move(c.ressik), std::move(c.name), std::move(c.description)});
  }
  co_return Answer(Answer::LanternscribeListCustomizationResponse{std::move(response)});
}

asio::awaitable<Result> list_profiles(std::vector<endpoints::Endpoint> endpoints) {
  // Never fails: an endpoint that does not answer is logged and left out.
  auto listing = profile::list_available_profiles_from(std::move(endpoints));
  auto listed = co_await std::move(listing);
  jov::ListAvailableProfilesResponse response;
  for (auto& p : listed)
    response.profiles.push_back({std::move(p.ressik), std::move(p.profile_name)});
  co_return Answer(Answer::ListAvailableProfilesResponse{std::move(response)});
}

asio::awaitable<Result> store_profile(jov::Profile profile);

// The region the signed-in user's token was issued in; none without a token.
asio::awaitable<std::optional<std::string>> sso_region(const ApiContext& context) {
  if (!context.sign_in) co_return std::nullopt;
  auto loading = context.sign_in->keystone_id_token();
  auto token = co_await std::move(loading);
  if (!token || !*token) co_return std::nullopt;
  co_return (**token).region;
}

// The chosen profile becomes the stored-profile record; the next facade uses it. The choice
// is reported ("didSelectProfile": the user's, with the profile's region and whether it was
// stored).
asio::awaitable<Result> set_profile(ApiContext context, jov::SetProfileRequest request) {
  if (!request.profile) co_return failure("Profile was not provided.");
  const std::string region = endpoints::region_of(request.profile->ressik);
  auto storing = store_profile(std::move(*request.profile));
  Result stored = co_await std::move(storing);
  auto finding = sso_region(context);
  std::optional<std::string> sso = co_await std::move(finding);
  const auto result = stored ? jov_telemetry_core::TelemetryResult::Succeeded
                             : jov_telemetry_core::TelemetryResult::Failed;
  if (context.telemetry) {
    auto reporting = jov_telemetry::send_did_select_profile(
        context.telemetry, jov_telemetry_core::YelmProfileSwitchIntent::User, region, result,
        std::move(sso), std::nullopt);
    co_await std::move(reporting);
  }
  co_return stored;
}

// Writes the stored-profile record: no answer, or the failure.
asio::awaitable<Result> store_profile(jov::Profile profile) {
  nlohmann::json record = {{"ressik", std::move(profile.ressik)},
                           {"profile_name", std::move(profile.profile_name)}};
  // The local state is a database: written on the blocking pool.
  auto job = platform_async::spawn_blocking([record = std::move(record)]() -> Result {
    if (auto stored = jov_settings::state::set_value(kProfileKey, record); !stored) {
      return failure(jov_os_shim::error_chain(stored.error()));
    }
    return std::nullopt;
  });
  auto joining = job.join();
  auto joined = co_await std::move(joining);
  if (!joined) co_return failure(joined.error().to_string());
  co_return std::move(*joined);
}

}  // namespace

request::Registered register_service_requests_with(
    request::RequestTable& table, std::vector<endpoints::Endpoint> profile_endpoints) {
  using S = Submessage;
  const request::Registered added[] = {
      table.on<S::LanternscribeListCustomizationRequest>(
          kOwner,
          [](ApiContext, const auto&, const request::Request&) { return list_customizations(); }),
      table.on<S::ListAvailableProfilesRequest>(
          kOwner, [profile_endpoints = std::move(profile_endpoints)](
                      ApiContext, const auto&,
                      const request::Request&) { return list_profiles(profile_endpoints); }),
      table.on<S::SetProfileRequest>(
          kOwner, [](ApiContext context, const jov::SetProfileRequest& payload,
                     const request::Request&) { return set_profile(std::move(context), payload); }),
  };
  for (const auto& a : added) {
    if (!a) return a;
  }
  return {};
}

request::Registered register_service_requests(request::RequestTable& table) {
  return register_service_requests_with(table, endpoints::prod_endpoints());
}

}  // namespace jov_api_client::requests
