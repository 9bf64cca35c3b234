/*
 * Checks the parsers for OS versions and machine ids with fixed text, and the cached readers
 * against the machine the tests run on. The bundle tests mostly use made-up paths, since only
 * bundle_executable and current_exe_origin need real files. The live checks expect Linux and a
 * test program of a fixed name, and the machine id test is skipped where there is no id.
 */
#include "jov_util/system_info.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sha256.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_util::system_info {
namespace {

// An expected value of nullopt means the whole output is refused. A bad third number costs only
// the patch, whereas a bad or missing major, minor or build loses everything. In "+14.-2" the plus
// is dropped and the minus kept, giving 14 and -2.
TEST(SwVers, ParseTable) {
  const std::string head = "ProductName:\tmacOS\n";
  struct Case {
    std::string output;
    std::optional<MacOsVersion> expected;
  };
  const Case cases[] = {
      {head + "ProductVersion:\t13.0\nBuildVersion:\t22A380\n",
       MacOsVersion{13, 0, std::nullopt, "22A380"}},
      {head + "ProductVersion:\t14.2.1.5\nBuildVersion:\t23C71\n", MacOsVersion{14, 2, 1, "23C71"}},
      {head + "ProductVersion:\t14.2.beta\nBuildVersion:\tX\n",
       MacOsVersion{14, 2, std::nullopt, "X"}},
      {head + "ProductVersion:\t+14.-2\nBuildVersion:\tX\n",
       MacOsVersion{14, -2, std::nullopt, "X"}},
      {head + "ProductVersion:\t14.x\nBuildVersion:\tX\n", std::nullopt},
      {head + "ProductVersion:\t14\nBuildVersion:\tX\n", std::nullopt},
      {head + "ProductVersion:\t14..1\nBuildVersion:\tX\n", std::nullopt},
      {head + "ProductVersion:\t99999999999.1\nBuildVersion:\tX\n", std::nullopt},
      {head + "ProductVersion:\t13.0\n", std::nullopt},  // no build line
      {"", std::nullopt},
      // Invalid bytes are replaced, not fatal.
      {"ProductVersion: 12.6.1\nBuildVersion: 21G\xff\n",
       MacOsVersion{12, 6, 1, "21G\xef\xbf\xbd"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_sw_vers(c.output);
    if (!c.expected) {
      EXPECT_FALSE(parsed.has_value()) << c.output;
    } else {
      // Must stop here on failure, because the next line reads the value.
      ASSERT_TRUE(parsed.has_value()) << c.output;
      EXPECT_EQ(std::get<MacOsVersion>(parsed->form()), *c.expected) << c.output;
    }
  }
}

TEST(OSVersion, DisplayForms) {
  EXPECT_EQ(OSVersion(MacOsVersion{13, 0, std::nullopt, "22A380"}).display(),
            "macOS 13.0.0 (22A380)");
  EXPECT_EQ(OSVersion(MacOsVersion{14, 2, 1, "B"}).display(), "macOS 14.2.1 (B)");
  // Without release information only the kernel version is shown.
  EXPECT_EQ(OSVersion(LinuxVersion{"6.1.0-13-amd64", std::nullopt}).display(),
            "Linux 6.1.0-13-amd64");
  // The pretty name is the first field and wins over the plain name, which is used in the next
  // case.
  EXPECT_EQ(OSVersion(LinuxVersion{"6.1", LinuxOsRelease{"Debian GNU/Linux 12 (bookworm)",
                                                         "Debian GNU/Linux"}})
                .display(),
            "Linux 6.1 - Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(OSVersion(LinuxVersion{"6.1", LinuxOsRelease{std::nullopt, "Debian"}}).display(),
            "Linux 6.1 - Debian");
  // A release with neither name adds no dash, the same as having no release at all.
  EXPECT_EQ(OSVersion(LinuxVersion{"6.1", LinuxOsRelease{}}).display(), "Linux 6.1");
  EXPECT_EQ(OSVersion(WindowsVersion{"Windows 10", "19045"}).display(),
            "Windows 10 (or newer) - build 19045");
  EXPECT_EQ(OSVersion(FreeBsdVersion{"14.0"}).display(), "FreeBSD 14.0");
}

TEST(Ioreg, PlatformUuidTable) {
  // The tree characters in front of the key don't matter, because the key is searched for anywhere
  // in the line.
  const std::string uuid_line =
      R"(  |   "IOPlatformUUID" = "564D4C8E-1234-ABCD-9876-0123456789AB")";
  struct Case {
    std::string output;
    const char* expected;  // nullptr: HwidNotFound
  };
  // In the row with doubled quotes, the second equals sign cuts off "trailing", then the spaces
  // and all outer quotes are stripped, which leaves abc.
  const Case cases[] = {
      {"+-o Root\n" + uuid_line + "\n  | \"x\" = 1\n", "564D4C8E-1234-ABCD-9876-0123456789AB"},
      {uuid_line + "\r\n", "564D4C8E-1234-ABCD-9876-0123456789AB"},
      {R"("IOPlatformUUID" = ""abc"" = trailing)", "abc"},
      // The first line naming the key decides, even when a later one would match.
      {"\"IOPlatformUUID\" has no equals\n" + uuid_line + "\n", nullptr},
      {"nothing here\n", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto id = parse_ioreg_platform_uuid(c.output);
    // A refusal must carry the particular error kind and text, not just be empty.
    if (c.expected == nullptr) {
      ASSERT_FALSE(id.has_value()) << c.output;
      EXPECT_EQ(id.error().kind(), Error::Kind::HwidNotFound);
      EXPECT_EQ(id.error().display(), "could not find the os hwid");
    } else {
      ASSERT_TRUE(id.has_value()) << c.output;
      EXPECT_EQ(*id, c.expected);
    }
  }
}

TEST(MachineId, ParsedAndHashed) {
  // The surrounding spaces and the newline must go before hashing, or they would change the system
  // id.
  EXPECT_EQ(parse_machine_id("  0123abcd\n").value(), "0123abcd");
  EXPECT_EQ(parse_machine_id("\n").error().kind(), Error::Kind::HwidNotFound);
  // SHA-256 of the published "abc" test message.
  EXPECT_EQ(system_id_from_raw("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The length is 64 hex digits whatever the input size; 1000 bytes also span several hash blocks.
  EXPECT_EQ(detail::sha256_hex(std::string(1000, 'a')).size(), 64u);
  EXPECT_EQ(detail::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // These 56 bytes fit in one 64-byte block, but the padding byte and the 8-byte length don't, so
  // a second block is needed.
  EXPECT_EQ(detail::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(MachineId, ThisMachineHasAStableId) {
  const auto& id = get_system_id();
  // Some machines, containers for example, have no machine id, so that is a skip and not a
  // failure.
  if (!id) GTEST_SKIP() << "no machine id on this machine";
  EXPECT_EQ(id->size(), 64u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(get_system_id(), id);
  // Reads the file afresh, to show that the cached id is the hash of the current raw id.
  EXPECT_EQ(*id, system_id_from_raw(raw_system_id().value()));
  // Compares addresses, so a second cache with an equal value would fail.
  EXPECT_EQ(&*SYSTEM_ID, &id);  // the one cache
  EXPECT_EQ(SYSTEM_ID->value(), *id);
}

TEST(OsRelease, NamesTable) {
  auto release = parse_os_release(
      "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->pretty_name, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(release->name, "Debian GNU/Linux");
  // A value without quotes is taken as it stands.
  EXPECT_EQ(parse_os_release("NAME=Alpine\n")->name, "Alpine");
  // Other keys alone don't make a release.
  EXPECT_FALSE(parse_os_release("ID=x\n").has_value());
  const auto& version = os_version();
  ASSERT_TRUE(version.has_value());
  // Holds only where the kernel version is read through uname, as os_version does.
  EXPECT_TRUE(version->display().starts_with("Linux "));
  EXPECT_EQ(&*os_version::OS_VERSION, &version);  // filled once, read through either name
  EXPECT_EQ(os_version::OS_VERSION->value().display(), version->display());
}

TEST(AppBundle, FoundByTheThreeFoldersAboveTheExecutable) {
  EXPECT_EQ(app_bundle_path_for("/Users/u/Downloads/Orvane Yelm.app/Contents/MacOS/yelm_desktop"),
            "/Users/u/Downloads/Orvane Yelm.app");
  EXPECT_EQ(app_bundle_path_for("/Users/u/Downloads/Other.app/Contents/MacOS/yelm_desktop"),
            "/Applications/Orvane Yelm.app");
  // A relative path works too: it has exactly the four parts needed, and the result stays
  // relative.
  EXPECT_EQ(app_bundle_path_for("Orvane Yelm.app/Contents/MacOS/yelm_desktop"), "Orvane Yelm.app");
  // With three parts there is no room for a bundle folder, so the fallback is returned.
  EXPECT_EQ(app_bundle_path_for("Contents/MacOS/yelm_desktop"), "/Applications/Orvane Yelm.app");
  // Without the fallback: a bundle only where the executable lies in one.
  EXPECT_EQ(bundle_holding("/opt/Orvane Yelm.app/Contents/MacOS/yelm_desktop"),
            std::filesystem::path("/opt/Orvane Yelm.app"));
  // The right bundle name isn't enough; the executable must lie in MacOS, not in Resources.
  EXPECT_EQ(bundle_holding("/opt/Orvane Yelm.app/Contents/Resources/yelm_desktop"), std::nullopt);
  EXPECT_EQ(bundle_holding("/usr/bin/yelm_desktop"), std::nullopt);
  EXPECT_EQ(bundle_holding("yelm_desktop"), std::nullopt);
  EXPECT_EQ(app_bundle_path(), "/Applications/Orvane Yelm.app");  // tests run outside a bundle
  auto exe = current_exe_origin();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  // Ties this test to the name of the test program, so renaming that needs a change here.
  EXPECT_EQ(exe->filename(), "jov_util_test");
}

// An executable of the bundle is its Contents/MacOS folder joined with the name, when
// something is there.
TEST(BundleExecutable, ExistsInTheBundlesMacOsFolder) {
  test_support::TempDir dir;
  const auto bundle = dir.path() / "Orvane Yelm.app";
  // The folders must really exist, since bundle_executable looks on disk. The inner braces close
  // the stream at once, so the file is written before it is checked.
  std::filesystem::create_directories(bundle / "Contents" / "MacOS");
  { std::ofstream(bundle / "Contents" / "MacOS" / "yelm_integrations") << "x"; }
  EXPECT_EQ(bundle_executable(bundle, "yelm_integrations"),
            bundle / "Contents" / "MacOS" / "yelm_integrations");
  EXPECT_EQ(bundle_executable(bundle, "missing"), std::nullopt);
  // No bundle gives no executable, whatever the name.
  EXPECT_EQ(bundle_executable(std::nullopt, "yelm_integrations"), std::nullopt);
  // An absolute name replaces the path.
  EXPECT_EQ(bundle_executable(bundle, "/bin/sh"), std::filesystem::path("/bin/sh"));
}

}  // namespace
}  // namespace jov_util::system_info
