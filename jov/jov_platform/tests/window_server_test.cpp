/*
 * Runs a WindowServer against fake accessibility and workspace layers and checks the events it
 * sends, the applications it tracks and what it logs. A test seeds the fakes in a Fixture, calls
 * start(), posts accessibility notifications or emits workspace events, then drains the channel
 * with sent(). Delayed focus checks wait in the fake workspace until run_later_tasks(), so timing
 * is under the test's control. The move_pending flag is shared with the server: a test clears it
 * to play the receiver that has taken a move or resize up.
 */
#include "jov_platform/window_server.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "jov_log/testing.hpp"
#include "platform_accessibility/fake.hpp"
#include "platform_workspace/fake.hpp"

namespace jov_platform {
namespace {

namespace ax = platform_accessibility;
namespace ws = platform_workspace;
namespace wse = window_server_event;

// Keeps its own references to both fakes, so a test can go on changing what they answer after the
// server has been started on them.
struct Fixture {
  std::shared_ptr<ax::fake::FakeSystem> system = std::make_shared<ax::fake::FakeSystem>();
  std::shared_ptr<ws::fake::FakeWorkspace> workspace = std::make_shared<ws::fake::FakeWorkspace>();
  std::pair<platform_async::Sender<WindowServerEvent>, platform_async::Receiver<WindowServerEvent>>
      channel = platform_async::unbounded_channel<WindowServerEvent>();
  // Starts false, meaning no change is outstanding, so the first move or resize is sent.
  std::shared_ptr<std::atomic<bool>> move_pending = std::make_shared<std::atomic<bool>>(false);

  // Applications that should be tracked from the beginning, and failures that should hit their
  // registration, must be set on the fakes before this call: tracked() is already filled when it
  // returns.
  std::unique_ptr<WindowServer> start() {
    return std::make_unique<WindowServer>(Services{system, workspace}, channel.first, move_pending);
  }
  // What the observer sent so far, by variant name.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    // Empties the queue, so a second call returns just what was sent after the first.
    while (auto e = channel.second.try_recv()) {
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, wse::FocusChanged>) {
              // The number is shown only if the event has both a window and a number; "-" covers
              // an event without a window as well as a window without a number.
              out.push_back("FocusChanged " + v.app.bundle_id + " " +
                            (v.window && v.window_number ? std::to_string(*v.window_number) : "-"));
            } else if constexpr (std::is_same_v<T, wse::WindowDestroyed>) {
              out.push_back("WindowDestroyed " + v.app.bundle_id);
            } else if constexpr (std::is_same_v<T, wse::ActiveSpaceChanged>) {
              out.push_back(std::string("ActiveSpaceChanged ") +
                            (v.is_fullscreen ? "true" : "false"));
            } else {
              // Catches every remaining alternative, so a new event type would show up under this
              // name until it gets its own branch.
              out.push_back("WindowMovedOrResized");
            }
          },
          *e);
    }
    return out;
  }
};

// The pids 100 and 200 are the keys by which the tests reach the fake's nodes, observers and posts
// for these two applications.
const ws::Application kTerminal{"org.gnome.Terminal", 100, "Terminal"};
const ws::Application kEditor{"code", 200, "Code"};

TEST(WindowServer, AFailedSendIsLoggedWithTheNotificationsOwnText) {
  Fixture f;
  f.workspace->set_applications({kTerminal});
  auto server = f.start();
  // Created after start(), so startup messages are not in it. The block below then destroys the
  // receiver, which makes the next send fail.
  jov_log::testing::Capture capture;
  { auto gone = std::move(f.channel.second); }
  namespace we = ws::workspace_event;
  f.workspace->emit(we::ActiveWorkspaceChanged{false});
  EXPECT_TRUE(capture.contains(jov_log::Level::Warn,
                               "Error sending active space changed notif: SendError { .. }"));
  // The failure must be reported under the event that was being sent, not under the focus event's
  // text.
  EXPECT_FALSE(capture.contains("Error sending focus changed event"));
}

