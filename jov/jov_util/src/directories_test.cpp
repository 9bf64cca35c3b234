/*
 * Checks the path functions against exact strings and DirectoryError against its exact texts. The
 * Directories tests steer the functions through process variables set with ScopedEnv, while the
 * DirectoriesCtx tests pass a Context with fake or chroot parts and set process variables where
 * the code still reads them. text() folds a Result into one string, so a table can hold successes
 * and failures side by side.
 */
#include "jov_util/directories.hpp"

#include <gtest/gtest.h>

#include "test_support/scoped_env.hpp"

namespace jov_util::directories {
namespace {

using jov_os_shim::Context;
using jov_os_shim::env::Env;
using jov_os_shim::fs::Fs;
using jov_os_shim::platform::Os;
using jov_os_shim::platform::Platform;
using test_support::ScopedEnv;

// A failure becomes "error: " plus its display text, which no expected path here starts with.
std::string text(const Result<path>& result) {
  return result ? result->native() : "error: " + result.error().display();
}

TEST(Directories, PathsUnderHomeAndRuntimeFolder) {
  ScopedEnv env;
  // The two runtime variables differ, so the expected "/run/user/7" paths also show that
  // XDG_RUNTIME_DIR wins over TMPDIR.
  env.set("HOME", "/home/u").set("XDG_RUNTIME_DIR", "/run/user/7").set("TMPDIR", "/var/tmp");
  struct Case {
    const char* name;
    Result<path> result;
    const char* expected;
  };
  // The functions run while this table is being built, so the variables have to be set above it.
  const Case cases[] = {
      {"home_local_bin", home_local_bin(), "/home/u/.local/bin"},
      {"config_dir", config_dir(), "/home/u/Library/Application Support"},
      {"jov_data_dir", jov_data_dir(), "/home/u/Library/Application Support/orvane-yelm"},
      {"old_jov_data_dir", old_jov_data_dir(), "/home/u/Library/Application Support/lanternscribe"},
      {"durnhold_cookie_path", durnhold_cookie_path(), "/home/u/.durnhold/cookie"},
      {"runtime_dir", runtime_dir(), "/run/user/7"},
      {"logs_dir", logs_dir(), "/run/user/7/yelmlog"},
      {"desktop_socket_path", desktop_socket_path(), "/run/user/7/wevorun/desktop.sock"},
      {"local_remote_socket_path", local_remote_socket_path(), "/run/user/7/wevorun/remote.sock"},
      {"jovterm_socket_path", jovterm_socket_path("abc"), "/run/user/7/wevorun/t/abc.sock"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.result), c.expected) << c.name;
  // Kept out of the table because it returns a string and not a path.
  EXPECT_EQ(backups_dir_utf8().value(), "/home/u/.orvane-yelm.dotfiles.bak");
}

// Goes through logs_dir(), so each row covers both the choice of the runtime folder and the join
// after it, including the failure when neither variable is set.
TEST(Directories, RuntimeFolderRule) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> tmpdir;
    const char* expected_logs;
  };
  const Case cases[] = {
      {"/run/user/1", "/tmp/x", "/run/user/1/yelmlog"},
      {"", "/tmp/x", "/tmp/x/yelmlog"},  // empty XDG_RUNTIME_DIR counts as unset
      {std::nullopt, "/tmp/x", "/tmp/x/yelmlog"},
      {std::nullopt, "", "yelmlog"},  // empty TMPDIR: a relative path
      {std::nullopt, std::nullopt,
       "error: runtime directory not found: neither XDG_RUNTIME_DIR nor TMPDIR were found"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    // Both variables are set or unset for every row, so that neither the caller's environment nor
    // an earlier row can decide the result.
    c.xdg ? env.set("XDG_RUNTIME_DIR", *c.xdg) : env.unset("XDG_RUNTIME_DIR");
    c.tmpdir ? env.set("TMPDIR", *c.tmpdir) : env.unset("TMPDIR");
    EXPECT_EQ(text(logs_dir()), c.expected_logs);
  }
  ScopedEnv env;
  env.unset("XDG_RUNTIME_DIR").set("TMPDIR", "");
  // The relative result of an empty TMPDIR holds for the deeper socket path as well.
  EXPECT_EQ(text(desktop_socket_path()), "wevorun/desktop.sock");
}

TEST(Directories, EmptyHomeFallsBackToTheUserDatabase) {
  ScopedEnv env;
  env.set("HOME", "");
  auto home = home_dir();
  ASSERT_TRUE(home.has_value());
  // The folder depends on the account running the test, so all that can be said of it is that it
  // is not empty; the next check then compares against whatever was found.
  EXPECT_FALSE(home->empty());
  EXPECT_EQ(jov_data_dir().value(), *home / "Library/Application Support/orvane-yelm");
}

TEST(Directories, MacOsPerUserTempFolderBuffer) {
  // Takes a std::string and not a char pointer, because a pointer would end the input at its first
  // nul.
  const auto buffer = [](std::string bytes) {
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  };
  struct Case {
    std::string bytes;
    const char* expected;
  };
  // Rows with a nul give their length explicitly, counting the written \0: "/var/folders/x/T/" is
  // 17 characters, so 18 bytes with its terminator. In the second row the early nul follows the
  // five characters of "/var/", hence position 5.
  const Case cases[] = {
      {std::string("/var/folders/x/T/\0", 18), "/var/folders/x/T/"},
      {std::string("/var/\0folders\0", 14),
       "error: data provided contains an interior nul byte at pos 5"},
      {"/var/folders", "error: data provided is not nul terminated"},
      {"", "error: data provided is not nul terminated"},  // a failed query
      {std::string("/var/\xff\0", 7), "error: C string contained non-utf8 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(path_from_confstr_buffer(buffer(c.bytes))), c.expected);
  }
  auto good = buffer(std::string("/sys/T/\0", 8));
  auto bad = buffer("no nul");
  EXPECT_EQ(text(runtime_dir_macos(std::nullopt, good)), "/sys/T/");
  // An empty TMPDIR is still a set one, so it wins over the system folder and gives an empty path.
  EXPECT_EQ(text(runtime_dir_macos(std::string(""), good)), "");
  EXPECT_EQ(text(runtime_dir_macos(std::string("/t"), good)), "/t");
  // The system answer is checked even when TMPDIR is set.
  EXPECT_EQ(text(runtime_dir_macos(std::string("/t"), bad)),
            "error: data provided is not nul terminated");
  // The error is taken into a variable of its own, since source() is read below, after the
  // temporary Result is gone.
  auto error = path_from_confstr_buffer(buffer(std::string("/v/\xff\0", 5))).error();
  EXPECT_EQ(error.kind(), DirectoryError::Kind::IntoString);
  // Stops the test here if there is no source, because the next line dereferences it.
  ASSERT_NE(error.source(), nullptr);
  // The bytes '/', 'v' and '/' take indexes 0 to 2, so the bad one is at 3.
  EXPECT_EQ(error.source()->display(), "invalid utf-8 sequence of 1 bytes from index 3");
}

TEST(Directories, BackupFolderName) {
  // The single-digit month, day, hour, minute and second show the zero padding, and March shows
  // that the month is counted from 1.
  EXPECT_EQ(backup_folder_name(1709622489).value(), "2024-03-05_07-08-09");
  EXPECT_EQ(backup_folder_name(0).value(), "1970-01-01_00-00-00");
  ScopedEnv env;
  env.set("HOME", "/home/u");
  // This name comes from the current clock, so only its parent folder and its shape can be
  // checked.
  auto dir = utc_backup_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->parent_path(), "/home/u/.orvane-yelm.dotfiles.bak");
  // YYYY-MM-DD_HH-MM-SS
  const std::string name = dir->filename().native();
  // Four digits for the year, five pairs of two and five separators make 19. A wrong length stops
  // the test before positions are compared.
  ASSERT_EQ(name.size(), 19u);
  for (size_t i = 0; i < name.size(); ++i) {
    // Here '0' stands for any digit, '_' parts the date from the time at index 10, and the dashes
    // fall at 4, 7, 13 and 16.
    char expected = i == 10 ? '_' : (i == 4 || i == 7 || i == 13 || i == 16) ? '-' : '0';
    if (expected == '0') {
      EXPECT_TRUE(name[i] >= '0' && name[i] <= '9') << name;
    } else {
      EXPECT_EQ(name[i], expected) << name;
    }
  }
}

TEST(Directories, BackupsFolderMustBeUtf8) {
  ScopedEnv env;
  // A lone 0xff byte is never valid UTF-8. The expected message shows it as the three bytes of
  // U+FFFD and includes the backup folder, because the joined path is what gets checked.
  env.set("HOME", "/home/\xff");
  auto dir = backups_dir_utf8();
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().kind(), DirectoryError::Kind::Utf8FromPathBuf);
  EXPECT_EQ(dir.error().display(),
            "PathBuf contains invalid UTF-8: /home/\xef\xbf\xbd/.orvane-yelm.dotfiles.bak");
}

