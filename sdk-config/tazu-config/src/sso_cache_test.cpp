// The single-sign-on token cache file: its name, reading, writing and the way a save
// replaces the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "debug_render/debug_render.hpp"
#include "tazu_config/sso/cache.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "test_support.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace tazu_config::sso::cache;
using tazu_config_test::run;
using CacheKind = CachedSsoTokenError::Kind;
using tazu_types::os_shim_internal::Env;
using tazu_types::os_shim_internal::Fs;

SystemTime at(std::int64_t secs, std::int64_t nanos = 0) {
  return SystemTime{} + std::chrono::seconds(secs) +
         std::chrono::duration_cast<SystemTime::duration>(std::chrono::nanoseconds(nanos));
}

CachedSsoToken token(std::string access, SystemTime expires) {
  CachedSsoToken t;
  t.access_token = SecretString(std::move(access));
  t.expires_at = expires;
  return t;
}

TEST(SsoCachePath, IsTheHomeFolderAndTheHexSha1OfTheIdentifier) {
  EXPECT_EQ(cached_token_path("", "/home/user"),
            "/home/user/.tazu/sso/cache/da39a3ee5e6b4b0d3255bfef95601890afd80709.json");
  EXPECT_EQ(cached_token_path("abc", "/home/user/"), cached_token_path("abc", "/home/user"));
  EXPECT_EQ(cached_token_path("abc", "/h"),
            "/h/.tazu/sso/cache/a9993e364706816aba3e25717850c26c9cd0d89d.json");
  // Hashed exactly as given: no trimming, no case folding.
  EXPECT_NE(cached_token_path("ABC", "/h"), cached_token_path("abc", "/h"));
  EXPECT_NE(cached_token_path(" abc", "/h"), cached_token_path("abc", "/h"));
  EXPECT_EQ(cached_token_path("x", ""),
            ".tazu/sso/cache/11f6ad8ec52a2984abaafd7c3b516503785c2072.json");
}

TEST(SsoCacheParse, ReadsEveryFieldWhateverTheCaseOfItsKey) {
  const std::string doc =
      R"({"accessToken":"at","expiresAt":"2021-12-25T21:30:00Z","refreshToken":"rt","clientId":"cid",)"
      R"("clientSecret":"cs","registrationExpiresAt":"2022-12-25T13:30:00.5Z","region":"us-west-2",)"
      R"("startUrl":"https://d.example.com/start"})";
  for (const std::string& text :
       {doc, std::string(R"({"ACCESSTOKEN":"at","ExpiresAT":"2021-12-25T21:30:00Z"})")}) {
    auto t = parse_cached_token(text);
    ASSERT_TRUE(t) << t.error().to_string();
    EXPECT_EQ(t->access_token.str(), "at");
    EXPECT_EQ(t->expires_at, at(1640467800));
  }
  auto t = parse_cached_token(doc);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->refresh_token->str(), "rt");
  EXPECT_EQ(t->client_id, "cid");
  EXPECT_EQ(t->client_secret->str(), "cs");
  EXPECT_EQ(t->registration_expires_at, at(1671975000, 500'000'000));
  EXPECT_EQ(t->region, "us-west-2");
  EXPECT_EQ(t->start_url, "https://d.example.com/start");

  auto minimal =
      parse_cached_token("{\"accessToken\":\"a\",\"expiresAt\":\"2021-12-25T21:30:00Z\"}\n  ");
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->refresh_token || minimal->client_id || minimal->client_secret ||
               minimal->region || minimal->registration_expires_at || minimal->start_url);
}

TEST(SsoCacheParse, KeepsTheLastValueAndSkipsWhatItDoesNotKnow) {
  auto t = parse_cached_token(
      R"({"accessToken":"old","other":{"a":[1,{"b":[]}],"c":null},"list":[[],{}],"accessToken":"new",)"
      R"("region":7,"expiresAt":"2021-12-25T21:30:00Z"})");
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->access_token.str(), "new");
  EXPECT_FALSE(t->region);  // not a string: absent
}

