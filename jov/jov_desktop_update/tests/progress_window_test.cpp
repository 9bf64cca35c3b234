#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "jov_desktop/update.hpp"
#include "jov_log/testing.hpp"
#include "platform_windowing/fake.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop::update {
namespace {

using jov_install::UpdateStatus;
namespace pw = platform_windowing;

TEST(ProgressScript, EachReportBecomesOneStatement) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    UpdateStatus status;
    std::optional<std::string> script;
  };
  const Case cases[] = {
      {UpdateStatus::make_progress(42.7f), "updateProgress(42);"},
      {UpdateStatus::make_progress(100.0f), "updateProgress(100);"},
      {UpdateStatus::make_progress(-0.5f), "updateProgress(0);"},
      {UpdateStatus::make_progress(-7.9f), "updateProgress(-7);"},
      {UpdateStatus::make_progress(std::nanf("")), "updateProgress(0);"},
      {UpdateStatus::make_progress(3.0e9f), "updateProgress(2147483647);"},
      {UpdateStatus::make_progress(-3.0e9f), "updateProgress(-2147483648);"},
      {UpdateStatus::make_progress(inf), "updateProgress(2147483647);"},
      {UpdateStatus::make_progress(-inf), "updateProgress(-2147483648);"},
      {UpdateStatus::message("Downloading (1.00/2.00 MB)"),
       R"x(updateMessage("Downloading (1.00/2.00 MB)");)x"},
      {UpdateStatus::message("a \"quote\", a back\\slash\nand a line"),
       R"x(updateMessage("a \"quote\", a back\\slash\nand a line");)x"},
      {UpdateStatus::message("<b>not markup</b>"), R"x(updateMessage("<b>not markup</b>");)x"},
      {UpdateStatus::message(std::string("tab\tbell\x07", 9)),
       R"x(updateMessage("tab\tbell\u0007");)x"},
      {UpdateStatus::error("failed to update: `disk full`"),
       R"x(updateError("failed to update: `disk full`");)x"},
      {UpdateStatus::exit(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_script(c.status), c.script) << c.status.debug();
  }
}

TEST(ProgressPage, HoldsTheFunctionsTheHostCalls) {
  const std::string page(progress_page());
  for (const char* piece :
       {"<html lang=\"en\">", "<meta charset=\"UTF-8\" />", "Orvane Yelm is updating",
        "id=\"progress-bar\"", "class=\"progress-bar-container\"",
        "<p id=\"message\">Downloading update...</p>", "function updateProgress(progress)",
        "function updateMessage(message)", "function updateError(message)",
        "function retryUpdate()", "prefers-color-scheme: dark", ".textContent = message"}) {
    EXPECT_NE(page.find(piece), std::string::npos) << piece;
  }
  EXPECT_EQ(page.find("innerHTML"), std::string::npos);
}

// The window on the fake: every report in order, then Exit ends the loop with 0.
TEST(ProgressWindow, ShowsTheReportsInOrderAndExitEndsWithZero) {
  auto backend = std::make_shared<pw::fake::FakeBackend>();
  auto [tx, rx] = jov_install::status_channel();
  for (auto status :
       {UpdateStatus::make_progress(12.5f), UpdateStatus::message("Unpacking update..."),
        UpdateStatus::make_progress(42.7f), UpdateStatus::error("failed to update: `x\"y`"),
        UpdateStatus::exit()}) {
    ASSERT_TRUE(tx.send(status));
  }
  auto code = run_progress_window(backend, std::move(rx), std::chrono::milliseconds(0));
  ASSERT_TRUE(code) << code.error().display();
  EXPECT_EQ(*code, 0);

  std::vector<std::string> made;
  for (const auto& call : backend->calls()) {
    if (call.starts_with("create_") || call.starts_with("webview") || call.starts_with("window"))
      made.push_back(call);
  }
  const std::string page_bytes = std::to_string(progress_page().size());
  const std::vector<std::string> expected = {
      "create_window 1 title=\"Orvane Yelm\" inner=350x350 min=none resizable=false "
      "maximizable=false "
      "decorations=false transparent=false always_on_top=false shadow=true visible=true "
      "focused=true popup=false "
      "icon=none theme=None centered movable_by_background",
      "create_webview 1 url= html=(" + page_bytes +
          " bytes) data_directory=none schemes=[] devtools=false transparent=false "
          "accept_first_mouse=false",
      "window 1 focus",
      "webview 1 eval updateProgress(12);",
      "webview 1 eval updateMessage(\"Unpacking update...\");",
      "webview 1 eval updateProgress(42);",
      "webview 1 eval updateError(\"failed to update: `x\\\"y`\");",
  };
  EXPECT_EQ(made, expected);
}

