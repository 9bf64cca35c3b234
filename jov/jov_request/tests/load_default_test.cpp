// Reading "~/.durnhold/cookie" from a home folder of the test's own, and the request error's
// texts.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "jov_request/durnhold.hpp"
#include "jov_request/error.hpp"
#include "jov_request/request_client.hpp"
#include "jov_settings/error.hpp"
#include "jov_util/directories.hpp"

namespace {

namespace fs = std::filesystem;
using jov_request::durnhold::DurnholdCookies;
using jov_request::durnhold::DurnholdError;

// HOME pointed at a fresh folder holding ".durnhold" for the test's life.
class CookieHome : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    if (old) old_home_ = old;
    home_ = fs::temp_directory_path() /
            ("durnhold-home-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / ".durnhold");
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (old_home_)
      ::setenv("HOME", old_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
    fs::remove_all(home_);
  }
  fs::path cookie() const { return home_ / ".durnhold" / "cookie"; }
  void write(const std::string& text) const { write_to(cookie(), text); }
  static void write_to(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  fs::path home_;
  std::optional<std::string> old_home_;
};

TEST_F(CookieHome, AnEmptyFileIsAnEmptyList) {
  write("");
  auto loaded = DurnholdCookies::load_default();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_TRUE(loaded->cookies.empty());
  // Emptied after it held a cookie: still an empty list, not a leftover error of the OS.
  write("sso.example.invalid\tFALSE\t/\tTRUE\t0\tsid\tv1\n");
  ASSERT_EQ(DurnholdCookies::load_default().value().cookies.size(), 1u);
  write("");
  loaded = DurnholdCookies::load_default();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_TRUE(loaded->cookies.empty());
}

TEST_F(CookieHome, MissingFileFolderAndBadText) {
  auto missing = DurnholdCookies::load_default();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), DurnholdError::Kind::NoCookieFound);
  EXPECT_EQ(missing.error().display(),
            "no Durnhold cookie found: run `gorvash -s` to refresh the cookie");

  fs::create_directory(cookie());
  auto folder = DurnholdCookies::load_default();
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind(), DurnholdError::Kind::FailedToRead);
  EXPECT_EQ(folder.error().display(),
            "failed to read the Durnhold cookie (at ~/.durnhold/cookie): Is a directory (os error "
            "21)");
  fs::remove(cookie());

  write("\xff\xfe");
  auto binary = DurnholdCookies::load_default();
  ASSERT_FALSE(binary.has_value());
  EXPECT_EQ(binary.error().kind(), DurnholdError::Kind::FailedToRead);

  write("sso.example.invalid\tMAYBE\t/\tTRUE\t0\tsid\tv1\n");
  auto bad = DurnholdCookies::load_default();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), DurnholdError::Kind::ParseError);
}

// What someone else may put in the cookie file's place is refused at once: a FIFO with no
// writer, a link to a device without end, a file past the bound.
TEST_F(CookieHome, OnlyABoundedRegularFileIsRead) {
  const std::string line = "sso.example.invalid\tFALSE\t/\tTRUE\t0\tsid\tv1\n";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string error;  // after the path
  };
  const Case cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       " is not a regular file"},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       " is not a regular file"},
      {"over the bound",
       [&](const fs::path& p) {
         std::ofstream out(p, std::ios::binary);
         for (std::size_t n = 0; n <= jov_request::durnhold::kMaxCookieFileBytes; n += line.size())
           out << line;
       },
       " is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(cookie());
    c.make(cookie());
    auto loaded = DurnholdCookies::load_default();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), DurnholdError::Kind::FailedToRead);
    EXPECT_EQ(loaded.error().display(),
              "failed to read the Durnhold cookie (at ~/.durnhold/cookie): " + cookie().string() +
                  c.error);
  }
  // A link to a regular file is read through.
  fs::remove(cookie());
  write_to(home_ / "elsewhere", line);
  fs::create_symlink(home_ / "elsewhere", cookie());
  auto linked = DurnholdCookies::load_default();
  ASSERT_TRUE(linked.has_value()) << linked.error().display();
  EXPECT_EQ(linked->cookies.size(), 1u);
}