TEST(DirectoriesCtx, HomeFolderThroughTheContext) {
  // Builds a context whose environment is just the given map, so the process's HOME plays no part.
  auto fake_home = [](std::map<std::string, std::string> vars) {
    return home_dir_ctx(
        Context::with(Fs::fake(), Env::fake(std::move(vars)), Platform::fake(Os::Mac)));
  };
  EXPECT_EQ(text(fake_home({{"HOME", "/home/f"}})), "/home/f");
  EXPECT_EQ(text(fake_home({{"HOME", ""}})), "error: home directory not found");
  // A fake environment has no fallback to the user database, unlike home_dir() in the process.
  EXPECT_EQ(text(fake_home({})), "error: home directory not found");
  // A HOME that is not valid UTF-8 is treated as missing.
  EXPECT_EQ(text(fake_home({{"HOME", "/h\xff"}})), "error: home directory not found");

  auto chroot = Fs::chroot().value();
  Context ctx = Context::with(chroot, Env::fake({{"HOME", "/home/f"}}), Platform::fake(Os::Linux));
  // The right side is written without its leading slash, since joining an absolute path would
  // discard the chroot root.
  EXPECT_EQ(home_dir_ctx(ctx).value(), chroot.root() / "home/f");

  ScopedEnv env;
  env.set("HOME", "/home/real");
  // The real context returns the process's home with nothing put in front of it.
  EXPECT_EQ(text(home_dir_ctx(Context::real())), "/home/real");
}

