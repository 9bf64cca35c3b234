// The status-bar icon of the UI routine, on the recording windowing layer.
#include "jov_desktop/webview/tray_icon.hpp"

#include <gtest/gtest.h>

#include "jov_auth/testing/fake_sign_in.hpp"
#include "jov_desktop/tray.hpp"
#include "platform_windowing/fake.hpp"

namespace jov_desktop::webview {
namespace {

namespace pw = platform_windowing;

// The icon is built for the sign-in state of the moment: that state's image and menu, as a
// template image whose menu opens on a left click too, with no tooltip and no title.
TEST(TrayIcon, IsBuiltForTheSignInStateOfTheMoment) {
  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  for (bool signed_in : {false, true}) {
    SCOPED_TRACE(signed_in ? "signed in" : "signed out");
    pw::fake::FakeBackend backend;
    jov_auth::testing::FakeSignIn sign_in;
    if (signed_in) sign_in.set_script(jov_auth::testing::FakeSignIn::signed_in());
    auto tray = build_tray(runtime, backend, sign_in);
    ASSERT_TRUE(tray) << tray.error().text;

    // What the backend was asked for, against the record of the attributes expected.
    pw::fake::FakeBackend reference;
    pw::TrayAttributes expected;
    expected.icon = tray::get_icon(signed_in);
    expected.icon_is_template = true;
    expected.menu = tray::get_context_menu(signed_in);
    expected.menu_on_left_click = true;
    ASSERT_TRUE(reference.create_tray(expected));
    EXPECT_EQ(backend.calls(), reference.calls());
    EXPECT_EQ(backend.tray()->attributes().icon.rgba, expected.icon.rgba);
    EXPECT_FALSE(backend.tray()->attributes().tooltip.has_value());
    EXPECT_FALSE(backend.tray()->attributes().title.has_value());
  }
  // The two states differ, so the check above tells them apart.
  EXPECT_NE(tray::get_icon(true).rgba, tray::get_icon(false).rgba);
}

TEST(TrayIcon, TheBackendsFailureIsReturned) {
  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  pw::fake::FakeBackend backend;
  jov_auth::testing::FakeSignIn sign_in;
  backend.fail_next_create("no status area");
  auto tray = build_tray(runtime, backend, sign_in);
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error().text, "no status area");
  EXPECT_EQ(backend.tray(), nullptr);
}

}  // namespace
}  // namespace jov_desktop::webview
