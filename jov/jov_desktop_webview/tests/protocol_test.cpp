// The URL schemes: what each serves, byte for byte where the product defines the bytes, and
// what the page-bundle handler refuses.
#include "jov_desktop/protocol.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base_json/nlohmann.hpp"
#include "fixture.hpp"
#include "jov_log/testing.hpp"
#include "jov_request/durnhold.hpp"
#include "platform_async/runtime.hpp"
#include "tazu_vorlin_http_client_testing/servers.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace jov_desktop {
namespace {

namespace asio = boost::asio;
namespace pw = platform_windowing;
using webview::window_id::AUTOCOMPLETE_ID;
using webview::window_id::DASHBOARD_ID;

// Runs one scheme request through the handler on a runtime and returns the answer.
pw::SchemeResponse run(platform_async::Runtime& rt, const utils::ProtocolHandler& handler,
                       jov_os_shim::Context ctx, pw::SchemeRequest request) {
  // The coroutine takes its arguments by value and captures nothing, so the handler, context and
  // request live in its frame for as long as the answer is pending, whatever the caller does with
  // its own copies.
  auto task = [](utils::ProtocolHandler handler, jov_os_shim::Context ctx,
                 pw::SchemeRequest request) -> asio::awaitable<pw::SchemeResponse> {
    auto pending = handler(std::move(ctx), std::move(request));
    co_return co_await std::move(pending);
  };
  // Blocks the test's thread until the handler has finished, so a test can read the side effects
  // of a request as soon as run returns.
  return platform_async::spawn(rt.executor(), task(handler, std::move(ctx), std::move(request)))
      .wait()
      .value();
}

pw::SchemeRequest get(std::string uri) { return pw::SchemeRequest{"GET", std::move(uri), {}, {}}; }

class TempFolder : public test_support::TempDir {
 public:
  TempFolder() : TempDir("jov_protocol_test") {}
  void write(const std::filesystem::path& relative, std::string_view content) const {
    test_support::write_file(path() / relative, content);
  }
};

// Calls serve_file directly with the raw path. Going through a URL would let the parser resolve
// the plain dot segments, and the function's own refusal of them would go untested.
TEST(PageBundle, ServesOnlyWhatLiesInsideTheWindowsBundleFolder) {
  TempFolder dir;
  auto bundle = dir.path() / "web/dashboard";
  dir.write("web/dashboard/index.html", "<p>start</p>");
  dir.write("web/dashboard/app/main.js", "main()");
  dir.write("web/dashboard/a b.css", "b{}");
  dir.write("web/autocomplete/index.html", "other window");
  dir.write("secret.txt", "secret");
  // Three links with different ends: leak.txt leads to a file outside the bundle, up leads to a
  // folder above it, and alias.js leads to a file within it. The first two must be refused and the
  // third served, so the decision has to rest on where a link ends, not on its being a link.
  std::filesystem::create_symlink(dir.path() / "secret.txt", bundle / "leak.txt");
  std::filesystem::create_symlink(dir.path(), bundle / "up");
  std::filesystem::create_symlink(bundle / "app/main.js", bundle / "alias.js");
  auto ctx = jov_os_shim::Context::real();
  // A 403 here depends on the form of the path or on where it ends, not on whether a file is
  // missing. "/../secret.txt" would name web/secret.txt, which does not exist, yet it is 403 and
  // not 404; "/./index.html" is 403 although the page it would name is there. "//etc/passwd" is
  // 404 because it is looked for below the bundle rather than as an absolute path.
  struct Case {
    std::string path;
    int status;
    std::string type, body;
  } cases[] = {
      {"", 200, "text/html", "<p>start</p>"},
      {"/", 200, "text/html", "<p>start</p>"},
      {"/app/main.js", 200, "text/javascript", "main()"},
      {"/a%20b.css", 200, "text/css", "b{}"},
      {"/alias.js", 200, "text/javascript", "main()"},  // a link that stays inside
      {"/missing.js", 404, "text/plain", "not found"},
      {"/../secret.txt", 403, "text/plain", "forbidden"},
      {"/app/../../secret.txt", 403, "text/plain", "forbidden"},
      {"/%2e%2e/secret.txt", 403, "text/plain", "forbidden"},
      {"/%2E%2E%2Fsecret.txt", 403, "text/plain", "forbidden"},
      {"/..%5csecret.txt", 403, "text/plain", "forbidden"},
      {"/./index.html", 403, "text/plain", "forbidden"},
      {"//etc/passwd", 404, "text/plain", "not found"},
      {"/leak.txt", 403, "text/plain", "forbidden"},
      {"/up/secret.txt", 403, "text/plain", "forbidden"},
      {"/up/web/autocomplete/index.html", 403, "text/plain", "forbidden"},
      {"/index.html%00.js", 403, "text/plain", "forbidden"},
      {"/%zz", 403, "text/plain", "forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = protocol::serve_file(ctx, bundle, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(PageBundle, EachWindowGetsItsOwnBundle) {
  platform_async::Runtime rt{platform_async::RuntimeOptions{1}};
  // A fake file system holding both bundles under the Linux install path makes the answers
  // independent of what the machine running the test has installed. The bodies differ, so a
  // handler reading the other window's folder is noticed.
  auto ctx = jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::fake(
          {{"/usr/share/orvane-yelm/web/dashboard/index.html", "dashboard page"},
           {"/usr/share/orvane-yelm/web/autocomplete/index.html", "autocomplete page"}}),
      jov_os_shim::env::Env::fake(),
      jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
  EXPECT_EQ(
      run(rt, protocol::resource::handler(DASHBOARD_ID), ctx, get("yelmcliresource://localhost"))
          .body,
      "dashboard page");
  EXPECT_EQ(run(rt, protocol::resource::handler(AUTOCOMPLETE_ID), ctx,
                get("yelmcliresource://localhost/"))
                .body,
            "autocomplete page");
  EXPECT_EQ(run(rt, protocol::resource::handler(DASHBOARD_ID), ctx,
                get("yelmcliresource://localhost/../autocomplete/index.html"))
                .status,
            // The URL parser resolves dot segments first: the request names the dashboard's own
            // autocomplete/index.html, which is not there.
            404);
}

// A build run from the source tree has no page bundle: the start page is a short built-in
// page naming the page and the folder looked in, logged once per window; other files stay
// plain 404s, and an installed bundle's own start page is served as it is.
TEST(PageBundle, AMissingBundleShowsWhichPageAndFolder) {
  platform_async::Runtime rt{platform_async::RuntimeOptions{1}};
  jov_log::testing::Capture capture;
  auto ctx = jov_os_shim::Context::with(
      jov_os_shim::fs::Fs::fake(
          {{"/usr/share/orvane-yelm/web/autocomplete/index.html", "autocomplete page"}}),
      jov_os_shim::env::Env::fake(),
      jov_os_shim::platform::Platform::fake(jov_os_shim::platform::Os::Linux));
  // The window's one handler, asked three times.
  const auto dashboard = protocol::resource::handler(DASHBOARD_ID);
  // Three spellings of the start page. Each must give the built-in page, including the explicit
  // index.html, with status 404 even though there is a body to show.
  for (const char* uri : {"yelmcliresource://localhost", "yelmcliresource://localhost/",
                          "yelmcliresource://localhost/index.html"}) {
    SCOPED_TRACE(uri);
    auto page = run(rt, dashboard, ctx, get(uri));
    EXPECT_EQ(page.status, 404);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<h1>The dashboard page is not installed</h1>"), std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("<code>/usr/share/orvane-yelm/web/dashboard</code>"),
              std::string::npos)
        << page.body;
  }
  // The built-in page stands in for the start page alone; a script gets the plain body, since HTML
  // in its place would be parsed as code.
  EXPECT_EQ(run(rt, dashboard, ctx, get("yelmcliresource://localhost/main.js")).body, "not found");
  EXPECT_EQ(run(rt, protocol::resource::handler(AUTOCOMPLETE_ID), ctx,
                get("yelmcliresource://localhost/"))
                .body,
            "autocomplete page");
  auto warnings = capture.find("Page bundle is not installed");
  // Four requests went to the dashboard's handler and one to autocomplete's, whose bundle exists.
  // A single entry therefore shows both that repeats are not logged again and that an installed
  // bundle logs nothing.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, jov_log::Level::Warn);
}

// Checks the fixed layout at the start of a PNG: an 8-byte signature, a 4-byte chunk length, the
// name IHDR at offset 12, then width at 16 and height at 20. Those fields end at byte 24, so the
// size test must come first for the reads below to stay within the string.
bool is_png_of_side(const std::string& bytes, std::uint32_t side) {
  static const std::string kSignature = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 24 || bytes.compare(0, 8, kSignature) != 0 ||
      bytes.compare(12, 4, "IHDR") != 0)
    return false;
  // PNG integers are big-endian, so a side of 32 is stored as 00 00 00 20. Each char goes through
  // uint8_t first, because where char is signed a byte of 0x80 or more would otherwise be
  // sign-extended and spoil the higher bits.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
           (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) |
           std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  // The closing chunk's name and its four checksum bytes are the last eight of a complete PNG, so
  // an image cut short fails here even when its header is intact.
  return be32(16) == side && be32(20) == side &&
         bytes.ends_with(std::string("IEND\xae\x42\x60\x82", 8));
}

TEST(Icons, FileTypesAndPathsGiveThirtyTwoPixelPngs) {
  platform_async::Runtime rt{platform_async::RuntimeOptions{1}};
  TempFolder dir;
  dir.write("notes.txt", "hello");
  auto ctx = jov_os_shim::Context::real();
  utils::ProtocolHandler icons = protocol::icons::handle;
  // Covers both schemes, an escaped slash in a type, a path given in the URL or as a parameter, a
  // folder, and files that do not exist. A missing path still gets an icon, with or without an
  // extension.
  for (std::string uri : std::vector<std::string>{
           "jov://icon?type=txt", "jov://icon?type=pdf", "icon://icon?type=text%2Fplain",
           "icon://localhost" + (dir.path() / "notes.txt").string(),
           "jov://icon?path=" + dir.path().string() + "/", "jov://icon?path=/no/such/report.pdf",
           "jov://icon?path=/no/such/Makefile"}) {
    SCOPED_TRACE(uri);
    auto r = run(rt, icons, ctx, get(uri));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "image/png");
    EXPECT_TRUE(is_png_of_side(r.body, 32)) << r.body.size() << " bytes";
  }
  // By type there is no fallback.
  EXPECT_EQ(run(rt, icons, ctx, get("jov://icon?type=")).status, 404);
  // With neither a type nor a path there is nothing to look up, so the request itself is at fault:
  // 400, where the empty type above is a lookup that finds nothing.
  EXPECT_EQ(run(rt, icons, ctx, get("jov://icon")).status, 400);
}