TEST(WindowServer, TracksRunningApplicationsOnceEachWithEveryNotification) {
  Fixture f;
  f.workspace->set_frontmost(kTerminal);
  // Of these five only the first two may be tracked: the others have an empty id, an ignored id
  // and this process's own pid.
  f.workspace->set_applications({kTerminal,
                                 kEditor,
                                 {"", 300, "no key"},
                                 {"WebKitWebProcess", 301, ""},
                                 {"anything", static_cast<std::int32_t>(getpid()), "ourselves"}});
  // Set before start(), because the attribute is written while the editor is being registered.
  f.system->app_node(200)->set_write_result("AXManualAccessibility", ax::ax_error::kSuccess);
  jov_log::testing::Capture capture;
  auto server = f.start();
  // The expected order has "code" first although the terminal was registered before it.
  EXPECT_EQ(server->tracked(),
            (std::vector<ApplicationSpecifier>{{"code", 200}, {"org.gnome.Terminal", 100}}));
  // The frontmost application comes twice: the second registration replaces the first.
  EXPECT_EQ(capture.find("app org.gnome.Terminal is already registered").size(), 1u);
  // The terminal counts once, though it is registered both as the frontmost application and from
  // the list.
  EXPECT_TRUE(capture.contains(jov_log::Level::Info, "Tracking 2 applications"));
  EXPECT_TRUE(capture.contains("Ignoring empty bundle id"));
  EXPECT_TRUE(capture.contains("Ignoring bundle id \"WebKitWebProcess\""));
  // Replacing a registration must also release the old observer; otherwise each notification would
  // arrive twice.
  EXPECT_EQ(f.system->live_observers(100), 1);
  auto registrations = f.system->registrations();
  // Eight notifications for each of two applications. Three registrations took place, which would
  // make 24, but the eight of the terminal's replaced observer are gone. An ASSERT, since the
  // indexing below needs the entries.
  ASSERT_EQ(registrations.size(), 16u);
  // The terminal's eight (of its second registration) in order, then the editor's.
  EXPECT_EQ(registrations[0], "observer 100 AXWindowCreated");
  EXPECT_EQ(registrations[7], "observer 100 AXUIElementDestroyed");
  EXPECT_EQ(registrations[8], "observer 200 AXWindowCreated");
  // The editor draws in a web engine: its tree is switched on.
  EXPECT_EQ(f.system->app_node(200)->writes(),
            std::vector<std::string>{"AXManualAccessibility=true"});

  // The frontmost application's focused window is read 250 ms later, on the main loop.
  auto window = ax::fake::FakeNode::make(100);
  // Set after start() and still found by the check, which shows that the window is read when the
  // delayed task runs and not when it is queued.
  f.system->app_node(100)->set("AXFocusedWindow", ax::Value(ax::UIElement(window)));
  // One delay only: the frontmost registration queues a focus check, the registrations from the
  // list do not.
  EXPECT_EQ(f.workspace->later_delays(),
            std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250)});
  f.workspace->run_later_tasks();
  EXPECT_EQ(f.sent(),
            std::vector<std::string>{"FocusChanged org.gnome.Terminal -"});  // no window number
}

// Each case breaks registration at a different stage, and all must end alike: nothing tracked, the
// reason logged and no observer left alive.
TEST(WindowServer, RegistrationFailuresLeaveTheApplicationUntracked) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> set_up;
    const char* log;
  } cases[] = {
      {"no accessibility", [](Fixture& f) { f.system->set_trusted(false); },
       "Cannot register to observer window events without accessibility perms"},
      {"observer refused",
       [](Fixture& f) { f.system->fail_observer(100, ax::ax_error::kCannotComplete); },
       "Error setting up tracking for '\"org.gnome.Terminal\"'"},
      {"a notification refused",
       [](Fixture& f) {
         // AXWindowCreated is registered before this one, so the failure comes when the observer
         // already exists and is partly set up.
         f.system->fail_notification("AXWindowMoved", ax::ax_error::kNotificationUnsupported);
       },
       "Error setting up tracking for '\"org.gnome.Terminal\"'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    // Must come before start(), which registers the terminal at once.
    c.set_up(f);
    f.workspace->set_applications({kTerminal});
    jov_log::testing::Capture capture;
    auto server = f.start();
    EXPECT_TRUE(server->tracked().empty());
    EXPECT_TRUE(capture.contains(c.log));
    // In the last case this shows that a half-registered observer is dropped and does not go on
    // delivering.
    EXPECT_EQ(f.system->live_observers(100), 0);
  }
}

