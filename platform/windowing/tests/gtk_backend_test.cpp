// The GTK + WebKitGTK backend against a real X server (run under tests/gui/with_display.sh):
// custom schemes answered with the request's method, headers and body, the initialisation
// script, the page's message channel, refused navigations and the documents that commit,
// scripts queued until the first load, script errors, and windows placed where they are put.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform_process/process.hpp"
#include "platform_windowing/event_loop.hpp"
#include "platform_windowing/gtk.hpp"
#include "platform_windowing/testing/real_loop.hpp"
#include "test_support/wait.hpp"

namespace platform_windowing {
namespace {

using namespace std::chrono_literals;

using testing::backend_or_skip;
using testing::run_until;

std::string xdotool(std::vector<std::string> args) {
  auto out =
      platform_process::output({"xdotool", std::move(args), {}, std::nullopt, "", std::nullopt});
  return out ? out->stdout_data : "";
}

constexpr const char* kPage = R"(<!doctype html><html><body><script>
  window.ipc.postMessage('init:' + window.fromInit);
  fetch('test://app/echo', {method: 'POST', body: 'hello body', headers: {'X-Test': 'yes'}})
    .then(r => r.text().then(t => window.ipc.postMessage('echo:' + r.status + ':' + t)))
    .catch(e => window.ipc.postMessage('fetch failed: ' + e));
</script></body></html>)";

TEST(GtkBackend, WebviewSchemesScriptsMessagesAndNavigation) {
  auto backend = backend_or_skip();
  if (!backend) GTEST_SKIP() << "no X display";
  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<std::string> refused;
  std::vector<std::string> errors;
  std::vector<std::string> requests;
  auto has = [&](const std::string& prefix) {
    std::lock_guard lock(mutex);
    for (const auto& m : messages) {
      if (m.starts_with(prefix)) return true;
    }
    return false;
  };

  WindowAttributes wa;
  wa.title = "gtk backend test";
  wa.inner_size = {400, 300};
  auto window = backend->create_window(wa);
  ASSERT_TRUE(window);
  WebviewAttributes va;
  va.url = "test://app/index.html";
  va.initialization_script = "window.fromInit = 'set at document start';";
  va.ipc_handler = [&](PageMessage message) {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(message.text));
  };
  va.navigation_handler = [&](const std::string& url) {
    if (url.starts_with("test:")) return true;
    std::lock_guard lock(mutex);
    refused.push_back(url);
    return false;
  };
  va.script_error_handler = [&](std::string e) {
    std::lock_guard lock(mutex);
    errors.push_back(std::move(e));
  };
  std::vector<std::string> committed;
  va.commit_handler = [&](const std::string& url) {
    std::lock_guard lock(mutex);
    committed.push_back(url);
  };
  va.custom_protocols.emplace_back(
      "test", [&](SchemeRequest request, std::shared_ptr<SchemeResponder> responder) {
        {
          std::lock_guard lock(mutex);
          requests.push_back(request.method + " " + request.uri);
        }
        if (request.uri.ends_with("/echo")) {
          std::string header;
          for (const auto& h : request.headers) {
            if (h.name == "X-Test") header = h.value;
          }
          // Answered later, from another thread.
          std::thread([responder, request, header] {
            responder->respond(
                {201, "text/plain", {}, request.method + "|" + header + "|" + request.body});
          }).detach();
          return;
        }
        responder->respond({200, "text/html", {}, kPage});
      });
  auto webview = backend->create_webview(**window, std::move(va));
  ASSERT_TRUE(webview);
  // Before the first load has finished: waits in the queue, then runs in the loaded page.
  (*webview)->evaluate_script("window.ipc.postMessage('early:' + document.readyState)");
  (*window)->show();