TEST(Specs, TheIndexMergesTheSpecFoldersAndIsCachedUntilCleared) {
  testing::TempHome home;
  platform_async::Runtime rt{platform_async::RuntimeOptions{2}};
  auto user = home.home() / "Library/Application Support/orvane-yelm/specs";
  std::filesystem::create_directories(user);
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before a request can read it.
  std::ofstream(user / "index.json") << R"(["git", "npm"])";
  std::ofstream(user / "git.js") << "export default {name: 'git'}";
  auto ctx = jov_os_shim::Context::real();
  utils::ProtocolHandler specs = protocol::spec::handle;
  auto index = run(rt, specs, ctx, get("spec://localhost/index.json"));
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "application/json");
  // The folder's file is a bare array, while the served index is an object with a "completions"
  // member: the answer is rebuilt from the names and not copied from the file.
  EXPECT_EQ(index.body, R"({"completions":["git","npm"]})");
  auto file = run(rt, specs, ctx, get("spec://localhost/git.js"));
  EXPECT_EQ(file.body, "export default {name: 'git'}");
  EXPECT_EQ(file.content_type, "text/javascript");
  // With its slashes escaped, the path is one segment to a URL parser and not a dot segment, so it
  // reaches the handler unresolved and has to be refused there after decoding.
  EXPECT_EQ(run(rt, specs, ctx, get("spec://localhost/..%2F..%2Fsettings.json")).status, 403);

  // The index stays as first read until the cache is cleared.
  std::ofstream(user / "index.json") << R"({"completions": ["git", "cargo", "git"]})";
  EXPECT_EQ(run(rt, specs, ctx, get("spec://localhost/index.json")).body,
            R"({"completions":["git","npm"]})");
  // Clearing is a coroutine, so it takes effect only once it has been run and waited for; without
  // the wait the next request could still see the old index.
  ASSERT_TRUE(platform_async::spawn(rt.executor(), protocol::spec::clear_index_cache()).wait());
  EXPECT_EQ(run(rt, specs, ctx, get("spec://localhost/index.json")).body,
            R"({"completions":["git","cargo"]})");
  // The cache is not tied to this test's runtime or context, so it is emptied again to keep these
  // names out of tests that run later in the same process.
  ASSERT_TRUE(platform_async::spawn(rt.executor(), protocol::spec::clear_index_cache()).wait());
}

