// The terminal-session hook handler: what each hook stores in the registry and posts to the
// loop, in order, with the metrics window on an injected wall clock.
#include <gtest/gtest.h>

#include "jov_desktop/remote_ipc.hpp"
#include "recording_proxy.hpp"

namespace jov_desktop {
namespace {

namespace jov = jov_proto::proto::jov;
namespace local = jov_proto::proto::local;
using jov_remote_ipc::JovtermSession;
using jov_remote_ipc::JovtermState;
using jov_remote_ipc::OffsetDateTime;
using jov_remote_ipc::SessionId;
using remote_ipc::RemoteHook;
using webview::window_id::AUTOCOMPLETE_ID;
using webview::window_id::DASHBOARD_ID;

constexpr std::string_view kShow =
    "WindowEvent { window_id: WindowId(\"autocomplete\"), window_event: Show }";
constexpr std::string_view kHide =
    "WindowEvent { window_id: WindowId(\"autocomplete\"), window_event: Hide }";
constexpr std::string_view kMoveToCaret = "PlatformBoundEvent(EditBufferChanged)";

TEST(CursorConversion, ByteOffsetToUtf16Index) {
  struct Case {
    std::string_view text;
    std::int64_t cursor;
    std::optional<std::int32_t> index;
  } cases[] = {
      {"h\xC3\xA9llo", 3, 2},
      {"h\xC3\xA9llo", 2, std::nullopt},
      {"h\xC3\xA9llo", 6, 5},
      {"h\xC3\xA9llo", 0, 0},
      {"h\xC3\xA9llo", 7, std::nullopt},
      {"h\xC3\xA9llo", -1, std::nullopt},
      {"a\xF0\x9F\x98\x80"
       "b",
       5, 3},
      {"a\xF0\x9F\x98\x80"
       "b",
       1, 1},
      {"a\xF0\x9F\x98\x80"
       "b",
       3, std::nullopt},
      {"a\xF0\x9F\x98\x80"
       "b",
       6, 4},
      {"", 0, 0},
      {"", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remote_ipc::utf16_cursor(c.text, c.cursor), c.index) << c.text << " @" << c.cursor;
  }
}

OffsetDateTime at(std::uint8_t second, std::uint32_t nanosecond, std::int8_t offset_hours = 0) {
  OffsetDateTime t;
  t.year = 2024;
  t.ordinal = 122;
  t.hour = static_cast<std::uint8_t>(13 + offset_hours);
  t.minute = 7;
  t.second = second;
  t.nanosecond = nanosecond;
  t.offset_hours = offset_hours;
  return t;
}

struct Harness {
  testing::RecordingProxy loop;
  std::shared_ptr<webview::notification::WebviewNotificationsState> subscriptions =
      std::make_shared<webview::notification::WebviewNotificationsState>();
  OffsetDateTime now = at(0, 0);
  RemoteHook hook{loop.proxy(), subscriptions, [this] { return now; }};
  JovtermState registry;
  std::vector<platform_async::Receiver<jov_remote_ipc::JovtermCommand>> keep;