TEST(SsoCacheParse, FailuresNameWhatWentWrong) {
  struct Case {
    std::string text;
    CacheKind kind;
    std::string display;
  };
  const std::string expiry = R"("expiresAt":"2021-12-25T21:30:00Z")";
  const Case cases[] = {
      {"", CacheKind::Other, "expected a JSON document starting with `{`"},
      {"[]", CacheKind::Other, "expected a JSON document starting with `{`"},
      {"{" + expiry + "}", CacheKind::MissingField,
       "missing field `accessToken` in cached SSO token file"},
      {R"({"accessToken":"a"})", CacheKind::MissingField,
       "missing field `expiresAt` in cached SSO token file"},
      {R"({"accessToken":"a","expiresAt":1640467800})", CacheKind::MissingField,
       "missing field `expiresAt` in cached SSO token file"},
      {R"({"accessToken":"a","expiresAt":"2021-12-25T21:30:00+00:00"})", CacheKind::InvalidField,
       "invalid value for the `expiresAt` field in the cached SSO token file"},
      {R"({"accessToken":"a","expiresAt":"2021-12-25 21:30:00Z"})", CacheKind::InvalidField,
       "invalid value for the `expiresAt` field in the cached SSO token file"},
      {R"({"accessToken":"a",)" + expiry + R"(,"registrationExpiresAt":"soon"})",
       CacheKind::InvalidField,
       "invalid value for the `registrationExpiresAt` field in the cached SSO token file"},
      {R"({"accessToken":"a",)" + expiry + "}{}", CacheKind::Other,
       "found more JSON tokens after completing parsing"},
      {R"({"accessToken":"a\q",)" + expiry + "}", CacheKind::JsonError,
       "invalid JSON in cached SSO token file"},
      {R"({"accessToken":"a",)" + expiry, CacheKind::Other, "expected object key, found: None"},
      {R"({"accessToken":"a",)" + expiry + " ", CacheKind::JsonError,
       "invalid JSON in cached SSO token file"},
      {R"({"accessToken" "a"})", CacheKind::JsonError, "invalid JSON in cached SSO token file"},
  };
  for (const auto& c : cases) {
    auto t = parse_cached_token(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().kind(), c.kind) << c.text << ": " << t.error().to_string();
    EXPECT_EQ(t.error().to_string(), c.display) << c.text;
  }
}

TEST(SsoCacheSave, WritesTheMembersInOrderAndOnlyThosePresent) {
  auto two = serialize_cached_token(token("at", at(1640467800)));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->str(), R"({"accessToken":"at","expiresAt":"2021-12-25T21:30:00Z"})");

  auto full = token("at\"", at(1640467800, 999));
  full.refresh_token = SecretString("rt");
  full.client_id = "cid";
  full.client_secret = SecretString("cs");
  full.registration_expires_at = at(1671975000, 500'000'000);
  full.region = "us-east-1";
  full.start_url = "https://s";
  auto doc = serialize_cached_token(full);
  ASSERT_TRUE(doc);
  EXPECT_EQ(
      doc->str(),
      R"({"accessToken":"at\"","expiresAt":"2021-12-25T21:30:00Z","refreshToken":"rt","clientId":"cid",)"
      R"("clientSecret":"cs","registrationExpiresAt":"2022-12-25T13:30:00.5Z","region":"us-east-1",)"
      R"("startUrl":"https://s"})");
  // What is written reads back the same.
  auto back = parse_cached_token(doc->str());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->access_token.str(), "at\"");
  EXPECT_EQ(back->registration_expires_at, full.registration_expires_at);
  EXPECT_EQ(back->expires_at, at(1640467800));  // below a microsecond: dropped
}