// The content network's index: a plain HTTP server that answers 403 unless the request
// carries `cookie`, and the list `body` otherwise.
class ContentNetwork {
 public:
  // An empty cookie turns the check off and the list goes to every caller. The handler owns copies
  // of both strings, so the constructor's arguments need not outlive the call.
  ContentNetwork(std::string cookie, std::string body)
      : server_(tazu_vorlin_http_client_testing::plain_http(),
                [cookie = std::move(cookie), body = std::move(body)](const auto& r) {
                  using tazu_vorlin_http_client_testing::ScriptedReply;
                  if (!cookie.empty() && r.header("cookie").find(cookie) == std::string::npos)
                    return ScriptedReply{403, {}, "refused"};
                  return ScriptedReply{200, {{"content-type", "application/json"}}, body};
                }) {}
  std::string url() const { return server_.url() + "/specs/index.json"; }
  // Holds one entry for each request received, with or without a cookie, so its size doubles as
  // the request count in the tests below.
  std::vector<std::string> cookies_sent() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.header("cookie"));
    return out;
  }

 private:
  tazu_vorlin_http_client_testing::TestServer server_;
};

// A cookie name of its own for each use: the client's jar lives as long as the process.
std::string fresh_cookie_name(std::string_view stem) {
  // Numbering the names, as in spec-sign-on-1, keeps a cookie stored by one test from satisfying
  // another test's server, which would hide the first refusal that the retry depends on.
  static std::atomic<int> uses{0};
  return std::string(stem) + "-" + std::to_string(++uses);
}