  ASSERT_TRUE(run_until(backend, [&] { return has("echo:") && has("early:") && has("init:"); }));
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(std::find(messages.begin(), messages.end(), "init:set at document start") !=
                messages.end());
    EXPECT_TRUE(std::find(messages.begin(), messages.end(), "echo:201:POST|yes|hello body") !=
                messages.end())
        << ::testing::PrintToString(messages);
    EXPECT_TRUE(std::find(messages.begin(), messages.end(), "early:complete") != messages.end());
  }

  // A refused navigation: cancelled once the handler has said no, and the page stays.
  (*webview)->evaluate_script("window.location.href = 'https://refused.example/'");
  ASSERT_TRUE(run_until(backend, [&] {
    std::lock_guard lock(mutex);
    return !refused.empty();
  }));
  (*webview)->evaluate_script("window.ipc.postMessage('still:' + location.href)");
  ASSERT_TRUE(run_until(backend, [&] { return has("still:"); }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(refused, (std::vector<std::string>{"https://refused.example/"}));
    EXPECT_TRUE(std::find(messages.begin(), messages.end(), "still:test://app/index.html") !=
                messages.end())
        << ::testing::PrintToString(messages);
    // The first page committed; the refused navigation and the fetch committed nothing.
    EXPECT_EQ(committed, std::vector<std::string>{"test://app/index.html"});
  }

  // An allowed navigation commits its document once, and a move within it commits nothing.
  (*webview)->evaluate_script("window.location.href = 'test://app/second.html'");
  ASSERT_TRUE(run_until(backend, [&] {
    std::lock_guard lock(mutex);
    return committed.size() == 2;
  }));
  ASSERT_TRUE(run_until(backend, [&] {  // the second page has run its script
    std::lock_guard lock(mutex);
    return std::count(messages.begin(), messages.end(), "init:set at document start") == 2;
  }));
  (*webview)->evaluate_script(
      "location.hash = 'part'; history.pushState({}, '', 'test://app/pushed.html');"
      "window.ipc.postMessage('moved within:' + location.href)");
  ASSERT_TRUE(run_until(backend, [&] { return has("moved within:"); }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(committed,
              (std::vector<std::string>{"test://app/index.html", "test://app/second.html"}));
  }

  // A script that throws is reported, and the next one still runs.
  (*webview)->evaluate_script("throw new Error('boom')");
  (*webview)->evaluate_script("window.ipc.postMessage('after the error')");
  ASSERT_TRUE(run_until(backend, [&] {
    std::lock_guard lock(mutex);
    return !errors.empty() &&
           std::find(messages.begin(), messages.end(), "after the error") != messages.end();
  }));
  std::lock_guard lock(mutex);
  EXPECT_NE(errors[0].find("boom"), std::string::npos) << errors[0];
}

constexpr const char* kFramedPage = R"(<!doctype html><html><body><script>
  window.addEventListener('message', function (e) { window.ipc.postMessage('relayed:' + e.data); });
  var handlers = window.webkit && window.webkit.messageHandlers;
  window.ipc.postMessage('top handler:' + typeof (handlers && handlers.ipc));
</script><iframe src="other://frame/frame.html"></iframe></body></html>)";

// Everything a frame of another origin could try in order to reach the channel; it tells
// the top-level page what it managed through the one path it has, window.postMessage.
constexpr const char* kFrame = R"(<!doctype html><html><body><script>
  var reached = [];
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.ipc) {
    handlers.ipc.postMessage('from the frame');
    handlers.ipc.postMessage(['test://app/index.html', 'forged']);
    reached.push('handler');
  }
  try { parent.ipc.postMessage('through the parent'); reached.push('parent'); } catch (e) {}
  if (window.ipc) { window.ipc.postMessage('own channel'); reached.push('own'); }
  document.dispatchEvent(new CustomEvent('page-channel-post', {detail: 'as an event'}));
  parent.postMessage('frame reached [' + reached.join(',') + ']', '*');
</script></body></html>)";

TEST(GtkBackend, OnlyTheTopLevelDocumentHasTheChannelAndEachMessageNamesItsAddress) {
  auto backend = backend_or_skip();
  if (!backend) GTEST_SKIP() << "no X display";
  std::mutex mutex;
  std::vector<PageMessage> messages;
  auto has = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    return std::any_of(messages.begin(), messages.end(),
                       [&](const PageMessage& m) { return m.text == text; });
  };
  WindowAttributes wa;
  wa.title = "gtk channel test";
  wa.inner_size = {400, 300};
  auto window = backend->create_window(wa);
  ASSERT_TRUE(window);
  WebviewAttributes va;
  va.url = "test://app/index.html";
  va.ipc_handler = [&](PageMessage message) {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(message));
  };
  auto serve = [](std::string page) {
    return [page](SchemeRequest, std::shared_ptr<SchemeResponder> responder) {
      responder->respond({200, "text/html", {}, page});
    };
  };
  va.custom_protocols.emplace_back("test", serve(kFramedPage));
  va.custom_protocols.emplace_back(
      "other", [](SchemeRequest request, std::shared_ptr<SchemeResponder> responder) {
        responder->respond({200,
                            "text/html",
                            {},
                            request.uri.ends_with("/frame.html")
                                ? kFrame
                                : "<script>window.ipc.postMessage('arrived')</script>"});
      });
  auto webview = backend->create_webview(**window, std::move(va));
  ASSERT_TRUE(webview);
  (*window)->show();

  ASSERT_TRUE(run_until(backend, [&] { return has("relayed:frame reached [handler]"); }));
  // The top-level document moves to the frame's origin: its messages name the new address.
  (*webview)->evaluate_script("window.location.href = 'other://frame/top.html'");
  ASSERT_TRUE(run_until(backend, [&] { return has("arrived"); }));
  std::lock_guard lock(mutex);
  // What the frame posted to the toolkit's handler has no sender; nothing it tried came
  // with the page's address.
  EXPECT_EQ(messages, (std::vector<PageMessage>{
                          {"top handler:object", "test://app/index.html"},
                          {"from the frame", ""},
                          {"test://app/index.html,forged", ""},
                          {"relayed:frame reached [handler]", "test://app/index.html"},
                          {"arrived", "other://frame/top.html"},
                      }));
}

