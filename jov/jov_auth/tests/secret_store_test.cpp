// The file store: item modes, refused folders, removal of what is missing, concurrent
// removals, and a writer killed in the middle of a rewrite.
#include "jov_auth/secret_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "platform_async/runtime.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace jov_auth::secret_store {
namespace {

namespace fs = std::filesystem;

class FileStore : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto done = runtime.block_on(std::move(task));
    EXPECT_TRUE(done.has_value());
    return std::move(*done);
  }

  test_support::TempDir dir{"jov-auth"};
  fs::path folder = dir / "data/keychain";
  SecretStore store{file_backend(folder)};
  platform_async::Runtime runtime{platform_async::RuntimeOptions{2}};
};

TEST_F(FileStore, ItemsAre0600FilesInA0700FolderNamedByTheirKey) {
  EXPECT_EQ(run(store.get(TOKEN_KEY)).value(), std::nullopt) << "nothing stored reads as absent";
  ASSERT_TRUE(run(store.set(TOKEN_KEY, "{\"a\":1}\n")));
  ASSERT_TRUE(run(store.set(TOKEN_KEY, "second")));
  EXPECT_EQ(run(store.get(TOKEN_KEY)).value(), std::optional<Secret>(Secret{"second"}));
  EXPECT_EQ(test_support::file_mode(folder), 0700u);
  EXPECT_EQ(test_support::file_mode(folder / "egbcslcbekqly:bruu:aeouy"), 0600u);
  EXPECT_EQ(test_support::read_file(folder / "egbcslcbekqly:bruu:aeouy"), "second");
  // An empty value is a value, not absence.
  ASSERT_TRUE(run(store.set(REGISTRATION_KEY, "")));
  EXPECT_EQ(run(store.get(REGISTRATION_KEY)).value(), std::optional<Secret>(Secret{""}));
  // Only the two items: no temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"egbcslcbekqly:bruu:aeouy",
                                             "lanternscribe:odic:device-registration"}));

  struct Name {
    const char* key;
    const char* file;
  } file_names[] = {{"a.b-c_d:e", "a.b-c_d:e"}, {"../up", "%2E.%2Fup"}, {".", "%2E"},
                    {"a/b c", "a%2Fb%20c"},     {"é", "%C3%A9"},        {"", "%"}};
  for (const auto& n : file_names) EXPECT_EQ(file_name_of(n.key), n.file) << n.key;
  ASSERT_TRUE(run(store.set("../up", "x")));
  EXPECT_TRUE(fs::exists(folder / "%2E.%2Fup"));
  EXPECT_FALSE(fs::exists(dir / "data/up"));
}

TEST_F(FileStore, RemovingWhatIsMissingFailsWhileReadingItIsAbsent) {
  auto removed = run(store.remove(TOKEN_KEY));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind(), error::Error::Kind::Security);
  EXPECT_NE(removed.error().display().find("could not be found"), std::string::npos);
  EXPECT_EQ(run(store.get(TOKEN_KEY)).value(), std::nullopt);

  // Two removals of one item at once: exactly one succeeds.
  ASSERT_TRUE(run(store.set(TOKEN_KEY, "v")));
  auto both = [](SecretStore s) -> boost::asio::awaitable<std::pair<Result<void>, Result<void>>> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto a = s.remove(TOKEN_KEY);
    auto b = s.remove(TOKEN_KEY);
    auto joined = std::move(a) && std::move(b);
    auto [x, y] = co_await std::move(joined);
    co_return std::pair{std::move(x), std::move(y)};
  };
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(run(store.set(TOKEN_KEY, "v")));
    auto [a, b] = run(both(store));
    EXPECT_EQ(a.has_value() + b.has_value(), 1);
    const auto& failed = a ? b : a;
    EXPECT_NE(failed.error().display().find("could not be found"), std::string::npos);
  }
}

TEST_F(FileStore, PlantedOrOpenFoldersAreRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"a link to another folder",
       [&](const fs::path& p) {
         fs::create_directories(dir / "elsewhere");
         ::chmod((dir / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(dir / "elsewhere", p);
       }},
      {"a folder others may read",
       [](const fs::path& p) {
         fs::create_directories(p);
         ::chmod(p.c_str(), 0755);
       }},
      {"a file", [](const fs::path& p) { test_support::write_file(p, "x"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path planted = dir / ("planted" + std::to_string(n++)) / "keychain";
    fs::create_directories(planted.parent_path());
    c.plant(planted);
    SecretStore refused{file_backend(planted)};
    auto set = run(refused.set(TOKEN_KEY, "secret"));
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), error::Error::Kind::Io);
    EXPECT_FALSE(run(refused.get(TOKEN_KEY)));
    EXPECT_FALSE(run(refused.remove(TOKEN_KEY)));
  }
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "egbcslcbekqly:bruu:aeouy"));
}

// An item that is a FIFO nobody writes is refused at once (reads run on the asking task and
// must never wait); the store goes on serving other items.
TEST_F(FileStore, AFifoItemIsRefusedAtOnce) {
  ASSERT_TRUE(run(store.set(REGISTRATION_KEY, "kept")));
  ASSERT_EQ(::mkfifo((folder / "egbcslcbekqly:bruu:aeouy").c_str(), 0600), 0);
  auto read = run(store.get(TOKEN_KEY));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), error::Error::Kind::Io);
  EXPECT_NE(read.error().display().find("is not a regular file"), std::string::npos)
      << read.error().display();
  EXPECT_EQ(run(store.get(REGISTRATION_KEY)).value(), std::optional<Secret>(Secret{"kept"}));
}

TEST_F(FileStore, AValueThatIsNotUtf8IsAnError) {
  ASSERT_TRUE(run(store.set(TOKEN_KEY, "ok")));
  test_support::write_file(folder / "egbcslcbekqly:bruu:aeouy", "ab\xff");
  auto read = run(store.get(TOKEN_KEY));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "invalid utf-8 sequence of 1 bytes from index 2");
}

TEST_F(FileStore, AWriterKilledMidRewriteLeavesTheOldOrTheNewValue) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread checker cannot follow a forked child of a threaded process; "
                  "the kill runs in the other builds";
#endif
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 20, 'b');
  ASSERT_TRUE(run(store.set(TOKEN_KEY, a)));
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Rewrites the item back and forth until killed.
      platform_async::Runtime own{platform_async::RuntimeOptions{1}};
      SecretStore writer{file_backend(folder)};
      for (int i = 0;; ++i) (void)own.block_on(writer.set(TOKEN_KEY, i % 2 ? a : b));
    }
    // Wait until the child has replaced the item at least once, then kill it mid-flight.
    const auto before = fs::last_write_time(folder / "egbcslcbekqly:bruu:aeouy");
    EXPECT_TRUE(test_support::wait_until([&] {
      std::error_code ec;
      return fs::last_write_time(folder / "egbcslcbekqly:bruu:aeouy", ec) != before;
    }));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    auto value = run(store.get(TOKEN_KEY));
    ASSERT_TRUE(value && *value);
    EXPECT_TRUE((*value)->value == a || (*value)->value == b)
        << "a torn value of " << (*value)->value.size() << " bytes";
  }
}

}  // namespace
}  // namespace jov_auth::secret_store