// A temporary HOME with the user's spec folder indexing "git", and the index requests.
struct SpecIndex {
  // Unsets the address variable as well, so that a value in the environment of whoever runs the
  // tests cannot add a network index. A test that wants one sets it after construction.
  SpecIndex() {
    auto user = home.home() / "Library/Application Support/orvane-yelm/specs";
    std::filesystem::create_directories(user);
    std::ofstream(user / "index.json") << R"(["git"])";
    env.unset("YELM_SPEC_INDEX_URL");
  }
  // A destructor's body runs before the members are destroyed, so the runtime is still there to
  // run the clearing. The result is dropped because there is no one left to return it to.
  ~SpecIndex() {
    (void)platform_async::spawn(rt.executor(), protocol::spec::clear_index_cache()).wait();
  }
  void write_cookie_file(std::string_view text) const {
    std::filesystem::create_directories(home.home() / ".durnhold");
    std::ofstream(home.home() / ".durnhold/cookie") << text;
  }
  std::string index() {
    return run(rt, protocol::spec::handle, jov_os_shim::Context::real(),
               get("spec://localhost/index.json"))
        .body;
  }
  // The error entries logged for the index, but for the folders without one (the
  // application's, which a test does not install).
  std::vector<std::string> errors() const {
    // Error 2 is "no such file or directory", the expected outcome for a folder without an index.
    // Dropping those entries lets a test compare the remainder exactly, with an empty list meaning
    // that nothing else went wrong.
    std::vector<std::string> out;
    for (const auto& e : capture.find("Spec index unavailable", jov_log::Level::Debug)) {
      auto err = e.field("err").value_or("");
      if (!err.ends_with("(os error 2)")) out.push_back(err);
    }
    return out;
  }

  // Members are destroyed in reverse order: the runtime goes before the environment and the
  // temporary HOME are put back, so work on it does not outlast the settings it was started under.
  // Keep the runtime declared after those two.
  testing::TempHome home;
  test_support::ScopedEnv env;
  platform_async::Runtime rt{platform_async::RuntimeOptions{2}};
  jov_log::testing::Capture capture{"jov_desktop::protocol=debug"};
};

TEST(Specs, WithoutAContentNetworkAddressNothingIsFetched) {
  SpecIndex specs;
  // The server is up and would answer anyone, but its address is not given to the handler. An
  // empty request list then shows that no fetch was tried, not that one failed.
  ContentNetwork network("", R"(["npm"])");
  EXPECT_EQ(specs.index(), R"({"completions":["git"]})");
  EXPECT_TRUE(network.cookies_sent().empty());
  EXPECT_TRUE(specs.errors().empty());
}

