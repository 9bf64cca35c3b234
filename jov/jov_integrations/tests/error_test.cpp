/*
 * Checks the text forms of Error, the helpers that turn I/O failures into its variants, and the
 * backup of a single file. The first tests build errors by hand and compare their texts exactly,
 * so a change of wording fails here. Results are then passed through with_path and with_context,
 * as free functions and through ErrorExt, to see which variant comes out. The backup test works on
 * real files in a temporary home and reads the folder's name back as a time to compare with the
 * clock.
 */
#include "jov_integrations/error.hpp"

#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <chrono>
#include <ctime>

#include "jov_integrations/backup.hpp"
#include "support.hpp"

namespace jov_integrations {
namespace {

using jov_os_shim::IoError;
using jov_os_shim::IoErrorKind;
using testing::TempHome;

TEST(Error, DisplayAndDebugTexts) {
  // A null debug means that the debug text is not compared for that row; display is compared for
  // each row.
  struct Case {
    Error error;
    const char* display;
    const char* debug;
  };
  // The byte 0xff is not valid UTF-8, so display replaces it with U+FFFD, the three bytes ef bf
  // bd. Contexts print from the outside in: "inner" wrapped in "middle" and then in "outer" reads
  // "outer: middle: inner", while debug puts the innermost error first.
  const Case cases[] = {
      {Error::legacy_installation("x"), "Legacy integration: x", "LegacyInstallation(\"x\")"},
      {Error::improper_installation("x"), "Improper integration installation: x",
       "ImproperInstallation(\"x\")"},
      {Error::not_installed("x"), "Integration not installed: x", "NotInstalled(\"x\")"},
      {Error::file_does_not_exist("/a/b"), "File does not exist: /a/b",
       "FileDoesNotExist(\"/a/b\")"},
      {Error::file_does_not_exist("/a/\xff"), "File does not exist: /a/\xef\xbf\xbd", nullptr},
      {Error::io(IoError::from_errno(ENOENT)), "IO Error: No such file or directory (os error 2)",
       nullptr},
      {Error::strip_prefix(), "prefix not found", "StripPrefix(StripPrefixError(()))"},
      {Error::custom("as is"), "as is", "Custom(\"as is\")"},
      {Error::application_not_installed("VSCode"), "Application not installed: VSCode", nullptr},
      {Error::input_method(input_method::InputMethodError::os_status(-50)),
       "OSStatus error code: -50", "InputMethod(OSStatusError(-50))"},
      {Error::dir(jov_util::directories::DirectoryError::no_home_directory()),
       "home directory not found", nullptr},
      {Error::permission_denied("/etc/x", IoError::from_errno(EACCES)), "Permission denied: /etc/x",
       "PermissionDenied { path: \"/etc/x\", inner: Os { code: 13, kind: PermissionDenied, "
       "message: \"Permission "
       "denied\" } }"},
      {Error::posix(EACCES), "POSIX error: EACCES: Permission denied", "Posix(EACCES)"},
      {Error::context(Error::context(Error::custom("inner"), "middle"), "outer"),
       "outer: middle: inner",
       "Context { error: Context { error: Custom(\"inner\"), context: \"middle\" }, context: "
       "\"outer\" }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    if (c.debug) {
      EXPECT_EQ(c.error.debug(), c.debug);
    }
  }
  // Sources: Io holds its I/O error; a permission error shows only the path and has none.
  EXPECT_NE(Error::io(IoError::from_errno(ENOENT)).source(), nullptr);
  EXPECT_EQ(Error::permission_denied("/x", IoError::from_errno(EACCES)).source(), nullptr);
  EXPECT_EQ(Error::strip_prefix().source(), nullptr);
}

TEST(Error, VerboseMessageShowsThePermissionRepairCommandWithItsEscapes) {
  Error denied = Error::permission_denied("/home/u/.zshrc", IoError::from_errno(EACCES));
  auto m = denied.verbose_message();
  EXPECT_EQ(m.message, "Permissions denied for \x1b[1m/home/u/.zshrc\x1b[0m");
  ASSERT_TRUE(m.details);
  EXPECT_EQ(*m.details,
            "To automatically fix the permissions run: \x1b[35msudo yelm debug "
            "fix-permissions\x1b[39m\n\n"
            "  Error: \x1b[31mPermission denied (os error 13)\x1b[39m");
  // With details, the text is message, blank line, details, blank line; without them, as checked
  // below, it is the message and a single line end.
  EXPECT_EQ(m.to_string(), m.message + "\n\n" + *m.details + "\n\n");

  // Any other error, a context around a permission error included, is its text alone.
  auto plain = Error::context(std::move(denied), "Could not create directory /x").verbose_message();
  EXPECT_FALSE(plain.details);
  EXPECT_EQ(plain.to_string(),
            "Could not create directory /x: Permission denied: /home/u/.zshrc\n");
}

TEST(Error, WithPathAndWithContextTurnIoFailuresIntoTheirVariants) {
  // EACCES is singled out: it becomes PermissionDenied and carries the given path. ENOENT below
  // stays an Io error, and a result that holds a value, such as 7, passes through unchanged.
  auto denied = error::with_path(
      base_error::Result<void, IoError>(std::unexpected(IoError::from_errno(EACCES))), "/f");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), Error::Kind::PermissionDenied);
  EXPECT_EQ(denied.error().file_path(), "/f");
  auto missing = error::with_path(
      base_error::Result<int, IoError>(std::unexpected(IoError::from_errno(ENOENT))), "/f");
  EXPECT_EQ(missing.error().kind(), Error::Kind::Io);
  EXPECT_EQ(*error::with_path(base_error::Result<int, IoError>(7), "/f"), 7);