// Ten notifications give six events. The three equal focus events in a row show that focus
// changes, unlike moves and resizes, are not merged.
TEST(WindowServer, AccessibilityNotificationsBecomeEvents) {
  Fixture f;
  f.workspace->set_applications({kTerminal});
  auto server = f.start();
  auto app = f.system->app_node(100);
  auto window = ax::fake::FakeNode::make(100);
  window->set_window_number(5);
  const ax::UIElement w(window);
  jov_log::testing::Capture capture;

  f.system->post(100, w, "AXWindowMoved");
  // Without this the resize below would be swallowed, as the move has left the flag set.
  f.move_pending->store(false);  // taken up
  f.system->post(100, w, "AXWindowResized");
  f.system->post(100, w, "AXFocusedWindowChanged");
  f.system->post(100, w, "AXMainWindowChanged");
  // The element posted is the application itself, so the window has to come from its
  // AXFocusedWindow attribute, which is not set yet.
  f.system->post(100, ax::UIElement(app), "AXApplicationActivated");  // no focused window: nothing
  app->set("AXFocusedWindow", ax::Value(w));
  f.system->post(100, ax::UIElement(app), "AXApplicationShown");
  f.system->post(100, w, "AXUIElementDestroyed");  // still has a focused window: nothing
  // Makes the read of the focused window fail, and now the same notification counts as the loss of
  // the last window.
  app->set("AXFocusedWindow", std::unexpected(ax::ax_error::kNoValue));
  f.system->post(100, w, "AXUIElementDestroyed");
  f.system->post(100, w, "AXWindowCreated");
  EXPECT_EQ(f.sent(),
            (std::vector<std::string>{
                "WindowMovedOrResized", "WindowMovedOrResized", "FocusChanged org.gnome.Terminal 5",
                "FocusChanged org.gnome.Terminal 5", "FocusChanged org.gnome.Terminal 5",
                "WindowDestroyed org.gnome.Terminal"}));
  // Window creation is registered for, yet it ends in a log line and sends nothing.
  EXPECT_TRUE(capture.contains(jov_log::Level::Info, "Unhandled AX event: AXWindowCreated"));
}

// The focused window's number is read once, when the focus comes: the element sent on answers
// it later without asking the application (whose reads fail now), and is the same element.
TEST(WindowServer, AFocusedWindowKeepsTheNumberReadWhenTheFocusCame) {
  Fixture f;
  f.workspace->set_applications({kTerminal});
  auto server = f.start();
  auto window = ax::fake::FakeNode::make(100);
  window->set_window_number(5);
  window->set("AXRole", ax::Value("AXWindow"));
  f.system->post(100, ax::UIElement(window), "AXFocusedWindowChanged");
  auto event = f.channel.second.try_recv();
  ASSERT_TRUE(event);
  // Points into `event`, which therefore has to stay alive and unchanged for the rest of the test.
  const auto* focus = std::get_if<wse::FocusChanged>(&*event);
  ASSERT_TRUE(focus && focus->window);
  // From here the node itself can no longer give a number, so a 5 below can only be the one kept
  // from the notification.
  window->set_window_number(std::unexpected(ax::ax_error::kCannotComplete));
  EXPECT_EQ(focus->window->window_number(), 5u);
  EXPECT_EQ(focus->window_number, 5u);
  EXPECT_TRUE(focus->window->same_element(ax::UIElement(window)));
  EXPECT_EQ(focus->window->pid(), 100);
  // Attributes other than the number can still be read through the element that was sent.
  EXPECT_EQ(focus->window->get_attr<std::string>("AXRole"), std::string("AXWindow"));
}

