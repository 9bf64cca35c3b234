// The windows' notification subscriptions: the subscribe rules with their reply texts, the
// JSON dump, and the broadcast with each window's own message id.
#include "jov_desktop/webview/notification.hpp"

#include <gtest/gtest.h>

#include "recording_proxy.hpp"

namespace jov_desktop {
namespace {

namespace jov = jov_proto::proto::jov;
using Submessage = jov::server_originated_message::Submessage;
using webview::notification::WebviewNotificationsState;
using webview::window_id::AUTOCOMPLETE_ID;
using webview::window_id::DASHBOARD_ID;

std::string reply_text(const Submessage& reply) {
  if (const auto* s = std::get_if<Submessage::Success>(&reply.value))
    return s->value ? "success" : "success false";
  if (const auto* e = std::get_if<Submessage::Error>(&reply.value)) return "error: " + e->value;
  return "other";
}

jov::Notification prompt_notification(std::string session) {
  jov::ShellPromptReturnedNotification n;
  n.session_id = std::move(session);
  jov::Notification notification;
  notification.type =
      jov::notification::Type(jov::notification::Type::ShellPromptReturnedNotification{n});
  return notification;
}

TEST(NotificationSubscriptions, RulesRepliesAndDump) {
  WebviewNotificationsState state;
  struct Step {
    bool subscribe;
    const webview::window_id::WindowId& window;
    std::int32_t type;
    std::int64_t id;
    std::string reply;
    std::string dump_after;
  } steps[] = {
      {true, DASHBOARD_ID, jov::NOTIFICATION_TYPE_ALL, 1,
       "error: Cannot subscribe to All notification type", "{}"},
      {false, DASHBOARD_ID, jov::NOTIFICATION_TYPE_NOTIFY_ON_EVENT, 0,
       "error: Not subscribed notification type NotifyOnEvent", "{}"},
      {false, DASHBOARD_ID, jov::NOTIFICATION_TYPE_ALL, 0, "success", "{}"},
      {true, AUTOCOMPLETE_ID, jov::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 7, "success",
       "{\n  \"autocomplete\": {\n    \"editbuffer_change\": 7\n  }\n}"},
      {true, AUTOCOMPLETE_ID, jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 8, "success",
       "{\n  \"autocomplete\": {\n    \"editbuffer_change\": 7,\n    \"prompt\": 8\n  }\n}"},
      {true, AUTOCOMPLETE_ID, jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 9,
       "error: Already subscribed to notification type NotifyOnPrompt",
       "{\n  \"autocomplete\": {\n    \"editbuffer_change\": 7,\n    \"prompt\": 8\n  }\n}"},
      {false, AUTOCOMPLETE_ID, jov::NOTIFICATION_TYPE_NOTIFY_ON_SETTINGS_CHANGE, 0,
       "error: Not subscribed notification type NotifyOnSettingsChange",
       "{\n  \"autocomplete\": {\n    \"editbuffer_change\": 7,\n    \"prompt\": 8\n  }\n}"},
      {false, AUTOCOMPLETE_ID, jov::NOTIFICATION_TYPE_ALL, 0, "success",
       "{\n  \"autocomplete\": {}\n}"},
      {false, AUTOCOMPLETE_ID, jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 0,
       "error: Not subscribed notification type NotifyOnPrompt", "{\n  \"autocomplete\": {}\n}"},
      {true, AUTOCOMPLETE_ID, jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 10, "success",
       "{\n  \"autocomplete\": {\n    \"prompt\": 10\n  }\n}"},
  };
  int n = 0;
  for (const auto& s : steps) {
    auto reply = s.subscribe ? request::notifications::subscribe(s.window, s.id, s.type, state)
                             : request::notifications::unsubscribe(s.window, s.type, state);
    EXPECT_EQ(reply_text(reply), s.reply) << "step " << n;
    EXPECT_EQ(state.to_json(), s.dump_after) << "step " << n;
    ++n;
  }
  EXPECT_EQ(state.window(AUTOCOMPLETE_ID)->debug_string(),
            "WebviewNotificationWindowState({NotifyOnPrompt: 10})");
}

TEST(NotificationBroadcast, EachSubscribedWindowGetsItsOwnIdAndOthersNothing) {
  WebviewNotificationsState state;
  testing::RecordingProxy loop;
  (void)state.subscribe(AUTOCOMPLETE_ID, 3, jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT);
  (void)state.subscribe(DASHBOARD_ID, 40, jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT);

  ASSERT_TRUE(state.broadcast_notification_all(jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT,
                                               prompt_notification("s"), loop.proxy()));
  auto events = loop.take_described();
  std::sort(events.begin(), events.end());  // no defined order between windows
  EXPECT_EQ(events,
            (std::vector<std::string>{
                "emit autocomplete id=3 Notification { type: Some(ShellPromptReturnedNotification("
                "ShellPromptReturnedNotification { session_id: Some(\"s\"), shell: None })) }",
                "emit dashboard id=40 Notification { type: Some(ShellPromptReturnedNotification("
                "ShellPromptReturnedNotification { session_id: Some(\"s\"), shell: None })) }"}));

  EXPECT_TRUE(state.any_subscribed(jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT));
  EXPECT_FALSE(state.any_subscribed(jov::NOTIFICATION_TYPE_NOTIFY_ON_LOCATION_CHANGE));

  // Nobody subscribed to the type: nothing posted, still a success.
  ASSERT_TRUE(state.broadcast_notification_all(jov::NOTIFICATION_TYPE_NOTIFY_ON_LOCATION_CHANGE,
                                               prompt_notification("s"), loop.proxy()));
  EXPECT_TRUE(loop.take().empty());

  // Unsubscribed windows are not reached; a new subscription carries its new id.
  (void)state.unsubscribe(DASHBOARD_ID, jov::NOTIFICATION_TYPE_ALL);
  (void)state.unsubscribe(AUTOCOMPLETE_ID, jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT);
  EXPECT_FALSE(state.any_subscribed(jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT));
  (void)state.subscribe(AUTOCOMPLETE_ID, 5, jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT);
  EXPECT_TRUE(state.any_subscribed(jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT));
  ASSERT_TRUE(state.broadcast_notification_all(jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT,
                                               prompt_notification("t"), loop.proxy()));
  auto after = loop.take_described();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].starts_with("emit autocomplete id=5 ")) << after[0];
}

TEST(NotificationBroadcast, EndedLoopIsAnErrorAndStopsTheWalk) {
  WebviewNotificationsState state;
  testing::RecordingProxy loop;
  (void)state.subscribe(AUTOCOMPLETE_ID, 1, jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT);
  (void)state.subscribe(DASHBOARD_ID, 2, jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT);
  loop.close();
  std::size_t visited = 0;
  EXPECT_FALSE(state.for_each_subscribed(jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT,
                                         [&](const auto&, std::int64_t) {
                                           ++visited;
                                           return false;
                                         }));
  EXPECT_EQ(visited, 1u);
  auto result = state.broadcast_notification_all(jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT,
                                                 prompt_notification("s"), loop.proxy());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "event loop closed");
}

}  // namespace
}  // namespace jov_desktop
