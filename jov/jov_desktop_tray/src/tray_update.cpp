// The menu's update check: the question for AppImage installations, the update in the
// background and the dialogs that tell the user the outcome.
#include <fmt/format.h>

#include <utility>

#include "jov_desktop/tray.hpp"
#include "jov_install/release.hpp"
#include "jov_log/log.hpp"
#include "jov_util/manifest.hpp"
#include "platform_async/blocking_pool.hpp"
#include "platform_async/mpsc.hpp"

namespace jov_desktop::tray {

namespace {

constexpr std::string_view kTrayUpdateTarget = "jov_desktop::tray";
using CheckResult = jov_install::Result<std::optional<jov_install::index::UpdatePackage>>;

// An informational dialog of no window; false when the UI loop has ended.
bool post_dialog(const EventLoopProxy& proxy, std::string title, std::string body,
                 std::optional<event::DialogButtons> buttons = std::nullopt,
                 std::optional<platform_async::Sender<event::DialogAnswer>> answer = std::nullopt) {
  event::Event e{event::ShowMessageNotification{std::move(title), std::move(body), std::nullopt,
                                                buttons, std::move(answer)}};
  return proxy.send_event(std::move(e)).has_value();
}

std::string up_to_date_title() { return fmt::format("{} is already up to date", kDisplayName); }
std::string up_to_date_body() { return fmt::format("Version {}", kVersion); }
std::string new_version_title() {
  return fmt::format("A new version of {} is available", kDisplayName);
}

// `true` asks for the check with the rollout ignored. The check blocks, so it runs on the blocking
// pool while this coroutine is suspended.
boost::asio::awaitable<CheckResult> run_check(const TrayUpdateServices& services) {
  // The job gets its own copy of `services.check`, so it does not depend on the referenced
  // `services` staying alive.
  auto job = platform_async::spawn_blocking([check = services.check]() -> CheckResult {
    return check ? check(true) : jov_install::check_for_updates(true);
  });
  auto joined = co_await job.join();
  // There are two levels of failure: `joined` is an error when the job itself did not end
  // normally, and the value inside it is the check's own result. The first is turned into an
  // update error, so the caller has a single error path.
  if (!joined)
    co_return std::unexpected(jov_install::Error::update_failed(joined.error().to_string()));
  co_return std::move(*joined);
}

jov_util::Result<std::optional<std::string>> read_bundle_metadata(
    const TrayUpdateServices& services, const jov_os_shim::Context& ctx) {
  if (services.bundle_metadata) return services.bundle_metadata(ctx);
  return jov_util::manifest::bundle_metadata_json(ctx);
}

// Whether the installation is an AppImage, as its bundle metadata says.
bool packaged_as_app_image(const TrayUpdateServices& services, const jov_os_shim::Context& ctx) {
  // Unreadable, absent, malformed or `null` metadata gives false, which leads to the plain notice
  // instead of the offer to update.
  auto text = read_bundle_metadata(services, ctx);
  if (!text) {
    JOV_LOG_ERROR(kTrayUpdateTarget, "Failed to get bundle metadata",
                  jov_log::Field{"err", text.error().debug()});
    return false;
  }
  // Absent metadata is an ordinary outcome, so unlike a read or parse error it is not logged.
  if (!*text) return false;
  auto metadata = jov_util::manifest::parse_bundle_metadata(**text);
  if (!metadata) {
    JOV_LOG_ERROR(kTrayUpdateTarget, "Failed to get bundle metadata",
                  jov_log::Field{"err", metadata.error().debug()});
    return false;
  }
  // A successful parse may still hold nothing, as for the text `null`; the left operand then keeps
  // the dereference from running.
  return *metadata &&
         (*metadata)->packaged_as.kind() == jov_util::manifest::FileType::Kind::AppImage;
}

std::string_view answer_debug(event::DialogAnswer answer) {
  switch (answer) {
    case event::DialogAnswer::Ok:
      return "Ok";
    case event::DialogAnswer::Cancel:
      return "Cancel";
    case event::DialogAnswer::Yes:
      return "Yes";
    case event::DialogAnswer::No:
      return "No";
    case event::DialogAnswer::Closed:
      return "Closed";
  }
  // Reached only for a value outside the enumerators, as each of them returns from the switch.
  return "Closed";
}

}  // namespace

boost::asio::awaitable<bool> should_continue_with_update(const jov_os_shim::Context& ctx,
                                                         const EventLoopProxy& proxy,
                                                         const TrayUpdateServices& services) {
  const std::string variant = services.variant
                                  ? *services.variant
                                  : std::string(jov_util::manifest::manifest().variant.text());
  // Only the "full" variant on Linux goes through the check and the question. On macOS, or on
  // Linux with the variant "minimal", the answer is true at once and the driver finds out whether
  // there is anything to install.
  if (ctx.platform().os() != jov_os_shim::platform::Os::Linux || variant != "full") co_return true;

  auto checked = co_await run_check(services);
  if (!checked) {
    post_dialog(proxy, "An error occurred while checking for updates", checked.error().display());
    co_return false;
  }
  if (!*checked) {
    post_dialog(proxy, up_to_date_title(), up_to_date_body());
    co_return false;
  }
  const std::string version = (*checked)->version.to_string();

  // Other packagings are only told of the version: with 1.13.0 offered to 1.12.7 the dialog has
  // two lines and no buttons, and the run ends.
  if (!packaged_as_app_image(services, ctx)) {
    post_dialog(proxy, new_version_title(),
                fmt::format("New Version: {}\nCurrent Version: {}", version, kVersion));
    co_return false;
  }

  // The sender moves into the dialog event and none is kept here. This lets `recv` come back empty
  // when the dialog goes away unanswered; a sender left in this coroutine would keep it waiting.
  auto [tx, rx] = platform_async::unbounded_channel<event::DialogAnswer>();
  if (!post_dialog(
          proxy, new_version_title(),
          fmt::format("New Version: {}\nCurrent Version: {}\nWould you like to update now?",
                      version, kVersion),
          event::DialogButtons::YesNo, std::move(tx))) {
    co_return false;
  }
  auto answer = co_await rx.recv();
  if (!answer) {
    JOV_LOG_DEBUG(kTrayUpdateTarget, "No result from the dialog received");
    co_return false;
  }
  if (*answer == event::DialogAnswer::Yes) co_return true;
  if (*answer == event::DialogAnswer::No) {
    JOV_LOG_DEBUG(kTrayUpdateTarget, "User declined to update, returning");
    co_return false;
  }
  // Ok, Cancel and Closed arrive here. They count as a refusal, but are logged as a warning
  // because a Yes/No dialog should not give them.
  JOV_LOG_WARN(kTrayUpdateTarget, "Unexpected result from the dialog",
               jov_log::Field{"res", std::string(answer_debug(*answer))});
  co_return false;
}

// The parameters are taken by value so that they live in the coroutine's frame across its
// suspensions. The driver job refers to `services` there, so a reference parameter would tie the
// job to the caller's object.
boost::asio::awaitable<void> tray_update(EventLoopProxy proxy, jov_os_shim::Context ctx,
                                         TrayUpdateServices services) {
  auto go_on = co_await should_continue_with_update(ctx, proxy, services);
  if (!go_on) co_return;

  // The update's reports are not shown: the receiver is dropped once the user is told.
  jov_install::OnUpdate on_update = [proxy](jov_install::StatusReceiver statuses) {
    // Shown when the driver calls back, not when the user says Yes, so a run that finds nothing to
    // install never claims to be updating.
    post_dialog(proxy, fmt::format("{} is updating in the background", kDisplayName),
                fmt::format("You can continue to use {} while it updates", kDisplayName));
    { auto dropped = std::move(statuses); }
  };
  // Sets ignore_rollout, interactive and relaunch_dashboard. Ignoring the rollout matches the
  // check before the question, so both look for a version under the same rule.
  const jov_install::UpdateOptions options{true, true, true};
  // `mutable` lets the body move `on_update` out of the closure, which makes the job good for one
  // run.
  auto job = platform_async::spawn_blocking([&services, ctx, on_update = std::move(on_update),
                                             options]() mutable -> jov_install::Result<bool> {
    if (services.update) return services.update(ctx, std::move(on_update), options);
    return jov_install::update(ctx, std::move(on_update), options);
  });
  auto joined = co_await job.join();
  if (!joined) {
    post_dialog(proxy, fmt::format("Error Updating {}", kDisplayName), joined.error().to_string());
    co_return;
  }
  if (!*joined) {
    post_dialog(proxy, fmt::format("Error Updating {}", kDisplayName), joined->error().display());
    co_return;
  }
  // False means that the driver found nothing newer. On true nothing is posted here, as the notice
  // comes from `on_update`.
  if (!**joined) post_dialog(proxy, up_to_date_title(), up_to_date_body());
}

}  // namespace jov_desktop::tray
