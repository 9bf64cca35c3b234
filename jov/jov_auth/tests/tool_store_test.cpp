// The keychain tool's form of the secret store, against a stand-in for the tool: a script
// that keeps items as files, logs every argument list, and answers with canned output when the
// test asks it to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "jov_auth/secret_store.hpp"
#include "platform_async/runtime.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_auth::secret_store {
namespace {

namespace fs = std::filesystem;

// The stand-in: "find-generic-password -s KEY -a '' -w", "delete-generic-password -s KEY -a ''"
// and "add-generic-password -U -s KEY -a '' -w" (the value read from standard input). Each run
// appends its arguments, each in brackets, as one line of "args". With a file "canned.code" it
// prints "canned.out" and "canned.err" and exits with that code instead.
constexpr std::string_view kTool = R"sh(#!/bin/sh
dir=@DIR@
for a in "$@"; do printf '[%s]' "$a"; done >> "$dir/args"
echo >> "$dir/args"
if [ -f "$dir/canned.code" ]; then
  cat "$dir/canned.out"; cat "$dir/canned.err" >&2; exit "$(cat "$dir/canned.code")"
fi
missing() { echo "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain." >&2; exit 44; }
key=; prev=; for a in "$@"; do [ "$prev" = "-s" ] && key=$a; prev=$a; done
item="$dir/items/$key"
case "$1" in
  find-generic-password) [ -f "$item" ] || missing; cat "$item"; echo ;;
  delete-generic-password) [ -f "$item" ] || missing; rm "$item" ;;
  add-generic-password) IFS= read -r first; IFS= read -r again; [ "$first" = "$again" ] || exit 2
                        printf '%s' "$first" > "$item" ;;
  *) echo "unknown command $1" >&2; exit 1 ;;
esac
)sh";

class ToolStore : public ::testing::Test {
 protected:
  ToolStore() {
    fs::create_directories(dir / "items");
    std::string script(kTool);
    script.replace(script.find("@DIR@"), 5, "'" + dir.path().string() + "'");
    test_support::write_file(tool, script);
    fs::permissions(tool, fs::perms::owner_all);
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto done = runtime.block_on(std::move(task));
    EXPECT_TRUE(done.has_value());
    return std::move(*done);
  }
  // The next runs answer with `out` and `err` and exit with `code`.
  void can(std::string out, std::string err, int code) {
    test_support::write_file(dir / "canned.out", out);
    test_support::write_file(dir / "canned.err", err);
    test_support::write_file(dir / "canned.code", std::to_string(code));
  }
  std::string args() {
    auto text = test_support::read_file(dir / "args");
    fs::remove(dir / "args");
    return text;
  }
  // "value" or "absent" or the error's display, for the outcome of a read.
  static std::string shown(const Result<std::optional<Secret>>& r) {
    if (!r) return r.error().display();
    return *r ? "\"" + (*r)->value + "\"" : "absent";
  }

  test_support::TempDir dir{"jov-auth-tool"};
  fs::path tool = dir / "security";
  SecretStore store{tool_backend(tool)};
  platform_async::Runtime runtime{platform_async::RuntimeOptions{2}};
};

TEST_F(ToolStore, ReadsWritesAndRemovesItemsWithTheToolsArguments) {
  const std::string secret = R"({"accessToken":"at-1","refreshToken":"rt-1"})";
  EXPECT_EQ(shown(run(store.get(TOKEN_KEY))), "absent");
  ASSERT_TRUE(run(store.set(TOKEN_KEY, secret)));
  EXPECT_EQ(shown(run(store.get(TOKEN_KEY))), "\"" + secret + "\"");
  ASSERT_TRUE(run(store.set(TOKEN_KEY, "second")));
  EXPECT_EQ(shown(run(store.get(TOKEN_KEY))), "\"second\"");
  ASSERT_TRUE(run(store.remove(TOKEN_KEY)));
  EXPECT_EQ(shown(run(store.get(TOKEN_KEY))), "absent");
  // Removing what is not there fails, while reading it gives absent.
  auto again = run(store.remove(TOKEN_KEY));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), error::Error::Kind::Security);
  EXPECT_NE(again.error().display().find("could not be found"), std::string::npos);

  // The account is always the empty argument right after "-a"; the value is in no argument list.
  const std::string key(TOKEN_KEY);
  const std::string find = "[find-generic-password][-s][" + key + "][-a][][-w]\n";
  const std::string add = "[add-generic-password][-U][-s][" + key + "][-a][][-w]\n";
  const std::string del = "[delete-generic-password][-s][" + key + "][-a][]\n";
  const auto logged = args();
  EXPECT_EQ(logged, find + add + find + add + find + del + find + del);
  EXPECT_EQ(logged.find("at-1"), std::string::npos);
  EXPECT_EQ(logged.find("second"), std::string::npos);
}