TEST(ProgressWindow, ACloseRequestEndsWithZeroAndAnErrorStaysOnThePage) {
  auto backend = std::make_shared<pw::fake::FakeBackend>();
  auto [tx, rx] = jov_install::status_channel();
  ASSERT_TRUE(tx.send(UpdateStatus::error("Update in progress")));
  std::thread closer([&] {
    ASSERT_TRUE(test_support::wait_until([&] {
      for (const auto& call : backend->calls()) {
        if (call == "webview 1 eval updateError(\"Update in progress\");") return true;
      }
      return false;
    }));
    backend->inject(pw::WindowEvent{1, pw::WindowEvent::Kind::CloseRequested});
  });
  auto code = run_progress_window(backend, std::move(rx), std::chrono::milliseconds(0));
  closer.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

// A page call that fails is logged and the window goes on: the update runs in this process.
TEST(ProgressWindow, AFailedPageCallIsLoggedAndTheReportsGoOn) {
  auto backend = std::make_shared<pw::fake::FakeBackend>();
  auto [tx, rx] = jov_install::status_channel();
  jov_log::testing::Capture log;
  std::thread sender([&, tx = std::move(tx)]() mutable {
    ASSERT_TRUE(test_support::wait_until([&] {
      for (const auto& call : backend->calls()) {
        if (call == "window 1 focus") return true;
      }
      return false;
    }));
    // On the loop's thread, before the first report: the page fails its first call.
    std::promise<void> armed;
    backend->defer([&] {
      backend->webview(1)->fail_next_script("ReferenceError: updateProgress is not defined");
      armed.set_value();
    });
    armed.get_future().wait();
    for (auto status : {UpdateStatus::make_progress(10.0f),
                        UpdateStatus::message("Installing update..."), UpdateStatus::exit()}) {
      ASSERT_TRUE(tx.send(status));
    }
  });
  auto code = run_progress_window(backend, std::move(rx), std::chrono::milliseconds(0));
  sender.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  const auto failed = log.find("Failed to show the update's progress", jov_log::Level::Error);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("err"), "ReferenceError: updateProgress is not defined");
  std::vector<std::string> evaluated;
  for (const auto& call : backend->calls()) {
    if (call.starts_with("webview 1 eval ")) evaluated.push_back(call);
  }
  EXPECT_EQ(evaluated,
            (std::vector<std::string>{"webview 1 eval updateProgress(10);",
                                      "webview 1 eval updateMessage(\"Installing update...\");"}));
}

TEST(ProgressWindow, NoWindowIsAnError) {
  auto backend = std::make_shared<pw::fake::FakeBackend>();
  backend->fail_next_create("no display");
  auto [tx, rx] = jov_install::status_channel();
  auto code = run_progress_window(backend, std::move(rx), std::chrono::milliseconds(0));
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().kind(), ProgressWindowError::Kind::Window);
  EXPECT_EQ(code.error().display(), "Failed to create the update window: no display");
}

// After the window's loop has ended, the relay keeps taking reports, so an update that
// sends more than the channel holds is never blocked; it ends when the senders are gone.
TEST(StatusRelay, DrainsTheChannelAfterTheLoopEndedAndEndsWithIt) {
  auto backend = std::make_shared<pw::fake::FakeBackend>();
  std::optional<pw::EventLoopProxy<UpdateStatus>> proxy;
  {
    pw::EventLoop<UpdateStatus> loop(backend);
    proxy = loop.create_proxy();
  }
  auto [tx, rx] = jov_install::status_channel();
  std::thread relay(status_relay, *proxy, std::move(rx), std::chrono::milliseconds(0));
  for (int i = 0; i < 3 * static_cast<int>(jov_install::kStatusChannelSlots); ++i) {
    ASSERT_TRUE(tx.send(UpdateStatus::make_progress(static_cast<float>(i))));
  }
  { auto gone = std::move(tx); }
  relay.join();
}

TEST(StatusRelay, PostsInOrderAfterItsPause) {
  auto backend = std::make_shared<pw::fake::FakeBackend>();
  pw::EventLoop<UpdateStatus> loop(backend);
  auto [tx, rx] = jov_install::status_channel();
  ASSERT_TRUE(tx.send(UpdateStatus::message("early")));
  std::thread relay(status_relay, loop.create_proxy(), std::move(rx),
                    std::chrono::milliseconds(50));
  ASSERT_TRUE(tx.send(UpdateStatus::make_progress(1)));
  ASSERT_TRUE(tx.send(UpdateStatus::exit()));
  std::vector<UpdateStatus> seen;
  int code = loop.run([&](pw::LoopEvent<UpdateStatus> e, pw::ControlFlow& flow) {
    if (auto* s = std::get_if<UpdateStatus>(&e)) {
      seen.push_back(*s);
      if (s->kind == UpdateStatus::Kind::Exit) flow = pw::ControlFlow::exit(0);
    }
  });
  { auto gone = std::move(tx); }
  relay.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen,
            (std::vector<UpdateStatus>{UpdateStatus::message("early"),
                                       UpdateStatus::make_progress(1), UpdateStatus::exit()}));
}

TEST(MainThreadHandoff, RunsTheRequestedWorkOrReturnsAfterFinish) {
  MainThreadHandoff finished;
  std::thread([&] { finished.finish(); }).join();
  EXPECT_FALSE(finished.wait().has_value());

  MainThreadHandoff handed;
  int ran = 0;
  std::thread([&] { handed.request([&] { ++ran; }); }).join();
  auto work = handed.wait();
  ASSERT_TRUE(work.has_value());
  (*work)();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace jov_desktop::update
