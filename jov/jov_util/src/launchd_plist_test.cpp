#include "jov_util/launchd_plist.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_util::launchd_plist {
namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "    <dict>\n";
const std::string kTail =
    "    </dict>\n"
    "</plist>\n";

TEST(LaunchdPlist, LabelOnlyIsEightLines) {
  EXPECT_EQ(LaunchdPlist("abc").plist(), kHead +
                                             "        <key>Label</key>\n"
                                             "        <string>abc</string>\n" +
                                             kTail);
}

TEST(LaunchdPlist, ProductAgentByteExact) {
  auto plist = LaunchdPlist("com.orvane.lanternscribe.launcher")
                   .associated_bundle_identifiers({"com.orvane.lanternscribe"})
                   .run_at_load(true)
                   .program_arguments(std::vector<std::string>{
                       "/Applications/Orvane Yelm.app/Contents/MacOS/yelm_desktop", "--is-startup",
                       "--no-dashboard"});
  EXPECT_EQ(
      plist.plist(),
      kHead +
          "        <key>Label</key>\n"
          "        <string>com.orvane.lanternscribe.launcher</string>\n"
          "        <key>ProgramArguments</key>\n"
          "        <array>\n"
          "            <string>/Applications/Orvane Yelm.app/Contents/MacOS/yelm_desktop</string>\n"
          "            <string>--is-startup</string>\n"
          "            <string>--no-dashboard</string>\n"
          "        </array>\n"
          "        <key>RunAtLoad</key>\n"
          "        <true/>\n"
          "        <key>AssociatedBundleIdentifiers</key>\n"
          "        <array>\n"
          "            <string>com.orvane.lanternscribe</string>\n"
          "        </array>\n" +
          kTail);
}

TEST(LaunchdPlist, EveryFieldInOrderWithEscapes) {
  auto plist = LaunchdPlist("a&b")
                   .watch_paths({})
                   .throttle_interval(-5)
                   .keep_alive(false)
                   .environment_variables({{"B", "2"}, {"A", "<1>"}})
                   .program("/bin/x")
                   .standard_in_path("/in")
                   .standard_out_path("/out")
                   .standard_error_path("/err")
                   .working_directory("/w")
                   .program_arguments({"x & y"})
                   .program_arguments({"replaced"});
  EXPECT_EQ(plist.plist(), kHead +
                               "        <key>Label</key>\n"
                               "        <string>a&amp;b</string>\n"
                               "        <key>Program</key>\n"
                               "        <string>/bin/x</string>\n"
                               "        <key>ProgramArguments</key>\n"
                               "        <array>\n"
                               "            <string>replaced</string>\n"
                               "        </array>\n"
                               "        <key>EnvironmentVariables</key>\n"
                               "        <dict>\n"
                               "            <key>A</key>\n"
                               "            <string>&lt;1&gt;</string>\n"
                               "            <key>B</key>\n"
                               "            <string>2</string>\n"
                               "        </dict>\n"
                               "        <key>StandardInPath</key>\n"
                               "        <string>/in</string>\n"
                               "        <key>StandardOutPath</key>\n"
                               "        <string>/out</string>\n"
                               "        <key>StandardErrorPath</key>\n"
                               "        <string>/err</string>\n"
                               "        <key>WorkingDirectory</key>\n"
                               "        <string>/w</string>\n"
                               "        <key>KeepAlive</key>\n"
                               "        <false/>\n"
                               "        <key>ThrottleInterval</key>\n"
                               "        <integer>-5</integer>\n"
                               "        <key>WatchPaths</key>\n"
                               "        <array>\n"
                               "        </array>\n" +
                               kTail);
}

TEST(LaunchdPlist, WrittenIntoTheLaunchAgentsFolder) {
  test_support::TempDir temp("jov-plist");
  const std::filesystem::path& home = temp.path();
  test_support::ScopedEnv env;
  env.set("HOME", home.native());
  EXPECT_EQ(LaunchdPlist("abc").get_file_path().value(), home / "Library/LaunchAgents/abc.plist");

  ASSERT_TRUE(create_launch_agent(LaunchdPlist("abc").run_at_load(true)).has_value());
  ASSERT_TRUE(create_launch_agent(LaunchdPlist("abc").keep_alive(true)).has_value());
  std::ifstream in(home / "Library/LaunchAgents/abc.plist");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), LaunchdPlist("abc").keep_alive(true).plist());

  env.set("HOME", home.native() + "/\xff");
  auto bad = LaunchdPlist("abc").get_file_path();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().directory_error()->kind(),
            directories::DirectoryError::Kind::Utf8FromPathBuf);

  // A file where the folder should be: the I/O error.
  env.set("HOME", home.native());
  std::filesystem::remove_all(home / "Library");
  std::ofstream(home / "Library") << "x";
  auto blocked = create_launch_agent(LaunchdPlist("abc"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind(), Error::Kind::IoError);
}

}  // namespace
}  // namespace jov_util::launchd_plist
