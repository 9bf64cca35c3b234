// The web API and the URL schemes through the real webview (run under
// tests/gui/with_display.sh): the UI routine runs with a test page as the autocomplete page,
// served by "yelmcliresource". The page posts a subscription over window.ipc.postMessage and
// receives its answer event, POSTs a protobuf body to "api", fetches icons for a file type
// and a path, and asks for a path outside its bundle; each check that passes posts a
// request whose id names it, which the test reads from the log.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "fixture.hpp"
#include "jov_log/testing.hpp"
#include "platform_windowing/gtk.hpp"

namespace jov_desktop {
namespace {

namespace pw = platform_windowing;
using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WebApiOnGtk, ThePageTalksToTheApplicationThroughItsChannelAndSchemes) {
  auto backend = pw::gtk::make_backend();
  if (!backend) GTEST_SKIP() << "no X display";
  testing::TempHome home;
  platform_async::Runtime runtime;
  const std::filesystem::path page = JOV_TEST_API_PAGE;
  auto ctx = jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::fake({{"/usr/share/orvane-yelm/web/dashboard/index.html", "<p>dashboard</p>"},
                                 {"/usr/share/orvane-yelm/web/autocomplete/index.html", read_file(page)},
                                 {"/etc/passwd", "must never be served"}}),
      jov_os_shim::env::Env::fake(), jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
  auto manager = webview::WebviewManager::create(*backend, ctx, true, runtime.executor(), {false});
  ASSERT_TRUE(manager.build_dashboard({std::nullopt, false, false}, true));
  ASSERT_TRUE(manager.build_autocomplete(true));
  jov_log::testing::Capture capture;
  auto proxy = manager.event_loop().create_proxy();

  // 99: answer event received; 98: api POST answered; 97, 95: icons; 96: ".." refused.
  const std::set<std::string> wanted{"99", "98", "97", "96", "95"};
  std::set<std::string> seen;
  std::thread checker([&, proxy] {
    auto end = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < end && seen != wanted) {
      for (const auto& e : capture.find("Web API request")) {
        if (e.fields.size() >= 2 && e.fields.at(0).value == "autocomplete" && wanted.contains(e.fields.at(1).value)) {
          seen.insert(e.fields.at(1).value);
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    (void)proxy.send_event(event::exit_with(0));
  });
  int code = manager.run(runtime);
  checker.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen, wanted);
  if (seen != wanted) {
    for (const auto& e : capture.events()) {
      std::string line = e.message;
      for (const auto& f : e.fields) line += " " + f.name + "=" + f.value;
      ADD_FAILURE() << line;
    }
  }
}

}  // namespace
}  // namespace jov_desktop