TEST(Specs, TheContentNetworksIndexIsMergedAfterTheFolders) {
  SpecIndex specs;
  ContentNetwork network("", R"({"completions": ["npm", "git", "cargo"]})");
  specs.env.set("YELM_SPEC_INDEX_URL", network.url());
  // The folder's names come first and the network adds only those not yet present, in its own
  // order: ["git"] followed by ["npm", "git", "cargo"] gives git, npm, cargo.
  EXPECT_EQ(specs.index(), R"({"completions":["git","npm","cargo"]})");
  EXPECT_EQ(network.cookies_sent().size(), 1u);
  // Cached like the folders' indexes.
  EXPECT_EQ(specs.index(), R"({"completions":["git","npm","cargo"]})");
  // Still one request after two index calls: the second answer came from the cache, network part
  // included.
  EXPECT_EQ(network.cookies_sent().size(), 1u);
  EXPECT_TRUE(specs.errors().empty());
}

TEST(Specs, ARefusalIsRetriedWithTheSignOnCookies) {
  SpecIndex specs;
  const auto name = fresh_cookie_name("spec-sign-on");
  ContentNetwork network(name + "=accepted", R"(["npm"])");
  specs.env.set("YELM_SPEC_INDEX_URL", network.url());
  // The cookie file format is one line per cookie with seven tab-separated fields: domain,
  // subdomain flag, path, secure flag, expiry, name and value, where expiry 0 marks a session
  // cookie. A line starting with "#HttpOnly_" is a cookie in spite of its "#", unlike the comment
  // line at the top.
  specs.write_cookie_file(
      "# sign-on cookies\n"
      "localhost\tFALSE\t/\tFALSE\t0\t" +
      name +
      "\taccepted\n"
      "#HttpOnly_.elsewhere.invalid\tTRUE\t/\tTRUE\t0\tother\tvalue\n");
  EXPECT_EQ(specs.index(), R"({"completions":["git","npm"]})");
  auto sent = network.cookies_sent();
  // The first request goes out without the cookie and is refused; only then is the file's cookie
  // added and the request repeated. The successful retry leaves no error entry for the refusal.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].find(name), std::string::npos);
  EXPECT_NE(sent[1].find(name + "=accepted"), std::string::npos);
  EXPECT_TRUE(specs.errors().empty());
  // Looks for the cookie of the HttpOnly line in the shared jar. Its domain is not the server's,
  // so the requests alone could not show whether that line was read or skipped as a comment.
  bool in_jar = false;
  for (const auto& line : jov_request::durnhold::JAR.cookie_lines())
    in_jar = in_jar || line.find("\tother\tvalue") != std::string::npos;
  EXPECT_TRUE(in_jar);
}

TEST(Specs, AnEmptyCookieFileLeavesTheRefusalAnErrorEntry) {
  SpecIndex specs;
  ContentNetwork network(fresh_cookie_name("spec-empty-file") + "=never", R"(["npm"])");
  specs.env.set("YELM_SPEC_INDEX_URL", network.url());
  specs.write_cookie_file("");
  EXPECT_EQ(specs.index(), R"({"completions":["git"]})");
  // A file that exists but holds no cookies still leads to the second request. That one is refused
  // too, and its 403 becomes the logged error.
  EXPECT_EQ(network.cookies_sent().size(), 2u);
  EXPECT_EQ(specs.errors(),
            std::vector<std::string>{"the index at " + network.url() + " answered HTTP 403"});
}

TEST(Specs, ARefusalWithoutACookieFileIsTheCookieError) {
  SpecIndex specs;
  const auto name = fresh_cookie_name("spec-no-file");
  ContentNetwork network(name + "=later", R"(["npm"])");
  specs.env.set("YELM_SPEC_INDEX_URL", network.url());
  EXPECT_EQ(specs.index(), R"({"completions":["git"]})");
  // Without a file there is nothing to retry with, so the first refusal is also the last request,
  // and the error logged is the one about the cookie instead of HTTP 403. The folder's names are
  // served regardless.
  EXPECT_EQ(network.cookies_sent().size(), 1u);
  EXPECT_EQ(specs.errors(),
            std::vector<std::string>{"Durnhold error: no Durnhold cookie found: run `gorvash -s` "
                                     "to refresh the cookie"});
  // The cache is cleared when the file changes; the next request reads it.
  specs.write_cookie_file("localhost\tFALSE\t/\tFALSE\t0\t" + name + "\tlater\n");
  // The index built without the network's names was cached like a good one, so writing the file
  // alone would change nothing for the next request.
  ASSERT_TRUE(
      platform_async::spawn(specs.rt.executor(), protocol::spec::clear_index_cache()).wait());
  EXPECT_EQ(specs.index(), R"({"completions":["git","npm"]})");
  // One request from before the file existed, then two for the rebuilt index: another refusal and
  // the retry that carries the cookie.
  EXPECT_EQ(network.cookies_sent().size(), 3u);
}