TEST(GtkBackend, APopupIsPlacedExactlyAndNeverTakesTheFocus) {
  auto backend = backend_or_skip();
  if (!backend) GTEST_SKIP() << "no X display";
  WindowAttributes normal;
  normal.title = "focused-window-under-test";
  normal.inner_size = {300, 200};
  auto focused = backend->create_window(normal);
  ASSERT_TRUE(focused);
  (*focused)->show();
  (*focused)->focus();
  std::string focused_id;
  ASSERT_TRUE(run_until(backend, [&] {
    focused_id = xdotool({"search", "--name", "focused-window-under-test"});
    return !focused_id.empty() && xdotool({"getwindowfocus"}) == focused_id;
  }));

  WindowAttributes popup;
  popup.title = "popup-under-test";
  popup.inner_size = {1, 1};
  popup.popup = true;
  popup.visible = false;
  popup.focused = false;
  popup.resizable = false;
  auto window = backend->create_window(popup);
  ASSERT_TRUE(window);
  (*window)->set_outer_position(LogicalPosition{200, 300});
  (*window)->set_inner_size({320, 140});
  (*window)->show();
  std::string geometry;
  ASSERT_TRUE(run_until(backend, [&] {
    geometry = xdotool({"search", "--name", "popup-under-test", "getwindowgeometry", "%@"});
    return geometry.find("Position: 200,300") != std::string::npos &&
           geometry.find("Geometry: 320x140") != std::string::npos;
  })) << geometry;
  EXPECT_EQ(xdotool({"getwindowfocus"}), focused_id);
  auto position = (*window)->outer_position();
  ASSERT_TRUE(position);
  EXPECT_EQ(*position, (PhysicalPosition{200, 300}));
  EXPECT_FALSE(backend->monitors().empty());
  ASSERT_TRUE(backend->primary_monitor());
  EXPECT_EQ(backend->primary_monitor()->size, (PhysicalSize{1920, 1080}));
}

// A window without a title bar that is movable by its background follows a drag that starts
// on its page; one that is not stays where it is.
TEST(GtkBackend, AWindowMovableByItsBackgroundFollowsADragOnItsPage) {
  auto backend = backend_or_skip();
  if (!backend) GTEST_SKIP() << "no X display";
  if (xdotool({"version"}).empty()) GTEST_SKIP() << "xdotool is not installed";
  for (bool movable : {true, false}) {
    const std::string title = movable ? "movable-under-test" : "fixed-under-test";
    WindowAttributes attributes;
    attributes.title = title;
    attributes.inner_size = {300, 300};
    attributes.decorations = false;
    attributes.resizable = false;
    attributes.movable_by_background = movable;
    auto window = backend->create_window(attributes);
    ASSERT_TRUE(window);
    WebviewAttributes page;
    page.html = "<!doctype html><html><body style='background:#fff'><p>page</p></body></html>";
    auto webview = backend->create_webview(**window, std::move(page));
    ASSERT_TRUE(webview);
    (*window)->set_outer_position(LogicalPosition{100, 100});
    (*window)->show();
    std::string geometry;
    ASSERT_TRUE(run_until(backend, [&] {
      geometry = xdotool({"search", "--name", title, "getwindowgeometry", "%@"});
      return geometry.find("Position: 100,100") != std::string::npos;
    })) << geometry;
    // The drag: press on the page, move in steps, release (xdotool, from a thread of its own
    // while the loop delivers the events).
    std::thread drag([] {
      xdotool({"mousemove", "250",   "250",       "sleep",   "0.3", "mousedown", "1",
               "sleep",     "0.3",   "mousemove", "300",     "300", "sleep",     "0.1",
               "mousemove", "450",   "400",       "sleep",   "0.1", "mousemove", "550",
               "450",       "sleep", "0.3",       "mouseup", "1"});
    });
    bool moved = run_until(
        backend,
        [&] {
          auto position = (*window)->outer_position();
          return position && position->x > 300;
        },
        movable ? 60s : 5s);
    drag.join();
    EXPECT_EQ(moved, movable) << title << " " << geometry;
    (*window)->hide();
  }
}