TEST(DirectoriesCtx, UpdateLockLiesUnderTheChrootRoot) {
  ScopedEnv env;
  env.set("HOME", "/home/u");
  auto chroot = Fs::chroot().value();
  // The fake environment has no HOME, which shows that the data folder is found from the process's
  // variable set above.
  Context ctx = Context::with(chroot, Env::fake(), Platform::fake(Os::Linux));
  EXPECT_EQ(update_lock_path(ctx).value(),
            chroot.root() / "home/u/Library/Application Support/orvane-yelm/update.lock");
  EXPECT_EQ(text(update_lock_path(Context::real())),
            "/home/u/Library/Application Support/orvane-yelm/update.lock");
}

TEST(DirectoriesCtx, ResourcesFolderByPlatform) {
  ScopedEnv env;
  env.set("HOME", "/home/u");
  const auto ctx = [](Os os, std::map<std::string, std::string> vars = {}) {
    // "/opt/app" is the fake current folder, from which the AppImage case below builds its path.
    return Context::with(Fs::fake(), Env::fake(std::move(vars), "/opt/app"), Platform::fake(os));
  };
  EXPECT_EQ(text(themes_dir(ctx(Os::Linux))), "/usr/share/orvane-yelm/themes");
  EXPECT_EQ(text(bundle_metadata_path(ctx(Os::Linux))),
            "/usr/share/orvane-yelm/bundle-metadata/metadata.json");
  // An APPIMAGE variable that is present but empty is enough to select the AppImage layout.
  EXPECT_EQ(text(resources_path_ctx(ctx(Os::Linux, {{"APPIMAGE", ""}}))),
            "/opt/app/lib/yelm-desktop");
  // Windows: under the data folder found from the process's home, not the context's.
  EXPECT_EQ(text(resources_path_ctx(ctx(Os::Windows, {{"HOME", "/ctx"}}))),
            "/home/u/Library/Application Support/orvane-yelm/resources");
  // macOS: inside the bundle; a test binary is in no bundle, so the standard location.
  EXPECT_EQ(text(themes_dir(ctx(Os::Mac))),
            "/Applications/Orvane Yelm.app/Contents/Resources/themes");
  // The override is used as is, even when the resources folder cannot be found.
  env.unset("HOME");
  // An empty override gives an empty path and does not fall back to the resources folder.
  EXPECT_EQ(text(bundle_metadata_path(ctx(Os::Windows, {{"YELM_BUNDLE_METADATA_PATH", ""}}))), "");
  EXPECT_EQ(text(bundle_metadata_path(ctx(Os::Linux, {{"YELM_BUNDLE_METADATA_PATH", "/m.json"}}))),
            "/m.json");
}