TEST(Specs, AServerThatCannotBeReachedIsAnErrorEntry) {
  SpecIndex specs;
  std::string url;
  {
    // The inner scope shuts the server down and keeps its address, which gives a well-formed URL
    // where nothing answers any longer.
    ContentNetwork gone("", "[]");
    url = gone.url();
  }
  specs.env.set("YELM_SPEC_INDEX_URL", url);
  EXPECT_EQ(specs.index(), R"({"completions":["git"]})");
  auto errors = specs.errors();
  ASSERT_EQ(errors.size(), 1u);
  // Only the prefix is compared, because the rest is libcurl's own wording for the failure.
  EXPECT_TRUE(errors[0].starts_with("libcurl error: ")) << errors[0];
}

// The forms an index takes, read as the parser meets them: strings of the array (or of the
// last "completions" member), nothing nested; anything else is no index.
TEST(Specs, TheFormsOfAnIndex) {
  SpecIndex specs;
  const auto file = specs.home.home() / "Library/Application Support/orvane-yelm/specs/index.json";
  struct Case {
    std::string text, index;
    bool refused;
  };
  // Where "completions" occurs twice the last one decides, even if it is unusable: an array
  // followed by the string "cargo" is refused and does not fall back to ["npm"]. Elements of the
  // wrong type inside a usable array are merely skipped, while a text that breaks off loses the
  // names already read.
  const Case cases[] = {
      {R"(["npm", 5, ["nested"], {"x": "y"}, null, "cargo"])", R"(["npm","cargo"])", false},
      {R"({"other": ["x"], "completions": ["npm", ["nested"]], "after": "z"})", R"(["npm"])",
       false},
      {R"({"completions": ["npm"], "completions": ["cargo"]})", R"(["cargo"])", false},
      {R"({"completions": ["npm"], "completions": "cargo"})", "[]", true},
      {R"({"completions": {"list": ["npm"]}})", "[]", true},
      {R"({"names": ["npm"]})", "[]", true},
      {R"("npm")", "[]", true},
      {R"(["npm", )", "[]", true},
      {"[\"caf\u00e9\", \"\\\"quoted\\\"\"]", R"(["café","\"quoted\""])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Opening the stream truncates the file, so each case replaces the one before, starting with
    // the "git" index written by the fixture.
    std::ofstream(file) << c.text;
    ASSERT_TRUE(
        platform_async::spawn(specs.rt.executor(), protocol::spec::clear_index_cache()).wait());
    // Drops the entries of earlier cases, so that the error list checked below belongs to this
    // text alone.
    specs.capture.clear();
    // Both sides are compared as parsed JSON, so the choice of escapes or spacing in the served
    // text does not matter.
    auto index = nlohmann::json::parse(specs.index())["completions"];
    EXPECT_EQ(index, nlohmann::json::parse(c.index));
    EXPECT_EQ(specs.errors(), c.refused
                                  ? std::vector<std::string>{"index is not a list of spec names"}
                                  : std::vector<std::string>{});
  }
}

// The content network's answer is held whole and cached: one past the bound is refused, as a
// warning, and the folders' names are still served.
TEST(Specs, AContentNetworkIndexPastTheBoundIsRefused) {
  SpecIndex specs;
  // The text starts at 6 characters and grows by 6 a step, so with a bound of 8388608 it stops at
  // 8388612, and the bracket makes it 8388613, five bytes too many. It remains a valid list of
  // names, which leaves its size as the only ground for refusal.
  std::string names = "[\"npm\"";
  while (names.size() <= protocol::spec::kMaxContentIndexBytes) names += ",\"npm\"";
  names += "]";
  ContentNetwork network("", names);
  specs.env.set("YELM_SPEC_INDEX_URL", network.url());
  EXPECT_EQ(specs.index(), R"({"completions":["git"]})");
  const auto refusal = "the index at " + network.url() + " is larger than 8388608 bytes";
  EXPECT_EQ(specs.errors(), std::vector<std::string>{refusal});
  // The refusal is reported twice: as the ordinary entry for an unavailable index, checked above,
  // and as this warning with the same text in its "err" field.
  auto warned = specs.capture.find("Refused the content network's index", jov_log::Level::Warn);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("err"), refusal);
}

