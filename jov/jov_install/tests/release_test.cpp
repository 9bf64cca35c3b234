/*
 * Checks which release channel is read, when an update check gives up, and which package file type
 * fits a system. The fixture gives each test a home folder of its own and fresh state; values
 * written through settings and state then show up in get_channel. One test runs check_for_updates
 * against a local HTTP server and counts the requests it gets. The last one needs no fixture: it
 * hands fake contexts to index::get_file_type.
 */
#include "jov_install/release.hpp"

#include <gtest/gtest.h>

#include "http_server.hpp"
#include "jov_settings/settings.hpp"
#include "jov_settings/state.hpp"
#include "jov_settings/testing.hpp"
#include "jov_settings/testing/fresh_state.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_install {
namespace {

using jov_util::manifest::Channel;
using jov_util::manifest::FileType;
using jov_util::manifest::Variant;

// SetUp runs after the members are built, so HOME changes only then. Members are destroyed in
// reverse order: state_ and env_ go before the temporary folder that HOME points to.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path().native());
    jov_settings::testing::forget_global_backend();
  }
  test_support::TempDir home_;
  test_support::ScopedEnv env_;
  jov_settings::testing::FreshState state_;
};

TEST_F(ChannelTest, StateWinsThenManifestAndBetaSetting) {
  EXPECT_EQ(get_channel(), Channel::Stable);
  ASSERT_TRUE(jov_settings::settings::set_value("app.beta", "true"));
  EXPECT_EQ(get_channel(), Channel::Stable);  // a text is not a boolean
  ASSERT_TRUE(jov_settings::settings::set_value("app.beta", true));
  EXPECT_EQ(get_channel(), Channel::Beta);
  // app.beta is still true from here on, yet the value in the state decides.
  ASSERT_TRUE(jov_settings::state::set_value("updates.channel", "qa"));
  EXPECT_EQ(get_channel(), Channel::Qa);
  ASSERT_TRUE(jov_settings::state::set_value("updates.channel", "nightly"));
  EXPECT_EQ(get_channel(), Channel::Nightly);
  // Names match by exact case. "Beta" is an error, and neither app.beta nor the Stable default
  // steps in for it.
  ASSERT_TRUE(jov_settings::state::set_value("updates.channel", "Beta"));
  auto bad = get_channel();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Matching variant not found");
}

// The release URL is fixed for the process on first use: this test is the only one of the
// program that reads it, so the program also passes when it runs every test in one process.
TEST_F(ChannelTest, AnUnreadableChannelEndsTheCheckBeforeAnyRequest) {
  testing::HttpServer server;
  // The empty supported list gives a fetched index an error of its own, which tells a completed
  // request from a refused channel.
  server.route("/index.json", 200, R"({"supported":[],"versions":[]})");
  env_.set("YELM_DESKTOP_RELEASE_URL", server.base() + "/");
  test_support::write_file(home_ / "metadata.json", R"({"packaged_as":"appImage"})");
  env_.set("YELM_BUNDLE_METADATA_PATH", (home_ / "metadata.json").native());
  ASSERT_TRUE(jov_settings::state::set_value("updates.channel", "Beta"));
  auto refused = check_for_updates(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Matching variant not found");
  // No hit means the channel was read, and refused, before the index was asked for.
  EXPECT_EQ(server.hits("/index.json"), 0);

  ASSERT_TRUE(jov_settings::state::set_value("updates.channel", "beta"));
  auto fetched = check_for_updates(false);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().display(), "your system is not supported on this channel");
  EXPECT_EQ(server.hits("/index.json"), 1);
}

TEST(FileTypeDetection, ByPlatformVariantAndMetadata) {
  using jov_os_shim::Context;
  using jov_os_shim::platform::Os;
  using jov_os_shim::platform::Platform;
  // The metadata path is set in each context, but a file exists there only when the case passes
  // one.
  auto ctx = [](Os os, std::map<std::filesystem::path, std::string> files) {
    return Context::with(jov_os_shim::fs::Fs::fake(files),
                         jov_os_shim::env::Env::fake(
                             {{"HOME", "/home/u"}, {"YELM_BUNDLE_METADATA_PATH", "/m.json"}}),
                         Platform::fake(os));
  };
  EXPECT_EQ(index::get_file_type(ctx(Os::Mac, {}), Variant::Kind::Minimal),
            FileType(FileType::Kind::Dmg));
  auto windows = index::get_file_type(ctx(Os::Windows, {}), Variant::Kind::Full);
  ASSERT_FALSE(windows);
  EXPECT_EQ(windows.error().display(), "unsupported platform");
  EXPECT_EQ(index::get_file_type(ctx(Os::Linux, {}), Variant::Kind::Minimal),
            FileType(FileType::Kind::TarZst));
  EXPECT_EQ(index::get_file_type(ctx(Os::Linux, {}), Variant::other("server")).error().display(),
            "unsupported platform");
  // Full on Linux takes its type from packaged_as; the extra key "x" is ignored.
  EXPECT_EQ(
      index::get_file_type(ctx(Os::Linux, {{"/m.json", R"({"packaged_as":"appImage","x":1})"}}),
                           Variant::Kind::Full),
      FileType(FileType::Kind::AppImage));
  // A JSON null has a message of its own, while an object without the key and a missing file both
  // come back as Util errors.
  EXPECT_EQ(index::get_file_type(ctx(Os::Linux, {{"/m.json", "null"}}), Variant::Kind::Full)
                .error()
                .display(),
            "unable to find the bundled metadata");
  auto missing_key = index::get_file_type(ctx(Os::Linux, {{"/m.json", "{}"}}), Variant::Kind::Full);
  ASSERT_FALSE(missing_key);
  EXPECT_EQ(missing_key.error().kind(), Error::Kind::Util);
  auto no_file = index::get_file_type(ctx(Os::Linux, {}), Variant::Kind::Full);
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().kind(), Error::Kind::Util);
}

}  // namespace
}  // namespace jov_install
