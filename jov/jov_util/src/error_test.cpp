#include "jov_util/error.hpp"

#include <gtest/gtest.h>

#include "jov_util/shell.hpp"

namespace jov_util {
namespace {

using jov_os_shim::IoError;
using jov_os_shim::IoErrorKind;

TEST(UtilError, DisplayTexts) {
  struct Case {
    Error error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {Error::io(IoError::custom(IoErrorKind::Other, "x")), "io operation error",
       "IoError(Custom { kind: Other, error: \"x\" })"},
      {Error::unsupported_platform(), "unsupported platform", "UnsupportedPlatform"},
      {Error::unsupported_arch(), "unsupported architecture", "UnsupportedArch"},
      {Error::directory(directories::DirectoryError::no_home_directory()),
       "home directory not found", "Directory(NoHomeDirectory)"},
      {Error::no_parent_process(), "process has no parent", "NoParentProcess"},
      {Error::hwid_not_found(), "could not find the os hwid", "HwidNotFound"},
      {Error::unknown_shell("tcsh"), "the shell, `tcsh`, isn't supported yet",
       "UnknownShell(\"tcsh\")"},
      {Error::missing_env("DISPLAY"), "missing environment variable `DISPLAY`",
       "MissingEnv(\"DISPLAY\")"},
      {Error::unknown_display_server("mir"), "unknown display server `mir`",
       "UnknownDisplayServer(\"mir\")"},
      {Error::unknown_desktop({"a", "b", "c"}),
       "unknown desktop, checked environment variables: XDG_CURRENT_DESKTOP: `a`, "
       "XDG_SESSION_DESKTOP: `b`, GDMSESSION: `c`",
       "UnknownDesktop(UnknownDesktopErrContext { xdg_current_desktop: \"a\", "
       "xdg_session_desktop: \"b\", gdm_session: \"c\" })"},
      {Error::str_utf8(jov_os_shim::utf8::Utf8Error(3, 1)),
       "invalid utf-8 sequence of 1 bytes from index 3",
       "StrUtf8Error(Utf8Error { valid_up_to: 3, error_len: Some(1) })"},
      {Error::str_utf8(jov_os_shim::utf8::Utf8Error(4, std::nullopt)),
       "incomplete utf-8 byte sequence from index 4",
       "StrUtf8Error(Utf8Error { valid_up_to: 4, error_len: None })"},
      {Error::shell_version(shell::Shell::Fish), "Failed to parse shell fish version",
       "ShellVersion(Fish)"},
      {Error::json("EOF while parsing a value at line 1 column 0"),
       "EOF while parsing a value at line 1 column 0",
       "Json(\"EOF while parsing a value at line 1 column 0\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(UtilError, Sources) {
  Error io = IoError::from_errno(13);  // converts implicitly
  EXPECT_EQ(io.kind(), Error::Kind::IoError);
  ASSERT_NE(io.source(), nullptr);
  EXPECT_EQ(io.source()->display(), "Permission denied (os error 13)");
  EXPECT_EQ(jov_os_shim::error_chain(io), "io operation error: Permission denied (os error 13)");

  // A directory error shows its own text and passes on its own source.
  Error dir = directories::DirectoryError::io(IoError::from_errno(2));
  EXPECT_EQ(dir.display(), "IO Error: No such file or directory (os error 2)");
  ASSERT_NE(dir.source(), nullptr);
  EXPECT_EQ(dir.source()->display(), "No such file or directory (os error 2)");
  EXPECT_EQ(Error::directory(directories::DirectoryError::no_home_directory()).source(), nullptr);

  EXPECT_EQ(Error::json("bad").source(), nullptr);
  Error json = Error::json("io", IoError::from_errno(5));
  ASSERT_NE(json.source(), nullptr);
  EXPECT_EQ(json.source()->display(), "Input/output error (os error 5)");
  EXPECT_EQ(Error::hwid_not_found().source(), nullptr);
}

}  // namespace
}  // namespace jov_util