// A folder's index past the same bound is refused without being read whole; the other
// indexes are still served.
TEST(Specs, AFolderIndexPastTheBoundIsRefused) {
  SpecIndex specs;
  const auto file = specs.home.home() / "Library/Application Support/orvane-yelm/specs/index.json";
  {
    // The block closes the stream before the index is requested; otherwise the tail of the text
    // could still sit in its buffer. The counter starts at 6 for the characters already written
    // and ends at the same size as in the test above.
    std::ofstream out(file);
    out << "[\"npm\"";
    for (std::size_t size = 6; size <= protocol::spec::kMaxContentIndexBytes; size += 6)
      out << ",\"npm\"";
    out << "]";
  }
  ContentNetwork network("", R"(["cargo"])");
  specs.env.set("YELM_SPEC_INDEX_URL", network.url());
  // "git" is missing because the oversized file replaced the fixture's index, and no "npm" shows
  // up because nothing of a refused file is used, not even its readable beginning.
  EXPECT_EQ(specs.index(), R"({"completions":["cargo"]})");
  auto errors = specs.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("is larger than 8388608 bytes"), std::string::npos) << errors[0];
}

// The web API's context of the dashboard's window, over the desktop's own states.
request::ApiContext api_context(testing::Desktop& d) {
  // The states come from the desktop's manager, so what a request changes through the handler can
  // be read back through d.manager.
  return {DASHBOARD_ID,
          d.manager.jovterm_state(),
          d.manager.intercept_state(),
          d.manager.notifications_state(),
          d.manager.dash_kv_store(),
          d.manager.event_loop().create_proxy(),
          jov_os_shim::Context::real()};
}