// Each show of a window adds a handler of the toolkit's accessible top-level list to it;
// hidden, the window keeps none of them, however often it was shown.
TEST(GtkBackend, AWindowShownAndHiddenOftenKeepsNoHandlersOfTheAccessibleList) {
  auto backend = backend_or_skip();
  if (!backend) GTEST_SKIP() << "no X display";
  AtkObject* root = atk_get_root();  // the list, as the accessibility bridge makes it
  WindowAttributes popup;
  popup.title = "shown-and-hidden-under-test";
  popup.popup = true;
  popup.visible = false;
  popup.focused = false;
  auto window = backend->create_window(popup);
  ASSERT_TRUE(window);
  GtkWidget* widget = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), popup.title.c_str()) == 0)
      widget = GTK_WIDGET(l->data);
  }
  g_list_free(toplevels);
  ASSERT_NE(widget, nullptr);
  const guint destroy = g_signal_lookup("destroy", GTK_TYPE_WIDGET);
  auto root_handlers = [&] {
    // Counted by blocking each one found, then unblocking them all.
    std::vector<gulong> found;
    while (gulong id = g_signal_handler_find(
               widget,
               static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA |
                                             G_SIGNAL_MATCH_UNBLOCKED),
               destroy, 0, nullptr, nullptr, root)) {
      g_signal_handler_block(widget, id);
      found.push_back(id);
    }
    for (gulong id : found) g_signal_handler_unblock(widget, id);
    return found.size();
  };
  for (int i = 0; i < 50; ++i) {
    (*window)->show();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_LE(root_handlers(), 1u) << "shown " << i + 1 << " times";
    (*window)->hide();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(root_handlers(), 0u) << "hidden " << i + 1 << " times";
  }
  // Shown again, the window is on the list once.
  (*window)->show();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  int listed = 0;
  for (int i = 0; i < atk_object_get_n_accessible_children(root); ++i) {
    AtkObject* child = atk_object_ref_accessible_child(root, i);
    listed += child == gtk_widget_get_accessible(widget);
    g_object_unref(child);
  }
  EXPECT_EQ(listed, 1);
  (*window)->hide();
}

// The loop starts rounds by itself for Poll and WaitUntil, never before the instant.
TEST(GtkBackend, PollAndWaitUntilStartRoundsOfTheirOwn) {
  auto backend = backend_or_skip();
  if (!backend) GTEST_SKIP() << "no X display";
  EventLoop<int> loop(backend);
  // A stuck loop is ended by a user event after the deadline (and the causes then differ).
  std::atomic<bool> finished{false};
  std::thread watchdog([&finished, proxy = loop.create_proxy()] {
    if (!test_support::wait_until([&] { return finished.load(); }, 60s)) (void)proxy.send_event(0);
  });
  std::vector<StartCause> causes;
  std::chrono::steady_clock::time_point instant{};
  bool early = false;
  // Every call of a round leaves the flow the latest notice chose; the round's last call
  // decides.
  ControlFlow wanted = ControlFlow::wait();
  int code = loop.run([&](LoopEvent<int> e, ControlFlow& flow) {
    if (std::holds_alternative<int>(e)) wanted = ControlFlow::exit(99);
    const auto* native = std::get_if<NativeEvent>(&e);
    const auto* notice = native ? std::get_if<NewEvents>(native) : nullptr;
    if (notice) {
      causes.push_back(notice->cause);
      switch (notice->cause) {
        case StartCause::Init:
          instant = std::chrono::steady_clock::now() + 50ms;
          wanted = ControlFlow::wait_until(instant);
          break;
        case StartCause::ResumeTimeReached:
          early = std::chrono::steady_clock::now() < instant;
          wanted = ControlFlow::poll();
          break;
        case StartCause::Poll:
          if (causes.size() == 4) wanted = ControlFlow::exit(3);
          break;
        case StartCause::WaitCancelled:
          break;
      }
    }
    flow = wanted;
  });
  finished = true;
  watchdog.join();
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(early);
  EXPECT_EQ(causes, (std::vector<StartCause>{StartCause::Init, StartCause::ResumeTimeReached,
                                             StartCause::Poll, StartCause::Poll}));
}

}  // namespace
}  // namespace platform_windowing
