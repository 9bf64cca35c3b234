// The fake backend as a test oracle: what it records and what it lets a test inject.
#include "platform_windowing/fake.hpp"

#include <gtest/gtest.h>

namespace platform_windowing::fake {
namespace {

// Works on one window through two views: the handle that create_window returns, as a program would
// use it, and the fake's own object, looked up by id, which lets the test set the scale.
TEST(FakeBackend, RecordsWindowCallsInOrderWithPositionsConvertedByTheScale) {
  auto backend = std::make_shared<FakeBackend>();
  WindowAttributes attributes;
  attributes.title = "t";
  attributes.inner_size = {10, 20};
  attributes.visible = false;
  auto window = backend->create_window(attributes);
  ASSERT_TRUE(window);
  auto* fw = backend->window((*window)->id());
  ASSERT_NE(fw, nullptr);
  // Must come before the position and size calls, as the physical values expected below are the
  // logical ones times 2.
  fw->set_scale_factor(2.0);
  (*window)->set_outer_position(LogicalPosition{10.25, -3.5});
  (*window)->set_inner_size({100, 50});
  (*window)->show();
  // 10.25 times 2 is 20.5 and is expected as 21, so the conversion rounds instead of cutting off;
  // -3.5 times 2 is exactly -7.
  EXPECT_EQ(*(*window)->outer_position(), (PhysicalPosition{21, -7}));
  EXPECT_EQ((*window)->inner_size(), (PhysicalSize{200, 100}));
  EXPECT_TRUE((*window)->is_visible());
  auto calls = backend->calls();
  // Creation plus three setters make four: neither setting the scale nor reading the position,
  // size or visibility is recorded.
  ASSERT_EQ(calls.size(), 4u);
  // The adjacent literals join into one line. Attributes the test leaves alone appear with their
  // defaults, and visible=false is the state at creation, before show.
  EXPECT_EQ(calls[0],
            "create_window 1 title=\"t\" inner=10x20 min=none resizable=true maximizable=true "
            "decorations=true "
            "transparent=false always_on_top=false shadow=true visible=false focused=true "
            "popup=false icon=none "
            "theme=None");
  // The record keeps the logical values as they were passed, not the converted ones.
  EXPECT_EQ(calls[1], "window 1 set_outer_position Logical(LogicalPosition { x: 10.25, y: -3.5 })");
  EXPECT_EQ(calls[2],
            "window 1 set_inner_size Logical(LogicalSize { width: 100.0, height: 50.0 })");
  EXPECT_EQ(calls[3], "window 1 show");
}

// Plays the page's part through the fake webview and checks what reaches each handler. The
// handlers capture local vectors by reference, so these must outlive every call made on the
// webview.
TEST(FakeBackend, WebviewForwardsPageActionsToItsHandlers) {
  auto backend = std::make_shared<FakeBackend>();
  auto window = backend->create_window({});
  std::vector<PageMessage> messages;
  std::vector<std::string> errors;
  WebviewAttributes attributes;
  attributes.url = "test://page";
  attributes.ipc_handler = [&](PageMessage m) { messages.push_back(std::move(m)); };
  attributes.navigation_handler = [](const std::string& url) { return url.starts_with("test:"); };
  attributes.script_error_handler = [&](std::string e) { errors.push_back(std::move(e)); };
  std::vector<std::string> committed;
  attributes.commit_handler = [&](const std::string& url) { committed.push_back(url); };
  attributes.custom_protocols.emplace_back(
      "test", [](SchemeRequest r, std::shared_ptr<SchemeResponder> responder) {
        // Answers before the handler returns, and echoes method and body so the test can see that
        // both arrived.
        responder->respond(SchemeResponse{201, "text/plain", {}, r.method + " " + r.body});
      });
  auto webview = backend->create_webview(**window, attributes);
  ASSERT_TRUE(webview);
  // The fake webview is found by the id of the window that holds it.
  auto* fv = backend->webview((*window)->id());
  fv->post_message("");
  fv->post_message("a\"b");
  EXPECT_TRUE(fv->navigate("test://other"));
  EXPECT_FALSE(fv->navigate("https://example.com"));
  // Only the navigation that was let through committed a document.
  EXPECT_EQ(committed, std::vector<std::string>{"test://other"});
  // The page is where the last allowed navigation took it.
  fv->post_message("moved");
  // The second argument names the sender's address for this one message, in place of the page's
  // current one.
  fv->post_message("elsewhere", "test://elsewhere/");
  // The empty text is delivered like any other, and the refused navigation leaves no trace in the
  // addresses.
  EXPECT_EQ(messages, (std::vector<PageMessage>{{"", "test://page"},
                                                {"a\"b", "test://page"},
                                                {"moved", "test://other"},
                                                {"elsewhere", "test://elsewhere/"}}));
  auto response = fv->request({"POST", "test://x/api", {}, "body"});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "POST body");
  // No handler is registered for this scheme, so there is no response.
  EXPECT_FALSE(fv->request({"GET", "other://x", {}, ""}));
  fv->fail_next_script("ReferenceError");
  (*webview)->evaluate_script("x();");
  (*webview)->evaluate_script("y();");
  // Both scripts are recorded, the failing one included; the armed error is used up by the first,
  // so only one is reported.
  EXPECT_EQ(fv->scripts(), (std::vector<std::string>{"x();", "y();"}));
  EXPECT_EQ(errors, (std::vector<std::string>{"ReferenceError"}));
}

// Covers a dialog that waits until the test answers it, then a tray whose next call is made to
// fail.
TEST(FakeBackend, DialogsAndTrayRecordAndAnswer) {
  auto backend = std::make_shared<FakeBackend>();
  std::optional<DialogAnswer> answer;
  backend->show_dialog({"T", "B", DialogLevel::Warning, DialogButtons::YesNo, 4},
                       [&](DialogAnswer a) { answer = a; });
  EXPECT_EQ(backend->waiting_dialogs(), 1u);
  // The callback has run by the time this returns, so the answer can be checked on the next line.
  EXPECT_TRUE(backend->answer_dialog(DialogAnswer::No));
  EXPECT_EQ(answer, DialogAnswer::No);
  // The only dialog has been answered, so none is left to take this one.
  EXPECT_FALSE(backend->answer_dialog(DialogAnswer::Ok));

  auto tray = backend->create_tray({});
  ASSERT_TRUE(tray);
  backend->tray()->fail_next("no panel");
  auto r = (*tray)->set_visible(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "no panel");
  // The desktop logs it through the error base: its text, and its debug form for the icon.
  const base_error::StdError& as_base = r.error();
  EXPECT_EQ(as_base.display(), "no panel");
  EXPECT_EQ(as_base.debug(), "Error(\"no panel\")");
  // The failed call changed nothing: the icon is still visible.
  EXPECT_TRUE(backend->tray()->visible());
  // Destroys the tray handle, after which the backend reports no tray; a pointer taken from tray()
  // earlier should not be used past here.
  tray->reset();
  EXPECT_EQ(backend->tray(), nullptr);
  auto calls = backend->calls();
  EXPECT_EQ(calls[0],
            "dialog async title=\"T\" description=\"B\" level=Warning buttons=YesNo parent=4");
}

}  // namespace
}  // namespace platform_windowing::fake