TEST_F(ToolStore, WhatTheToolPrintsIsReadByItsRules) {
  struct Case {
    const char* what;
    std::string out, err;
    int code;
    std::string read;                    // the outcome of a read
    std::optional<std::string> removal;  // the outcome of a removal; none: succeeds
  } cases[] = {
      {"one line feed is cut", "v\n", "", 0, "\"v\"", std::nullopt},
      {"only one of two", "v\n\n", "", 0, "\"v\n\"", std::nullopt},
      {"a carriage return stays", "v\r\n", "", 0, "\"v\r\"", std::nullopt},
      {"a single line feed is the empty value", "\n", "", 0, "\"\"", std::nullopt},
      {"no line feed", "v", "", 0, "\"v\"", std::nullopt},
      {"output that is not UTF-8", "\xff\n", "", 0,
       "invalid utf-8 sequence of 1 bytes from index 0", std::nullopt},
      {"missing item", "", "The specified item could not be found in the keychain.\n", 44, "absent",
       "Security error: The specified item could not be found in the keychain.\n"},
      {"another failure keeps the whole text", "", "User interaction is not allowed.\n", 36,
       "Security error: User interaction is not allowed.\n",
       "Security error: User interaction is not allowed.\n"},
      {"a failure without a message", "", "", 1, "Security error: ", "Security error: "},
      {"a message that is not UTF-8, about a missing item", "", "could not be found \xc3", 44,
       "incomplete utf-8 byte sequence from index 19",
       "incomplete utf-8 byte sequence from index 19"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    can(c.out, c.err, c.code);
    EXPECT_EQ(shown(run(store.get("k"))), c.read);
    auto removed = run(store.remove("k"));
    EXPECT_EQ(removed ? std::optional<std::string>() : removed.error().display(), c.removal);
  }
  // A write the tool refuses is a Security error with its message.
  can("", "The user name or passphrase you entered is not correct.\n", 51);
  auto written = run(store.set("k", "v"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(),
            "Security error: The user name or passphrase you entered is not correct.\n");
}

TEST_F(ToolStore, AValueWithALineBreakIsRefusedAndAMissingToolIsAnIoError) {
  for (std::string value : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    auto written = run(store.set("k", value));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), error::Error::Kind::Security);
  }
  EXPECT_EQ(args(), "") << "the tool never ran";
  SecretStore nowhere{tool_backend(dir / "no-such-tool")};
  auto read = run(nowhere.get("k"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), error::Error::Kind::Io);
  for (auto result : {run(nowhere.set("k", "v")), run(nowhere.remove("k"))}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), error::Error::Kind::Io);
  }
}

TEST_F(ToolStore, ConcurrentRemovalsOfBothItemsEachRunTheTool) {
  ASSERT_TRUE(run(store.set(TOKEN_KEY, "t")));
  ASSERT_TRUE(run(store.set(REGISTRATION_KEY, "r")));
  using namespace boost::asio::experimental::awaitable_operators;
  auto token = store.remove(TOKEN_KEY);
  auto registration = store.remove(REGISTRATION_KEY);
  auto [a, b] = run(std::move(token) && std::move(registration));
  EXPECT_TRUE(a && b);
  EXPECT_TRUE(fs::is_empty(dir / "items"));
}

}  // namespace
}  // namespace jov_auth::secret_store