TEST_F(CookieHome, NoHomeIsADirectoryError) {
  ::unsetenv("HOME");
  auto loaded = DurnholdCookies::load_default();
  if (loaded.has_value() || loaded.error().kind() != DurnholdError::Kind::Directories) {
    GTEST_SKIP() << "the home folder is found without HOME (from the password database)";
  }
  EXPECT_EQ(loaded.error().display(), "home directory not found");
}

TEST(CookieJar, AddedCookiesAreInTheJar) {
  jov_request::durnhold::Cookie cookie;
  cookie.name = "jar-test";
  cookie.value = "v";
  cookie.path = "/";
  jov_request::durnhold::JAR.add("https://jar.example.invalid/", cookie);
  auto shared = cookie;
  shared.name = "jar-shared";
  shared.domain = "jar.example.invalid";
  shared.secure = true;
  jov_request::durnhold::JAR.add("https://jar.example.invalid/", shared);
  std::vector<std::string> ours;
  for (const auto& line : jov_request::durnhold::JAR.cookie_lines())
    if (line.find("\tjar-") != std::string::npos) ours.push_back(line);
  // A cookie without a Domain attribute stays host-only, one with it covers the subdomains.
  EXPECT_EQ(ours,
            (std::vector<std::string>{"jar.example.invalid\tFALSE\t/\tFALSE\t0\tjar-test\tv",
                                      ".jar.example.invalid\tTRUE\t/\tTRUE\t0\tjar-shared\tv"}));
}

TEST(RequestError, TextsAndDebugForms) {
  using jov_request::error::Error;
  namespace rc = jov_request::request_client;
  const auto io = jov_os_shim::IoError::from_errno(ENOENT);
  struct Case {
    Error error;
    Error::Kind kind;
    std::string display;
    std::string debug_prefix;
  } cases[] = {
      {Error::http(
           rc::ClientError(rc::ClientError::Kind::Connect, "https://a.invalid/", "refused")),
       Error::Kind::Http, "libcurl error: ", "Http("},
      {Error::json("expected value at line 1 column 1"), Error::Kind::Json,
       "nlohmann::json error: expected value at line 1 column 1", "Json(\"expected value"},
      {Error::io(io), Error::Kind::Io, "Io error: " + io.display(), "Io("},
      {Error::dir(jov_util::directories::DirectoryError::no_home_directory()), Error::Kind::Dir,
       "Dir error: home directory not found", "Dir("},
      {Error::settings(jov_settings::error::Error::settings_not_object()), Error::Kind::Settings,
       "Settings error: " + jov_settings::error::Error::settings_not_object().display(),
       "Settings("},
      {Error::no_client(), Error::Kind::NoClient, "No client", "NoClient"},
      {Error::no_token(), Error::Kind::NoToken, "No token", "NoToken"},
      {Error::url_parse_error("relative URL without a base"), Error::Kind::UrlParseError,
       "Url parse error: relative URL without a base", "UrlParseError(\"relative"},
      {Error::durnhold(DurnholdError::no_cookie_found()), Error::Kind::Durnhold,
       "Durnhold error: no Durnhold cookie found: run `gorvash -s` to refresh the cookie",
       "Durnhold(NoCookieFound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.display().substr(0, c.display.size()), c.display);
    EXPECT_EQ(c.error.debug().substr(0, c.debug_prefix.size()), c.debug_prefix);
  }
  EXPECT_EQ(cases[5].error.debug(), "NoClient");
  EXPECT_EQ(cases[6].error.debug(), "NoToken");
  // The cookie error stays reachable, as the chain's cause.
  const Error& durnhold = cases[8].error;
  ASSERT_NE(durnhold.durnhold_error(), nullptr);
  EXPECT_EQ(durnhold.durnhold_error()->kind(), DurnholdError::Kind::NoCookieFound);
  ASSERT_NE(durnhold.source(), nullptr);
  EXPECT_EQ(cases[5].error.source(), nullptr);
}

}  // namespace
