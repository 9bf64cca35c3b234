// The window's guarded scripts in a real WebKitGTK webview (run under
// tests/gui/with_display.sh): the origin a document computes from its location is the one the
// window keeps for each kind of address its pages are served from (the resource scheme and a
// loopback HTTP page), and a guarded script dispatches its event in a document of the
// window's origin only, not in one at another port of the loopback host.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "jov_desktop/webview/page_origin.hpp"
#include "jov_desktop/webview/window.hpp"
#include "platform_windowing/event_loop.hpp"
#include "platform_windowing/gtk.hpp"
#include "platform_windowing/testing/real_loop.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"

namespace jov_desktop {
namespace {

namespace pw = platform_windowing;

// Tells the test which document it is in, and repeats every event the desktop dispatches.
// Asked with "?pose", it first tries to pass for the resource origin.
constexpr std::string_view kPage = R"(<!doctype html><html><body><script>
  if (location.search === '?pose') {
    const pose = {protocol: 'yelmcliresource:', host: 'localhost'};
    for (const target of [location, Location.prototype, window]) {
      for (const [name, value] of Object.entries(pose)) {
        try { Object.defineProperty(target, name, {get: () => value}); } catch (e) {}
      }
      try { Object.defineProperty(target, 'location', {value: pose}); } catch (e) {}
    }
  }
  document.addEventListener('JovProtoMessageReceived',
    e => window.ipc.postMessage('heard:' + e.detail + ' in ' + location.href));
  window.ipc.postMessage('ready:' + location.protocol + '//' + location.host + ' ' + location.href);
</script></body></html>)";

// Serves kPage to every request over plain HTTP, on 127.0.0.1 at a port of the system's
// choosing.
class LoopbackPage {
 public:
  LoopbackPage()
      : server_(tazu_vorlin_http_client_testing::plain_http(),
                [](const tazu_vorlin_http_client_testing::ServedRequest&) {
                  return tazu_vorlin_http_client_testing::ScriptedReply{
                      200, {{"Content-Type", "text/html"}}, std::string(kPage)};
                }) {}
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::string url() const { return origin() + "/index.html"; }

 private:
  tazu_vorlin_http_client_testing::TestServer server_;
};

using pw::testing::backend_or_skip;
using pw::testing::run_until;

TEST(GuardedScriptsOnGtk, RunOnlyInADocumentOfTheWindowsOrigin) {
  auto backend = backend_or_skip();
  if (!backend) GTEST_SKIP() << "no X display";
  LoopbackPage own_port, other_port;  // each throws when it cannot listen

  std::mutex mutex;
  std::vector<std::string> messages;
  auto take = [&] {
    std::lock_guard lock(mutex);
    return std::exchange(messages, {});
  };
  auto has = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  };

  pw::WindowAttributes wa;
  wa.title = "guarded scripts test";
  wa.inner_size = {400, 300};
  auto window = backend->create_window(wa);
  ASSERT_TRUE(window);
  pw::WebviewAttributes va;
  va.url = "yelmcliresource://localhost/index.html";
  va.ipc_handler = [&](pw::PageMessage message) {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(message.text));
  };
  va.navigation_handler = [](const std::string&) { return true; };
  va.custom_protocols.emplace_back(
      "yelmcliresource", [](pw::SchemeRequest, std::shared_ptr<pw::SchemeResponder> responder) {
        responder->respond({200, "text/html", {}, std::string(kPage)});
      });
  auto webview = backend->create_webview(**window, std::move(va));
  ASSERT_TRUE(webview);
  (*window)->show();

  const std::vector<std::string> addresses = {"yelmcliresource://localhost/index.html",
                                              own_port.url(), other_port.url(),
                                              other_port.url() + "?pose"};
  bool first = true;
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    auto origin = webview::origin_of(address);
    ASSERT_TRUE(origin);
    if (!first)
      (*webview)->evaluate_script(
          "window.location.href = " + webview::window::json_string(address) + ";");
    first = false;
    // The document computes the very text the window keeps as its origin.
    const std::string ready = "ready:" + *origin + " " + address;
    ASSERT_TRUE(run_until(backend, [&] { return has(ready); })) << ::testing::PrintToString(take());
    take();

    // One script guarded for each origin; then a plain one, evaluated after them.
    for (const auto& guarded_for :
         {std::string("yelmcliresource://localhost"), own_port.origin(), other_port.origin()}) {
      (*webview)->evaluate_script(webview::window::guarded_script(
          guarded_for,
          "document.dispatchEvent(new CustomEvent('JovProtoMessageReceived', "
          "{'detail': " +
              webview::window::json_string("for " + guarded_for) + "}));"));
    }
    (*webview)->evaluate_script("window.ipc.postMessage('done')");
    ASSERT_TRUE(run_until(backend, [&] { return has("done"); }));
    EXPECT_EQ(take(),
              (std::vector<std::string>{"heard:for " + *origin + " in " + address, "done"}));
  }
}

}  // namespace
}  // namespace jov_desktop