// Moves and resizes from both layers are sent once until the receiver takes the change up;
// the first report after that is sent again.
TEST(WindowServer, WindowChangesAreSentOnceUntilTakenUp) {
  Fixture f;
  f.workspace->set_applications({kTerminal});
  auto server = f.start();
  namespace we = ws::workspace_event;
  const auto window =
      platform_workspace::test_window(1, 100, 0, 0, 0, 0, platform_workspace::layer::kNormal);
  const ax::UIElement element(ax::fake::FakeNode::make(100));
  // Four reports, two from each layer, while the flag stays set: the first sends the event and the
  // other three add nothing.
  f.system->post(100, element, "AXWindowMoved");
  f.workspace->emit(we::WindowMoved{window});
  f.workspace->emit(we::WindowResized{window});
  f.system->post(100, element, "AXWindowResized");
  EXPECT_EQ(f.sent(), std::vector<std::string>{"WindowMovedOrResized"});
  // Draining the channel does not clear the flag; the receiver has to do that itself.
  EXPECT_TRUE(f.move_pending->load());

  f.move_pending->store(false);
  // The first report after the flag is cleared gets through and sets it again, so the
  // accessibility move that follows is dropped.
  f.workspace->emit(we::WindowResized{window});
  f.system->post(100, element, "AXWindowMoved");
  EXPECT_EQ(f.sent(), std::vector<std::string>{"WindowMovedOrResized"});
}

TEST(WindowServer, WorkspaceEvents) {
  Fixture f;
  f.workspace->set_applications({kTerminal});
  auto server = f.start();
  namespace we = ws::workspace_event;
  // Each change is taken up before the next (see WindowChangesAreSentOnceUntilTakenUp).
  f.workspace->emit(we::WindowMoved{
      platform_workspace::test_window(1, 100, 0, 0, 0, 0, platform_workspace::layer::kNormal)});
  f.move_pending->store(false);
  f.workspace->emit(we::WindowResized{
      platform_workspace::test_window(1, 100, 0, 0, 0, 0, platform_workspace::layer::kNormal)});
  f.move_pending->store(false);
  // The flag was cleared just before, so it is the unknown pid 555 and not a pending change that
  // stops this event.
  f.workspace->emit(we::WindowMoved{platform_workspace::test_window(
      2, 555, 0, 0, 0, 0, platform_workspace::layer::kNormal)});  // not tracked
  f.workspace->emit(we::ActiveWorkspaceChanged{true});
  // A closed window is reported as destroyed here because the application has no focused window
  // left.
  f.system->app_node(100)->set("AXFocusedWindow", std::unexpected(ax::ax_error::kNoValue));
  f.workspace->emit(we::WindowClosed{
      platform_workspace::test_window(1, 100, 0, 0, 0, 0, platform_workspace::layer::kNormal)});
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"WindowMovedOrResized", "WindowMovedOrResized",
                                                "ActiveSpaceChanged true",
                                                "WindowDestroyed org.gnome.Terminal"}));

  // Activation and launch register again (with a focus check); the last instance's exit
  // drops the observers.
  f.workspace->emit(we::ApplicationLaunched{kEditor});
  EXPECT_EQ(server->tracked().size(), 2u);
  // Same bundle id as kEditor but another pid: tracking goes by the pair, so this makes a third
  // entry.
  const ws::Application second{"code", 201, "Code"};
  f.workspace->emit(we::ApplicationActivated{second});
  EXPECT_EQ(server->tracked().size(), 3u);
  f.workspace->set_applications({kTerminal, kEditor, second});
  f.workspace->emit(we::ApplicationTerminated{second});
  // Nothing is dropped while the workspace still lists an application with this bundle id, not
  // even the entry of the instance that exited.
  EXPECT_EQ(server->tracked().size(), 3u);  // another instance still runs
  f.workspace->set_applications({kTerminal});
  f.workspace->emit(we::ApplicationTerminated{kEditor});
  // The event named pid 200 only, yet 201 is gone too: the last exit removes every entry of the
  // bundle id.
  EXPECT_EQ(server->tracked(), (std::vector<ApplicationSpecifier>{{"org.gnome.Terminal", 100}}));

  // Once the observer is gone, nothing more is sent.
  server.reset();
  f.workspace->emit(we::ActiveWorkspaceChanged{false});
  // Focus checks queued by the launch and the activation run here, after the server is destroyed,
  // and must not send or use it.
  f.workspace->run_later_tasks();
  EXPECT_TRUE(f.sent().empty());
}