  SessionId add_session(bool with_metrics = false) {
    auto [tx, rx] = platform_async::unbounded_channel<jov_remote_ipc::JovtermCommand>();
    keep.push_back(std::move(rx));
    SessionId id = jov_remote_ipc::new_session_id();
    auto session = JovtermSession::create(id, "secret", std::move(tx), std::nullopt,
                                          platform_async::CloseSender());
    if (with_metrics)
      session.current_session_metrics = jov_remote_ipc::SessionMetrics{at(0, 0), at(0, 0), 3, 4};
    registry.insert(std::move(session));
    return id;
  }
  jov_remote_ipc::HookResult edit(const SessionId& id, std::string text, std::int64_t cursor = 0) {
    local::EditBufferHook h;
    h.text = std::move(text);
    h.cursor = cursor;
    h.context = jov_proto::proto::jov_common::ShellContext{};
    h.context->pid = 42;
    return hook.handle_edit_buffer(id, registry, h);
  }
  jov_remote_ipc::SessionMetrics metrics(const SessionId& id) {
    return *registry.with(id, [](JovtermSession& s) { return *s.current_session_metrics; });
  }
};

TEST(EditBufferHook, NotificationThenCaretAndShowOrHideForBlankText) {
  Harness h;
  (void)h.subscriptions->subscribe(AUTOCOMPLETE_ID, 7,
                                   jov::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE);
  (void)h.subscriptions->subscribe(DASHBOARD_ID, 8, jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT);
  SessionId id = h.add_session();
  const std::string sid = jov_remote_ipc::session_id_text(id);

  struct Case {
    std::string text;
    bool shown;
  } cases[] = {{"", false},
               {"   \t", false},
               {"\xC2\xA0\xC2\xA0", false},
               {" a ", true},
               {"\xE3\x80\x80x", true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(h.edit(id, c.text, 1).has_value());
    auto events = h.loop.take_described();
    ASSERT_EQ(events.size(), c.shown ? 3u : 2u) << c.text;
    EXPECT_TRUE(events[0].starts_with(
        "emit autocomplete id=7 Notification { type: Some(EditBufferNotification("
        "EditBufferChangedNotification { session_id: Some(\"" +
        sid + "\")"))
        << events[0];
    if (c.shown) {
      EXPECT_EQ(events[1], kMoveToCaret);
      EXPECT_EQ(events[2], kShow);
    } else {
      EXPECT_EQ(events[1], kHide);
    }
  }
  // The stored buffer and the cursor as the wrapper sent it; the session is the most recent.
  auto stored = h.registry.with(id, [](JovtermSession& s) { return s.edit_buffer; });
  EXPECT_EQ(*stored, (jov_remote_ipc::EditBuffer{"\xE3\x80\x80x", 1}));
  EXPECT_EQ(h.registry.most_recent().has_value(), true);
}

TEST(EditBufferHook, NotificationFieldsAndAnInvalidCursorLeftOut) {
  Harness h;
  (void)h.subscriptions->subscribe(DASHBOARD_ID, 9,
                                   jov::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE);
  SessionId id = h.add_session();
  ASSERT_TRUE(h.edit(id, "h\xC3\xA9llo", 2).has_value());
  auto events = h.loop.take();
  auto& emit = std::get<event::window_event::Emit>(
      std::get<event::WindowEventTo>(events[0].value).window_event.value);
  auto message = testing::decode_payload(emit.payload);
  EXPECT_EQ(message.id, 9);
  auto& n = std::get<jov::notification::Type::EditBufferNotification>(
                std::get<jov::server_originated_message::Submessage::Notification>(
                    message.submessage->value)
                    .value.type->value)
                .value;
  EXPECT_EQ(n.buffer, "h\xC3\xA9llo");
  EXPECT_FALSE(n.cursor.has_value());
  EXPECT_EQ(n.context->pid, 42);
}

TEST(EditBufferHook, MissingOrDeadSessionsAreNotTouchedButWindowsStillHear) {
  Harness h;
  (void)h.subscriptions->subscribe(AUTOCOMPLETE_ID, 1,
                                   jov::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE);
  SessionId dead = h.add_session();
  (void)h.registry.with(dead,
                        [](JovtermSession& s) { s.dead_since = std::chrono::steady_clock::now(); });
  SessionId missing = jov_remote_ipc::new_session_id();
  for (const auto& id : {dead, missing}) {
    ASSERT_TRUE(h.edit(id, "x").has_value());
    EXPECT_EQ(h.loop.take().size(), 3u);
  }
  EXPECT_EQ(h.registry.with(dead, [](JovtermSession& s) { return s.edit_buffer.text; }),
            std::string());
}

TEST(EditBufferHook, MetricsWindowRestartsAfterMoreThanFiveSeconds) {
  Harness h;
  SessionId id = h.add_session(/*with_metrics=*/true);
  SessionId plain = h.add_session();
  struct Step {
    OffsetDateTime now;
    OffsetDateTime start;
    std::int64_t insertions;
  } steps[] = {
      {at(4, 900'000'000), at(0, 0), 3},  // 4.9 s: the same window stretches
      {at(9, 900'000'000), at(0, 0), 3},  // exactly 5 s after the last: still the same
      {at(15, 0, 2), at(15, 0, 2), 0},    // 5.1 s later (in another offset): a new window
      {at(20, 0), at(15, 0, 2), 0},       // the offset does not count, the instant does
  };
  for (const auto& s : steps) {
    h.now = s.now;
    ASSERT_TRUE(h.edit(id, "x").has_value());
    (void)h.edit(plain, "x");
    auto m = h.metrics(id);
    EXPECT_EQ(remote_ipc::unix_nanos(m.end_time), remote_ipc::unix_nanos(s.now));
    EXPECT_EQ(remote_ipc::unix_nanos(m.start_time), remote_ipc::unix_nanos(s.start));
    EXPECT_EQ(m.num_insertions, s.insertions);
    EXPECT_EQ(m.num_popups, s.insertions == 0 ? 0 : 4);
  }
  EXPECT_FALSE(*h.registry.with(
      plain, [](JovtermSession& s) { return s.current_session_metrics.has_value(); }));
}

TEST(EditBufferHook, EndedLoopIsAnErrorAtTheFirstPost) {
  Harness h;
  (void)h.subscriptions->subscribe(AUTOCOMPLETE_ID, 1,
                                   jov::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE);
  SessionId id = h.add_session();
  h.loop.close();
  auto result = h.edit(id, "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "event loop closed");
}

jov_proto::proto::jov_common::ShellContext context_in(std::optional<std::string> directory) {
  jov_proto::proto::jov_common::ShellContext c;
  c.current_working_directory = std::move(directory);
  c.hostname = "host";
  c.pid = 5;
  c.process_name = "zsh";
  return c;
}

TEST(PromptHook, LocationChangeOnlyWhenTheStoredDirectoryDiffers) {
  Harness h;
  (void)h.subscriptions->subscribe(AUTOCOMPLETE_ID, 3, jov::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT);
  (void)h.subscriptions->subscribe(AUTOCOMPLETE_ID, 4,
                                   jov::NOTIFICATION_TYPE_NOTIFY_ON_LOCATION_CHANGE);
  SessionId id = h.add_session();
  struct Step {
    std::optional<std::optional<std::string>> context;  // absent: no context; inner: the directory
    std::vector<std::string> kinds;
  } steps[] = {
      {std::optional<std::string>("/a"), {"id=3"}},          // first prompt: nothing stored yet
      {std::optional<std::string>("/a"), {"id=3"}},          // same folder
      {std::optional<std::string>("/b"), {"id=4", "id=3"}},  // location first, then the prompt
      {std::nullopt, {"id=3"}},                              // no context: the stored one goes
      {std::optional<std::string>(), {"id=3"}},              // nothing stored: no change
      {std::optional<std::string>("/c"), {"id=4", "id=3"}},  // absent then present differ
  };
  int n = 0;
  for (const auto& s : steps) {
    local::PromptHook hook;
    if (s.context) hook.context = context_in(*s.context);
    ASSERT_TRUE(h.hook.handle_prompt(id, h.registry, hook).has_value());
    auto events = h.loop.take_described();
    ASSERT_EQ(events.size(), s.kinds.size()) << "step " << n;
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_TRUE(events[i].starts_with("emit autocomplete " + s.kinds[i] + " "))
          << "step " << n << ": " << events[i];
    }
    ++n;
  }
  EXPECT_FALSE(h.registry.most_recent()->operator->()->id !=
               id);  // inserting made it the most recent
}

TEST(Hooks, WithoutSubscribersOnlyTheWindowHearsAndTheSessionIsStillKept) {
  Harness h;
  SessionId id = h.add_session();
  ASSERT_TRUE(h.edit(id, "ls", 2).has_value());
  EXPECT_EQ(h.loop.take_described(),
            (std::vector<std::string>{std::string(kMoveToCaret), std::string(kShow)}));
  EXPECT_EQ(h.registry.with(id, [](JovtermSession& s) { return s.edit_buffer.text; }),
            std::string("ls"));
  for (const char* directory : {"/a", "/b"}) {
    local::PromptHook hook;
    hook.context = context_in(directory);
    ASSERT_TRUE(h.hook.handle_prompt(id, h.registry, hook).has_value());
    EXPECT_TRUE(h.loop.take().empty()) << directory;
  }
  // The directory was stored all the same: a page that subscribes now hears of the next
  // change, and only of a change.
  (void)h.subscriptions->subscribe(AUTOCOMPLETE_ID, 4,
                                   jov::NOTIFICATION_TYPE_NOTIFY_ON_LOCATION_CHANGE);
  for (const auto& [directory, told] : {std::pair{"/b", 0u}, std::pair{"/c", 1u}}) {
    local::PromptHook hook;
    hook.context = context_in(directory);
    ASSERT_TRUE(h.hook.handle_prompt(id, h.registry, hook).has_value());
    EXPECT_EQ(h.loop.take().size(), told) << directory;
  }
}

TEST(ExecAndKeyHooks, HideBeforeProcessChangeAndFieldsOfEachNotification) {
  Harness h;
  for (auto type : {jov::NOTIFICATION_TYPE_NOTIFY_ON_PROCESS_CHANGED,
                    jov::NOTIFICATION_TYPE_NOTIFY_ON_HISTORY_UPDATED,
                    jov::NOTIFICATION_TYPE_NOTIFY_ON_KEYBINDING_PRESSED}) {
    (void)h.subscriptions->subscribe(AUTOCOMPLETE_ID, type, type);
  }
  SessionId id = h.add_session();
  const std::string sid = jov_remote_ipc::session_id_text(id);

  local::PreExecHook pre;
  pre.context = context_in("/w");
  ASSERT_TRUE(h.hook.handle_pre_exec(id, h.registry, pre).has_value());
  EXPECT_EQ(h.loop.take_described(),
            (std::vector<std::string>{
                std::string(kHide),
                "emit autocomplete id=5 Notification { type: Some(ProcessChangeNotification("
                "ProcessChangedNotification { session_id: Some(\"" +
                    sid +
                    "\"), new_process: Some(Process { pid: Some(5), executable: Some(\"zsh\"), "
                    "directory: Some(\"/w\"), env: [] }) })) }"}));

  local::PostExecHook post;
  post.context = context_in("/w");
  post.command = "ls";
  post.exit_code = 2;
  ASSERT_TRUE(h.hook.handle_post_exec(id, h.registry, post).has_value());
  EXPECT_EQ(h.loop.take_described(),
            (std::vector<std::string>{
                "emit autocomplete id=8 Notification { type: Some(HistoryUpdatedNotification("
                "HistoryUpdatedNotification { command: Some(\"ls\"), process_name: Some(\"zsh\"), "
                "current_working_directory: Some(\"/w\"), session_id: Some(\"" +
                sid + "\"), hostname: Some(\"host\"), exit_code: Some(2) })) }"}));

  local::InterceptedKeyHook key;
  key.key = "k";
  key.action = "accept";
  ASSERT_TRUE(h.hook.handle_intercepted_key(key).has_value());
  auto events = h.loop.take_described();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0],
            "emit autocomplete id=6 Notification { type: Some(KeybindingPressedNotification("
            "KeybindingPressedNotification { keypress: None, action: Some(\"accept\"), context: "
            "None })) }");

  h.loop.close();
  EXPECT_FALSE(h.hook.handle_pre_exec(id, h.registry, pre).has_value());
  EXPECT_FALSE(h.hook.handle_post_exec(id, h.registry, post).has_value());
  EXPECT_TRUE(
      h.hook.handle_prompt(id, h.registry, local::PromptHook{}).has_value());  // only logged
}

}  // namespace
}  // namespace jov_desktop
