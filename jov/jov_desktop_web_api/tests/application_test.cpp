// Requests about the application: the ping's exact answer, the platform's facts from the
// session's environment and the bundle metadata, and opening a URL with the desktop's opener.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "request_runner.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace jov_desktop {
namespace {

namespace jov = jov_proto::proto::jov;
using testing::AnswerSubmessage;
using S = testing::RequestSubmessage;

TEST(ApplicationRequests, PingIsAnsweredWithItsOwnMember) {
  testing::RequestRunner runner;
  EXPECT_EQ(runner.ask(S::PingRequest{}, 7).encode_to_vec(),
            (std::vector<std::uint8_t>{0x08, 0x07, 0xBA, 0x07, 0x00}));
}

TEST(ApplicationRequests, PlatformInfoTellsTheSessionsDesktopDisplayAndBundle) {
  test_support::TempDir dir("jov-platform");
  test_support::write_file(dir / "appimage.json", R"({"packaged_as": "appImage"})");
  test_support::write_file(dir / "deb.json", R"({"packaged_as": "deb"})");
  test_support::write_file(dir / "tar.json", R"({"packaged_as": "tarGz"})");
  test_support::write_file(dir / "broken.json", R"({"packaged_as": )");
  using Env = std::map<std::string, std::string>;
  const auto meta = [&](const char* name) { return (dir / name).string(); };
  struct Case {
    const char* what;
    Env env;
    std::optional<std::int32_t> desktop, display, bundle;
  } cases[] = {
      {"nothing known", {}, std::nullopt, std::nullopt, std::nullopt},
      {"GNOME on Wayland, a Debian package",
       {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"YELM_BUNDLE_METADATA_PATH", meta("deb.json")}},
       jov::DESKTOP_ENVIRONMENT_GNOME,
       jov::DISPLAY_SERVER_PROTOCOL_WAYLAND,
       jov::APP_BUNDLE_TYPE_DEB},
      {"GNOME by its session, X11 by the display, an AppImage by its metadata",
       {{"GDMSESSION", "gnome-xorg"},
        {"DISPLAY", ":1"},
        {"YELM_BUNDLE_METADATA_PATH", meta("appimage.json")}},
       jov::DESKTOP_ENVIRONMENT_GNOME,
       jov::DISPLAY_SERVER_PROTOCOL_X11,
       jov::APP_BUNDLE_TYPE_APPIMAGE},
      {"KDE, a Wayland display, a tarball",
       {{"XDG_CURRENT_DESKTOP", "KDE"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"DISPLAY", ":0"},
        {"YELM_BUNDLE_METADATA_PATH", meta("tar.json")}},
       std::nullopt,
       jov::DISPLAY_SERVER_PROTOCOL_WAYLAND,
       std::nullopt},
      {"the session type wins; a running AppImage with unreadable metadata",
       {{"XDG_SESSION_TYPE", "x11"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"APPIMAGE", "/apps/Yelm.AppImage"},
        {"YELM_BUNDLE_METADATA_PATH", meta("broken.json")}},
       std::nullopt,
       jov::DISPLAY_SERVER_PROTOCOL_X11,
       jov::APP_BUNDLE_TYPE_APPIMAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RequestRunner runner;
    Env env = c.env;
    if (!env.contains("YELM_BUNDLE_METADATA_PATH"))
      env["YELM_BUNDLE_METADATA_PATH"] = meta("missing.json");
    runner.ctx = jov_os_shim::Context::with(
        jov_os_shim::fs::Fs::real(), jov_os_shim::env::Env::fake(env),
        jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
    auto info =
        runner.answer<AnswerSubmessage::GetPlatformInfoResponse>(S::GetPlatformInfoRequest{});
    EXPECT_EQ(info.os, jov::OS_LINUX);
    EXPECT_EQ(info.desktop_environment, c.desktop);
    EXPECT_EQ(info.display_server_protocol, c.display);
    EXPECT_EQ(info.app_bundle_type, c.bundle);
  }
  // On macOS the answer is the empty message.
  testing::RequestRunner mac;
  mac.ctx = jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::real(), jov_os_shim::env::Env::fake({{"DISPLAY", ":0"}}),
      jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Mac));
  EXPECT_EQ(mac.ask(S::GetPlatformInfoRequest{}, 7).encode_to_vec(),
            (std::vector<std::uint8_t>{0x08, 0x07, 0xEA, 0x07, 0x00}));
}

TEST(ApplicationRequests, OpenInExternalApplicationRunsTheOpenerWithTheUrl) {
  test_support::TempDir dir("jov-opener");
  test_support::ScopedEnv env;
  env.set("PATH", dir.path().string() + ":/usr/bin:/bin");
  auto script = dir / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \""
                        << (dir / "args.tmp").native() << "\"\nmv \"" << (dir / "args.tmp").native()
                        << "\" \"" << (dir / "args").native() << "\"\n";
  ::chmod(script.c_str(), 0755);
  testing::RequestRunner runner;
  EXPECT_EQ(
      runner.outcome(S::OpenInExternalApplicationRequest{{"https://example.com/?q=$(id)&x=;ls"}}),
      "success");
  ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(dir / "args"); },
                                       std::chrono::seconds(20)));
  EXPECT_EQ(test_support::read_file(dir / "args"), "1\nhttps://example.com/?q=$(id)&x=;ls\n");
  EXPECT_EQ(runner.outcome(S::OpenInExternalApplicationRequest{}), "No url provided to open");
  EXPECT_EQ(runner.outcome(S::OpenInExternalApplicationRequest{{"not a url"}}),
            "Failed to open URL");
}

}  // namespace
}  // namespace jov_desktop