TEST(WindowServer, AnyActiveWindowChangeIsAFocusChange) {
  namespace we = ws::workspace_event;
  const ws::Application xterm{"XTerm", 300, "xterm"};
  const ws::Application gtk{"org.example.Editor", 400, "Editor"};
  const ws::Application self{"yelm_desktop", static_cast<std::int32_t>(getpid()), "ourselves"};
  Fixture f;
  f.workspace->set_applications({kTerminal, xterm, gtk, self});
  auto server = f.start();
  // Runs and discards whatever startup queued, so that the expectations below count just the
  // events of each activation.
  f.workspace->run_later_tasks();
  f.sent();
  auto window_of = [](const ws::Application& app, std::uint32_t xid) {
    return ws::test_window(xid, app.pid, 10, 10, 400, 300);
  };
  // Sets the state as well as emitting the event, because the delayed check compares its window
  // with the one active when it runs.
  auto activate = [&](const ws::WindowRecord& w) {
    f.workspace->set_active_window(w);
    f.workspace->emit(we::ActiveWindowChanged{w});
  };

  // A terminal without accessibility: the focus event at once (the autocomplete window
  // hides), then, after the focus-check delay, its window from the window manager's record.
  activate(window_of(xterm, 0x600001));
  EXPECT_EQ(f.sent(), std::vector<std::string>{"FocusChanged XTerm -"});
  f.workspace->run_later_tasks();
  // Read by hand and not through sent(), since the window element itself is examined; std::get
  // throws if another kind of event turns up.
  std::vector<wse::FocusChanged> focus;
  while (auto e = f.channel.second.try_recv()) focus.push_back(std::get<wse::FocusChanged>(*e));
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0].app, (ApplicationSpecifier{"XTerm", 300}));
  EXPECT_EQ(focus[0].window_number, 0x600001u);
  ASSERT_TRUE(focus[0].window);
  EXPECT_EQ(focus[0].window->pid(), 300);
  EXPECT_EQ(focus[0].window->window_number(), 0x600001u);
  // The element carries the pid and the number of the window manager's record, but there is no
  // accessibility node behind it to answer attributes.
  EXPECT_FALSE(focus[0].window->get_attr<std::string>("AXRole"));

  // An application with accessibility reports its focused window itself: only the focus
  // event of the window manager's change.
  f.system->app_node(400)->set("AXFocusedWindow",
                               ax::Value(ax::UIElement(ax::fake::FakeNode::make(400))));
  activate(window_of(gtk, 0x700001));
  f.workspace->run_later_tasks();
  EXPECT_EQ(f.sent(), std::vector<std::string>{"FocusChanged org.example.Editor -"});

  // The focus moved on before the delay ran out: nothing stands in for the earlier window.
  f.workspace->emit(we::ActiveWindowChanged{window_of(xterm, 0x600001)});
  // When the first check runs, the active window is 0x700001 and no longer 0x600001, so xterm gets
  // no second event. Both immediate events remain.
  activate(window_of(gtk, 0x700001));
  f.workspace->run_later_tasks();
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"FocusChanged XTerm -",
                                                "FocusChanged org.example.Editor -"}));

  // The desktop's own windows and no window at all are not focus changes of another
  // application.
  activate(window_of(self, 0x800001));
  f.workspace->emit(we::ActiveWindowChanged{std::nullopt});
  f.workspace->run_later_tasks();
  EXPECT_TRUE(f.sent().empty());
}

}  // namespace
}  // namespace jov_platform
