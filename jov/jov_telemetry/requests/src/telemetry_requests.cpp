#include "jov_desktop/request.hpp"
#include "jov_desktop/request_table.hpp"
#include "jov_log/log.hpp"
#include "jov_telemetry/requests.hpp"

namespace jov_telemetry::requests {

namespace {

namespace request = jov_desktop::request;
using Submessage = request::jov::client_originated_message::Submessage;

constexpr std::string_view kTarget = "jov_desktop::request::telemetry";

boost::asio::awaitable<request::Result> track(request::ApiContext,
                                              const request::jov::TelemetryTrackRequest& payload,
                                              const request::Request&) {
  JOV_LOG_DEBUG(kTarget, "Page telemetry track",
                jov_log::field("event", payload.event.value_or("")));
  co_return request::Result(std::nullopt);
}

boost::asio::awaitable<request::Result> page(request::ApiContext,
                                             const request::jov::TelemetryPageRequest& payload,
                                             const request::Request&) {
  JOV_LOG_DEBUG(kTarget, "Page telemetry page",
                jov_log::field("category", payload.category.value_or("")),
                jov_log::field("name", payload.name.value_or("")));
  co_return request::Result(std::nullopt);
}

}  // namespace

request::Registered register_telemetry_requests(request::RequestTable& table) {
  if (auto added = table.on<Submessage::TelemetryTrackRequest>(kOwner, &track); !added)
    return added;
  return table.on<Submessage::TelemetryPageRequest>(kOwner, &page);
}

}  // namespace jov_telemetry::requests