TEST(DirectoryError, DisplayTexts) {
  using jov_os_shim::IoError;
  struct Case {
    DirectoryError error;
    const char* display;
    const char* debug;
  };
  // Each row pairs the message with the debug form. Time, nul and I/O errors carry payloads, so
  // their rows also check how text is quoted and bytes are listed.
  const Case cases[] = {
      {DirectoryError::no_home_directory(), "home directory not found", "NoHomeDirectory"},
      {DirectoryError::no_runtime_directory(),
       "runtime directory not found: neither XDG_RUNTIME_DIR nor TMPDIR were found",
       "NoRuntimeDirectory"},
      {DirectoryError::non_absolute_path("rel/x"), "non absolute path: \"rel/x\"",
       "NonAbsolutePath(\"rel/x\")"},
      {DirectoryError::unsupported_os(Os::Windows), "unsupported platform: Windows",
       "UnsupportedOs(Windows)"},
      {DirectoryError::io(IoError::custom(jov_os_shim::IoErrorKind::Other, "boom")),
       "IO Error: boom", "Io(Custom { kind: Other, error: \"boom\" })"},
      {DirectoryError::time_format("bad clock"), "bad clock", "TimeFormat(\"bad clock\")"},
      {DirectoryError::utf8_from_path(), "Path contains invalid UTF-8",
       "Utf8FromPath(Utf8PathError)"},
      {DirectoryError::from_vec_with_nul({97, 0, 98}, 1),
       "data provided contains an interior nul byte at pos 1",
       "FromVecWithNul(FromVecWithNulError { error_kind: InteriorNul(1), bytes: [97, 0, 98] })"},
      {DirectoryError::from_vec_with_nul({97}, std::nullopt), "data provided is not nul terminated",
       "FromVecWithNul(FromVecWithNulError { error_kind: NotNulTerminated, bytes: [97] })"},
      {DirectoryError::yelm_parent_not_set(), "YELM_PARENT env variable not set",
       "YelmParentNotSet"},
      {DirectoryError::not_app_image(), "must be ran from an appimage executable", "NotAppImage"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  auto io = DirectoryError::io(IoError::from_errno(2));
  // Also proves that source_ is set, so the next line may dereference source().
  ASSERT_NE(io.io_error(), nullptr);
  EXPECT_EQ(io.source()->display(), "No such file or directory (os error 2)");
  // A kind built without a cause reports a null source.
  EXPECT_EQ(DirectoryError::no_home_directory().source(), nullptr);
}

}  // namespace
}  // namespace jov_util::directories