TEST(SsoCacheDebug, NeverShowsTheSecrets) {
  auto t = token("secret-access", at(1));
  t.refresh_token = SecretString("secret-refresh");
  t.client_secret = SecretString("secret-client");
  t.client_id = "cid";
  const std::string shown = debug_render::to_debug(t);
  EXPECT_EQ(shown.find("secret-"), std::string::npos) << shown;
  EXPECT_NE(shown.find("access_token: \"** redacted **\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("client_id: Some(\"cid\")"), std::string::npos) << shown;
}

TEST(SsoCacheFiles, LoadAndSaveThroughTheShims) {
  const auto env = Env::from_pairs({{"HOME", "/home/me"}});
  const auto fs = Fs::from_map({});
  EXPECT_TRUE(run(save_cached_token(env, fs, "session", token("at", at(1640467800)))));
  auto loaded = run(load_cached_token(env, fs, "session"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->access_token.str(), "at");
  EXPECT_EQ(fs.read_file(cached_token_path("session", "/home/me")).value(),
            R"({"accessToken":"at","expiresAt":"2021-12-25T21:30:00Z"})");

  auto missing = run(load_cached_token(env, fs, "other"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CacheKind::IoError);
  EXPECT_EQ(missing.error().to_string(),
            "failed to read `" + cached_token_path("other", "/home/me") + "`");

  for (bool saving : {false, true}) {
    const auto no_home = Env::from_pairs({});
    auto e = saving ? run(save_cached_token(no_home, fs, "s", token("at", at(1)))).error()
                    : run(load_cached_token(no_home, fs, "session")).error();
    EXPECT_EQ(e.to_string(), "couldn't resolve a home directory");
  }
}

class SsoCacheOnDisk : public ::testing::Test {
 protected:
  std::string path(const std::string& id) const {
    return cached_token_path(id, dir.path().string());
  }
  test_support::TempDir dir;
  Env env = Env::from_pairs({{"HOME", dir.path().string()}});
  Fs fs = Fs::real();
};

TEST_F(SsoCacheOnDisk, ANewFileIsOwnerOnlyAndAnExistingOneKeepsItsMode) {
  std::filesystem::create_directories(dir / ".tazu/sso/cache");
  ASSERT_TRUE(run(save_cached_token(env, fs, "new", token("a", at(1)))));
  EXPECT_EQ(test_support::file_mode(path("new")), 0600u);

  test_support::write_file(path("kept"), "{}");
  ASSERT_EQ(::chmod(path("kept").c_str(), 0640), 0);
  ASSERT_TRUE(run(save_cached_token(env, fs, "kept", token("b", at(1)))));
  EXPECT_EQ(test_support::file_mode(path("kept")), 0640u);
  EXPECT_EQ(run(load_cached_token(env, fs, "kept"))->access_token.str(), "b");
  // Nothing but the two cache files is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / ".tazu/sso/cache"), {}), 2);
}

TEST_F(SsoCacheOnDisk, AMissingFolderIsAWriteErrorAndIsNotCreated) {
  auto saved = run(save_cached_token(env, fs, "s", token("a", at(1))));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), CacheKind::IoError);
  EXPECT_EQ(saved.error().to_string(), "failed to write `" + path("s") + "`");
  EXPECT_FALSE(std::filesystem::exists(dir / ".tazu"));
}

// A FIFO nobody writes in the place of the cache file is refused by name at once, and the
// read runs on the blocking pool, not on a worker of the runtime.
class SsoCacheOnTheRuntime : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  test_support::TempDir dir;
};

TEST_F(SsoCacheOnTheRuntime, AFifoInThePlaceOfTheFileIsRefusedOffTheWorkers) {
  std::filesystem::create_directories(dir / ".tazu/sso/cache");
  const std::string path = cached_token_path("s", dir.path().string());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  auto loaded =
      run(load_cached_token(Env::from_pairs({{"HOME", dir.path().string()}}), Fs::real(), "s"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), CacheKind::IoError);
  EXPECT_EQ(
      tazu_vorlin_runtime_testing::error_chain(loaded.error()),
      (std::vector<std::string>{"failed to read `" + path + "`", path + " is not a regular file"}));
  EXPECT_GE(rt.blocking_pool().thread_count(), 1u);
}

TEST_F(SsoCacheOnDisk, ASaverKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread checker cannot follow a forked child of a threaded process; "
                  "the kill runs in the other builds";
#endif
  std::filesystem::create_directories(dir / ".tazu/sso/cache");
  // Large enough that a write takes several system calls.
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 20, 'b');
  ASSERT_TRUE(run(save_cached_token(env, fs, "s", token(a, at(1)))));
  for (int round = 0; round < 5; ++round) {
    const auto before = std::filesystem::last_write_time(path("s"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)run(save_cached_token(env, fs, "s", token(i % 2 ? a : b, at(1))));
    }
    EXPECT_TRUE(test_support::wait_until([&] {
      std::error_code ec;
      return std::filesystem::last_write_time(path("s"), ec) != before;
    }));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    auto loaded = run(load_cached_token(env, fs, "s"));
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_TRUE(loaded->access_token.str() == a || loaded->access_token.str() == b);
  }
}

}  // namespace