  // The callback returns the context text, which is put in front of the converted error. So the
  // text reads context, then "IO Error: ", then the system message.
  auto failed = error::with_context(
      base_error::Result<void, IoError>(std::unexpected(IoError::from_errno(EEXIST))),
      [](const IoError&) { return std::string("Could not create directory /a/b"); });
  EXPECT_EQ(failed.error().display(),
            "Could not create directory /a/b: IO Error: File exists (os error 17)");

  // The same through the extension's name.
  auto ext_denied = error::ErrorExt::with_path(
      base_error::Result<void, IoError>(std::unexpected(IoError::from_errno(EACCES))), "/g");
  EXPECT_EQ(ext_denied.error().kind(), Error::Kind::PermissionDenied);
  EXPECT_EQ(ext_denied.error().file_path(), "/g");
  auto ext_failed = error::ErrorExt::with_context(
      base_error::Result<int, IoError>(std::unexpected(IoError::from_errno(EEXIST))),
      [](const IoError&) { return std::string("Could not create symlink /s"); });
  EXPECT_EQ(ext_failed.error().display(),
            "Could not create symlink /s: IO Error: File exists (os error 17)");
}

TEST(Backup, CopiesIntoTheUtcSecondFolderKeepingBitsAndSkipsMissingFiles) {
  TempHome home;
  testing::write_file(home / ".zshrc", "original\n", 0640);
  // Read from the clock the folder's name comes from: std::time reads a coarser clock, which
  // can still show the last second when the name already shows the next one.
  const auto seconds_now = [] {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  };
  // Whole seconds before and after the call bracket the folder's name. If the call starts in
  // second 10 and takes the name in second 11, before is 10 while named and after are 11, which
  // both bounds accept.
  const std::time_t before = seconds_now();
  ASSERT_TRUE(backup::backup_file(home / ".zshrc", std::nullopt));
  const std::time_t after = seconds_now();

  std::vector<std::filesystem::path> folders;
  for (auto& e : std::filesystem::directory_iterator(home / ".orvane-yelm.dotfiles.bak"))
    folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 1u);
  // YYYY-MM-DD_HH-MM-SS, UTC, taken while the call ran.
  std::tm tm{};
  // strptime succeeds when the front of the name matches, so text after the seconds would go
  // unnoticed. The length check closes that gap: 10 for the date, 1 for the underscore and 8 for
  // the time make 19.
  ASSERT_NE(strptime(folders[0].filename().c_str(), "%Y-%m-%d_%H-%M-%S", &tm), nullptr);
  ASSERT_EQ(folders[0].filename().string().size(), 19u);
  // timegm reads the fields as UTC; mktime would shift the value by the machine's time zone.
  const std::time_t named = timegm(&tm);
  EXPECT_GE(named, before);
  EXPECT_LE(named, after);
  EXPECT_EQ(testing::read_file(folders[0] / ".zshrc"), "original\n");
  EXPECT_EQ(testing::file_mode(folders[0] / ".zshrc"), 0640u);

  // A given folder that already holds a copy of that name: replaced.
  testing::write_file(home / "given/.zshrc", "older copy", 0600);
  // The copy goes straight into the given folder, without a dated subfolder. The older copy had
  // mode 0600, so finding 0640 afterwards shows that the bits come from the source.
  ASSERT_TRUE(backup::backup_file(home / ".zshrc", home / "given"));
  EXPECT_EQ(testing::read_file(home / "given/.zshrc"), "original\n");
  EXPECT_EQ(testing::file_mode(home / "given/.zshrc"), 0640u);

  // Missing files and dangling links: success, nothing made.
  std::filesystem::create_symlink(home / "nowhere", home / ".dangling");
  EXPECT_TRUE(backup::backup_file(home / ".missing", home / "fresh"));
  EXPECT_TRUE(backup::backup_file(home / ".dangling", home / "fresh"));
  EXPECT_FALSE(std::filesystem::exists(home / "fresh"));
}

}  // namespace
}  // namespace jov_integrations
