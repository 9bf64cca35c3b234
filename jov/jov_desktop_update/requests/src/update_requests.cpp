/*
 * Registers two handlers on the web API's request table that share one set of update services. The
 * check handler awaits a job on the blocking pool and turns its result into a response or a
 * failure text, while the update handler starts its job and answers without awaiting it. The
 * second kind is registered only when the first was accepted. Product code registers with empty
 * services, so `run_check` and `run_driver` fall through to the installer's own functions.
 */
#include "jov_desktop/update_requests.hpp"

#include <utility>

#include "jov_desktop/request.hpp"
#include "jov_desktop/request_table.hpp"
#include "jov_log/log.hpp"
#include "platform_async/blocking_pool.hpp"

namespace jov_desktop::update {

namespace {

namespace asio = boost::asio;
namespace jov = request::jov;
using request::Answer;
using request::ApiContext;
using request::Result;
using Submessage = jov::client_originated_message::Submessage;

constexpr std::string_view kTarget = "jov_desktop::request::update";

// Whether a newer version is offered to this machine now, and which.
Result answer_check(
    const jov_install::Result<std::optional<jov_install::index::UpdatePackage>>& checked) {
  // An error becomes a failure with its text; an empty optional gives `is_update_available` false
  // and leaves the version unset.
  if (!checked) return request::failure(checked.error().display());
  jov::CheckForUpdatesResponse response;
  response.is_update_available = checked->has_value();
  if (*checked) response.version = (*checked)->version.to_string();
  return Answer(Answer::CheckForUpdatesResponse{std::move(response)});
}

}  // namespace

request::Registered register_update_requests_with(request::RequestTable& table,
                                                  UpdateServices services) {
  // Handlers and their jobs each hold this pointer, so an update still running keeps the services
  // alive after the table is gone.
  auto shared = std::make_shared<const UpdateServices>(std::move(services));
  auto check = table.on<Submessage::CheckForUpdatesRequest>(
      kRequestsOwner,
      [shared](ApiContext, const jov::CheckForUpdatesRequest&,
               const request::Request&) -> asio::awaitable<Result> {
        // Network and files: on the blocking pool.
        auto job = platform_async::spawn_blocking([shared] { return run_check(*shared, false); });
        auto joining = job.join();
        auto joined = co_await std::move(joining);
        // Two layers can fail: `joined` when the job itself did not complete, `*joined` when the
        // check ran and reported an error.
        if (!joined) co_return request::failure(joined.error().to_string());
        co_return answer_check(*joined);
      });
  if (!check) return check;
  return table.on<Submessage::UpdateApplicationRequest>(
      kRequestsOwner,
      [shared](ApiContext, const jov::UpdateApplicationRequest& page,
               const request::Request&) -> asio::awaitable<Result> {
        const jov_install::UpdateOptions options{page.ignore_rollout.value_or(false),
                                                 page.interactive.value_or(false),
                                                 page.relaunch_dashboard.value_or(false)};
        // The update runs on by itself: the page hears that it started, nobody waits for its
        // end (a successful one ends the process for the relaunch).
        (void)platform_async::spawn_blocking([shared, options] {
          auto updated = run_driver(*shared, jov_install::OnUpdate{}, options);
          if (!updated)
            JOV_LOG_ERROR(kTarget, "Failed to update",
                          jov_log::field("err", updated.error().display()));
        });
        // No submessage of its own: the page receives a plain Success.
        co_return std::nullopt;
      });
}

request::Registered register_update_requests(request::RequestTable& table) {
  return register_update_requests_with(table, UpdateServices{});
}

}  // namespace jov_desktop::update