TEST(ApiScheme, APostOfProtobufIsAnsweredWithProtobuf) {
  testing::Desktop d;
  // This context names the dashboard, while the handler below is made for autocomplete. The
  // difference is deliberate input for the two subscription checks: the handler's window must win
  // over the context's.
  request::ApiContext states = api_context(d);
  auto handler =
      protocol::api::handler(AUTOCOMPLETE_ID, states,
                             std::make_shared<webview::PageOrigin>(
                                 AUTOCOMPLETE_ID, *url::Url::parse("yelmcliresource://localhost")));
  auto ctx = jov_os_shim::Context::real();
  std::vector<pw::Header> typed{{"Content-Type", "application/jov-api"},
                                {"Origin", "yelmcliresource://localhost"}};
  // id 7, notification_request { type: NotifyOnPrompt } -> id 7, success
  auto r =
      run(d.runtime, handler, ctx,
          pw::SchemeRequest{"POST", "api://localhost/", typed, "\x08\x07\xDA\x06\x02\x10\x03"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/jov-api");
  EXPECT_EQ(r.body, std::string("\x08\x07\x18\x01", 4));
  // The subscription belongs to the window whose scheme was asked.
  EXPECT_TRUE(d.manager.notifications_state()->window(AUTOCOMPLETE_ID));
  EXPECT_FALSE(d.manager.notifications_state()->window(DASHBOARD_ID));
  // A body that does not decode is answered with an error and no id.
  r = run(d.runtime, handler, ctx,
          pw::SchemeRequest{"POST", "api://localhost/", typed, "\x0A\x05"});
  // The failure is reported inside the protobuf answer, so the HTTP status stays 200. Just the
  // leading byte of the body is compared, which leaves the wording of the error open.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.substr(0, 1), "\x12");
  EXPECT_EQ(
      run(d.runtime, handler, ctx, pw::SchemeRequest{"GET", "api://localhost/", typed, ""}).status,
      405);
  // The Origin is the window's own and the method is right, so the absent Content-Type is the one
  // thing left to cause the 415.
  EXPECT_EQ(
      run(d.runtime, handler, ctx,
          pw::SchemeRequest{
              "POST", "api://localhost/", {{"Origin", "yelmcliresource://localhost"}}, "\x08\x07"})
          .status,
      415);
}

// Returns the first header whose name matches exactly, case included. An absent header gives
// nullopt, which callers can tell from one that is present and empty.
std::optional<std::string> header_of(const pw::SchemeResponse& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (h.name == name) return h.value;
  }
  return std::nullopt;
}

// The window's page at http://127.0.0.1:3000 alone is answered; a request from any other origin
// (another port, host or scheme, a sandboxed frame's "null", none at all) gets a bare 403 that
// grants no origin, and runs nothing.
TEST(ApiScheme, OnlyTheWindowsOwnOriginIsAnsweredAndRunsAnything) {
  testing::Desktop d;
  jov_log::testing::Capture capture;
  request::ApiContext states = api_context(d);
  auto origin = std::make_shared<webview::PageOrigin>(
      DASHBOARD_ID, *url::Url::parse("http://127.0.0.1:3000/app"));
  auto handler = protocol::api::handler(DASHBOARD_ID, states, origin);
  auto ctx = jov_os_shim::Context::real();
  const pw::Header type{"Content-Type", "application/jov-api"};
  // id 7, notification_request { type: NotifyOnPrompt }: the subscription shows it ran.
  const std::string subscribe("\x08\x07\xDA\x06\x02\x10\x03");
  // Two Origin headers are refused although the first is the right one. The GET row must give 403
  // and not the 405 a GET from the own page would get, so the origin is judged before the method.
  struct Case {
    std::vector<pw::Header> origin;
    const char* method;
  } refused[] = {
      {{{"Origin", "http://127.0.0.1:3001"}}, "POST"},
      {{{"Origin", "http://localhost:3000"}}, "POST"},
      {{{"Origin", "https://127.0.0.1:3000"}}, "POST"},
      {{{"Origin", "yelmcliresource://localhost"}}, "POST"},
      {{{"Origin", "null"}}, "POST"},
      {{}, "POST"},
      {{{"Origin", "http://127.0.0.1:3000"}, {"Origin", "http://127.0.0.1:3001"}}, "POST"},
      {{{"Origin", "http://127.0.0.1:3001"}}, "OPTIONS"},
      {{{"Origin", "http://127.0.0.1:3001"}}, "GET"},
  };
  for (const auto& c : refused) {
    auto headers = c.origin;
    // A correct content type goes with each request, so a refusal cannot be put down to the type.
    headers.push_back(type);
    auto r = run(d.runtime, handler, ctx,
                 pw::SchemeRequest{c.method, "api://localhost/", headers, subscribe});
    EXPECT_EQ(r.status, 403) << c.method << " with " << c.origin.size() << " Origin headers";
    EXPECT_EQ(r.body, "forbidden");
    EXPECT_EQ(header_of(r, "Access-Control-Allow-Origin"), std::nullopt);
  }
  // The body would have subscribed the dashboard if any of the nine requests had been carried out;
  // the answers alone could not rule that out.
  EXPECT_FALSE(d.manager.notifications_state()->window(DASHBOARD_ID));
  // One WARN line per refused sender: the port-3001 page's further tries add none.
  EXPECT_EQ(
      capture.find("Refused a web API request from another origin", jov_log::Level::Warn).size(),
      7u);

  // OPTIONS is the browser's preflight: it gets an empty 204, but needs the same origin grant as
  // the POST, or the browser would not send the real request. The lower-case "origin" shows that
  // the header's name is matched without regard to case.
  for (const char* method : {"OPTIONS", "POST"}) {
    auto r = run(
        d.runtime, handler, ctx,
        pw::SchemeRequest{
            method, "api://localhost/", {{"origin", "http://127.0.0.1:3000"}, type}, subscribe});
    EXPECT_EQ(r.status, std::string(method) == "POST" ? 200 : 204);
    EXPECT_EQ(header_of(r, "Access-Control-Allow-Origin"), "http://127.0.0.1:3000");
  }
  EXPECT_TRUE(d.manager.notifications_state()->window(DASHBOARD_ID));

  // The window is sent to port 3001: the page on screen is answered until the new page is in
  // the window, and from then on only the new page is.
  auto status_from = [&](const char* sender) {
    return run(d.runtime, handler, ctx,
               pw::SchemeRequest{
                   "POST", "api://localhost/", {{"Origin", sender}, type}, std::string("\x08\x08")})
        .status;
  };
  // Setting an address only announces the new page. The old origin keeps its access until
  // committed reports the page as loaded, and then the two swap: 200 and 403 for ports 3000 and
  // 3001 become 403 and 200. The committed path differs from the announced one, which does not
  // matter to the origin.
  origin->set(*url::Url::parse("http://127.0.0.1:3001/app"));
  EXPECT_EQ(status_from("http://127.0.0.1:3000"), 200);
  EXPECT_EQ(status_from("http://127.0.0.1:3001"), 403);
  origin->committed("http://127.0.0.1:3001/app/index.html");
  EXPECT_EQ(status_from("http://127.0.0.1:3001"), 200);
  EXPECT_EQ(status_from("http://127.0.0.1:3000"), 403);
}

}  // namespace
}  // namespace jov_desktop
