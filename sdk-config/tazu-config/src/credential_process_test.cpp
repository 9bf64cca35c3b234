// The credential process provider with real shell scripts: what a script prints and how it
// ends, turned into credentials or into the provider's error texts; the command's arguments
// never printed.
#include "tazu_config/credential_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <base_error/result.hpp>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform_async/clock.hpp"
#include "platform_async/race.hpp"
#include "platform_async/sleep.hpp"
#include "tazu_vorlin_runtime_testing/fixture.hpp"
#include "tazu_vorlin_types/date_time.hpp"
#include "tazu_vorlin_types/tracing.hpp"
#include "test_support/process.hpp"
#include "test_support/scoped_stdin.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace tazu_config::credential_process;
using std::chrono::seconds;
using tazu_config::credential_process::testing::ScopedTimeLimit;
using SystemTime = std::chrono::system_clock::time_point;

// Offsets are accepted as well as `Z`. The parse result is dereferenced unchecked, so pass only
// text known to be valid.
SystemTime at(std::string_view rfc3339) {
  namespace dt = tazu_vorlin_types::date_time;
  return dt::format::rfc3339::parse(rfc3339, dt::AllowOffsets::OffsetsAllowed)
      ->to_system_time()
      .value();
}

// Each test gets its own fixture object and so its own script directory. A test writes a script
// with `script`, hands the resulting command line to `run_command`, and reads a failure through
// `error_text`; tests that need several requests at once build the provider themselves and spawn
// on `rt`.
class CredentialProcessTest : public tazu_vorlin_runtime_testing::RuntimeTest {
 protected:
  // A script `name` with this body; the command runs it with a secret argument.
  std::string script(const std::string& name, const std::string& body) {
    // A second script of the same name would overwrite the first, so the tests that loop over
    // cases put a counter or a distinct name here.
    const auto path = dir / name;
    // The stream is a temporary, closed at the end of this statement. The script must be flushed
    // and no longer open for writing before it is run, since Linux refuses to execute a file that
    // is open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    // The scripts ignore this argument. It is there so that the logging test can search the
    // captured events for `s3cr3t`.
    return path.string() + " --secret s3cr3t";
  }
  // Runs one request to its end and returns its result, so the calling test blocks meanwhile.
  // Tests that must act while a command runs use `rt.spawn` instead.
  base_error::Result<Credentials, CredentialsError> run_command(
      std::string command, std::optional<AccountId> profile_account = std::nullopt) {
    auto provider = Builder().command(std::move(command));
    if (profile_account) provider = std::move(provider).account_id(*profile_account);
    // Held in a local so that the provider outlives the request that `run` drives.
    auto built = std::move(provider).build();
    return run(built.credentials());
  }
  // Gives the text of the error's source, not of the wrapping `CredentialsError`, and an empty
  // string on success. The source is dereferenced unchecked, so the error must carry one.
  static std::string error_text(const base_error::Result<Credentials, CredentialsError>& r) {
    return r ? "" : r.error().source()->to_string();
  }
  test_support::TempDir dir{"credential-process"};
};

TEST_F(CredentialProcessTest, DocumentsPrintedByTheScriptBecomeCredentials) {
  // An empty optional in the last three fields means the credentials must lack that value, not
  // that it goes unchecked.
  struct Case {
    const char* name;
    std::string output;
    std::optional<std::string> profile_account;
    std::optional<std::string> session_token;
    std::optional<SystemTime> expiry;
    std::optional<std::string> account;
  };
  // The account cases fix the precedence: profile "111" alone gives "111", while profile "111"
  // with document "222" gives "222". In the offset case 05:04:05+02:00 less two hours is
  // 03:04:05Z, the instant expected.
  const Case cases[] = {
      {"keys only: no token, never expires",
       R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"})", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      {"keys only keep the profile's account",
       R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"})", "111", std::nullopt,
       std::nullopt, "111"},
      {"everything, the document's account wins",
       R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":"ST","Expiration":"2030-01-02T03:04:05Z","AccountId":"222"})",
       "111", "ST", at("2030-01-02T03:04:05Z"), "222"},
      {"an offset gives the same instant as UTC",
       R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","Expiration":"2030-01-02T05:04:05+02:00"})",
       std::nullopt, std::nullopt, at("2030-01-02T03:04:05Z"), std::nullopt},
      {"version written 1.0, lower-case keys, nested extras, trailing line feed",
       "{\"version\":1.0,\"accesskeyid\":\"AK\",\"SECRETACCESSKEY\":\"SK\",\"x\":{\"y\":[1,{}]}}\n",
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string quoted = c.output;
    // The quoted 'EOF' keeps the shell from expanding anything in the JSON, so `cat` prints it
    // unchanged. The here-document adds a line feed of its own, so the last case ends in two.
    auto r = run_command(
        script("ok" + std::to_string(i++), "cat <<'EOF'\n" + quoted + "\nEOF"),
        c.profile_account ? std::optional<AccountId>(*c.profile_account) : std::nullopt);
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->access_key_id(), "AK");
    EXPECT_EQ(r->secret_access_key(), "SK");
    EXPECT_EQ(r->provider_name(), "CredentialProcess");
    // Copied into an owned string so that both sides are the same optional type, and a missing
    // token compares equal only to an expected `nullopt`.
    EXPECT_EQ(r->session_token() ? std::optional<std::string>(std::string(*r->session_token()))
                                 : std::nullopt,
              c.session_token);
    EXPECT_EQ(r->expiry(), c.expiry);
    EXPECT_EQ(
        r->account_id() ? std::optional<std::string>(r->account_id()->as_str()) : std::nullopt,
        c.account);
  }
}

// The command reads the desktop's own standard input (here a file put in its place for the
// test), as a process started from a terminal would.
TEST_F(CredentialProcessTest, TheCommandReadsTheDesktopsStandardInput) {
  const auto input = dir / "stdin";
  std::ofstream(input) << "from-the-desktop\n";
  // Must stay in scope until the command has finished, since the replacement lasts as long as this
  // object.
  test_support::ScopedStdin stdin_file(input);
  ASSERT_TRUE(stdin_file.ok());
  // `read` takes the first line without its line feed, and the script returns it as the access
  // key. The key in the result therefore shows which standard input the command had.
  auto r = run_command(
      script("stdin.sh",
             "read key; printf '{\"Version\":1,\"AccessKeyId\":\"%s\",\"SecretAccessKey\":\"s\"}' "
             "\"$key\""));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(r->access_key_id(), "from-the-desktop");
}

TEST_F(CredentialProcessTest, FailuresAreProviderErrorsWithTheirTexts) {
  const std::string creds = R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"})";
  // Shared by the cases whose script exits with 0 and prints valid UTF-8 that is not an acceptable
  // document.
  const std::string parse =
      "Error retrieving credentials from external process, could not parse response: ";
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  };
  // `\\377` reaches the shell's `printf` as `\377`, the byte 0xFF, which is never valid UTF-8;
  // after `ab` it sits at index 2, as the expected text says. 4294967297 is 2^32 + 1: cut down to
  // 32 bits it would become 1, the accepted version, so it has to be refused as too large instead.
  const Case cases[] = {
      {"exit 1 with good output: stdout ignored",
       "echo '" + creds + "'; echo 'token expired' >&2; exit 1",
       "Error retrieving credentials: external process exited with code exit status: 1. Stderr: "
       "token expired\n"},
      {"stderr not UTF-8", "printf '\\377' >&2; exit 3",
       "Error retrieving credentials: external process exited with code exit status: 3. Stderr: "
       "could not decode stderr as UTF-8"},
      {"output not UTF-8", "printf 'ab\\377'",
       "Error retrieving credentials from external process: could not decode output as UTF-8: "
       "invalid utf-8 sequence of 1 "
       "bytes from index 2"},
      {"two documents", "echo '" + creds + creds + "'",
       parse + "found more JSON tokens after completing parsing"},
      {"no output", "true",
       parse + "invalid JSON in response: expected a JSON document starting with `{`"},
      {"version as a string", R"(echo '{"Version":"1","AccessKeyId":"AK","SecretAccessKey":"SK"}')",
       parse + "Expected field `Version` in response but it was missing"},
      {"version 2", R"(echo '{"Version":2,"AccessKeyId":"AK","SecretAccessKey":"SK"}')",
       parse + "Invalid field in response: `version`. unknown version number: 2"},
      {"negative version", R"(echo '{"Version":-1,"AccessKeyId":"AK","SecretAccessKey":"SK"}')",
       parse + "Invalid field in response: `version`. unknown version number: -1"},
      {"version too large",
       R"(echo '{"Version":4294967297,"AccessKeyId":"AK","SecretAccessKey":"SK"}')",
       parse + "Invalid field in response: `Version`. integer too large"},
      {"version with a fraction",
       R"(echo '{"Version":1.5,"AccessKeyId":"AK","SecretAccessKey":"SK"}')",
       parse + "Invalid field in response: `Version`. cannot convert floating point number 1.5 "
               "into an integer"},
      {"no secret", R"(echo '{"Version":1,"AccessKeyId":"AK"}')",
       parse + "Expected field `SecretAccessKey` in response but it was missing"},
      {"bad expiration",
       R"(echo '{"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","Expiration":"soon"}')",
       parse + "Invalid field in response: `Expiration`. invalid date-time: "},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_command(script("bad" + std::to_string(i++), c.body));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CredentialsError::Kind::ProviderError);
    const std::string text = error_text(r);
    // An expected text ending in ": " is only a prefix, because the date parser's own wording
    // follows it. That applies to the bad expiration; the other cases must match in full.
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(text.starts_with(c.text)) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST_F(CredentialProcessTest, AShellEndedByASignalIsNamedWithTheSignal) {
  // The command text is the shell's own, so the signal ends the shell itself.
  auto r = run_command("echo partial >&2; kill -9 $$");
  ASSERT_FALSE(r);
  // A signal takes the place of the exit status in the text, and what the shell wrote to standard
  // error before it died is still reported.
  EXPECT_EQ(error_text(r),
            "Error retrieving credentials: external process exited with code signal: 9. Stderr: "
            "partial\n");
}

// The shell itself starts, so a missing program shows up as an ordinary exit with 127, the shell's
// status for a command not found, and not as a failure to start.
TEST_F(CredentialProcessTest, AShellThatCannotRunTheCommandAnswersItsExitStatus) {
  auto r = run_command("/no/such/program --flag");
  ASSERT_FALSE(r);
  // Only the start is compared, since the rest is the shell's own message, which differs between
  // shells.
  EXPECT_TRUE(error_text(r).starts_with(
      "Error retrieving credentials: external process exited with code exit status: 127."))
      << error_text(r);
}

// The number a command wrote to `file`, once it is there (0 if it never is).
long number_in(const std::filesystem::path& file) {
  long n = 0;
  // The file is reopened at each poll: the shell creates it empty before `echo` writes the number,
  // so an early read finds nothing and has to be repeated.
  test_support::wait_until([&] { return (std::ifstream(file) >> n) && n > 0; });
  return n;
}

// True once no process `pid` runs any more (gone, or ended and not yet reaped).
bool ended(pid_t pid) {
  // Polled because a killed process may take a moment to disappear.
  return test_support::wait_until([pid] { return !test_support::process_running(pid); });
}

// Begins the errors for commands that were killed: past the time limit, past the output limit or
// at shutdown.
constexpr const char* kPrefix = "Error retrieving credentials from external process: ";

// A command past the time limit is killed with the programs it started: one in the background
// and one the shell waits for.
TEST_F(CredentialProcessTest, ACommandPastTheTimeLimitIsKilledWithTheProgramsItStarted) {
  // The kind of standard input decides the command's process group, so it is fixed here and does
  // not depend on how the tests were started.
  test_support::ScopedStdin not_a_terminal("/dev/null");
  ASSERT_TRUE(not_a_terminal.ok());
  // Must be set before the command starts. The value also appears in the expected text, "2
  // seconds", so the two change together.
  ScopedTimeLimit limit(seconds(2));
  const auto background = dir / "background", waited = dir / "waited";
  const auto started = std::chrono::steady_clock::now();
  // `$!` is the process id of the background `sleep`. The single quotes leave `$$` to the inner
  // shell, which writes its own id, and `exec` then lets `sleep` keep that id; both files thus
  // name processes that would run for ten minutes if left alone.
  auto r = run_command(script("forks.sh", "sleep 600 & echo $! > " + background.string() +
                                              "\nsh -c 'echo $$ > " + waited.string() +
                                              "; exec sleep 600'"));
  // Well above the 2 second limit to allow for a slow machine, yet far below the 600 seconds of
  // the sleeps, so waiting for them would fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(20));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CredentialsError::Kind::ProviderError);
  EXPECT_EQ(error_text(r), std::string(kPrefix) + "it ran longer than 2 seconds and was killed");
  // The error alone would not show that the children died too, so both recorded processes are
  // checked.
  for (const auto& file : {background, waited}) {
    const long pid = number_in(file);
    ASSERT_GT(pid, 0) << file;
    EXPECT_TRUE(ended(static_cast<pid_t>(pid))) << file;
  }
}

// Pins the real constant, since the tests that reach the limit shorten it to 2 seconds.
TEST_F(CredentialProcessTest, TheTimeLimitIsAMinute) { EXPECT_EQ(kTimeLimit, seconds(60)); }

// `yes` prints without end, so only a kill stops it. The text must name the output limit, 1048576
// bytes or 1024 * 1024, which tells this kill from one at the time limit.
TEST_F(CredentialProcessTest, ACommandWritingPastTheOutputLimitIsKilled) {
  test_support::ScopedStdin not_a_terminal("/dev/null");
  auto r = run_command("yes");
  ASSERT_FALSE(r);
  EXPECT_EQ(error_text(r),
            std::string(kPrefix) + "it wrote more than 1048576 bytes and was killed");
}

// Quitting waits for no command: one still running when the blocking pool shuts down is
// killed, with what it started, and its request answers that it was stopped.
TEST_F(CredentialProcessTest, ACommandRunningWhenThePoolShutsDownIsStopped) {
  test_support::ScopedStdin not_a_terminal("/dev/null");
  const auto background = dir / "background";
  // The closing `wait` keeps the shell alive on its background child; without it the script would
  // end at once and there would be nothing to stop.
  auto provider =
      Builder()
          .command(script("long.sh", "sleep 600 & echo $! > " + background.string() + "\nwait"))
          .build();
  // Spawned rather than run, so that this thread is free to shut the pool down while the command
  // runs.
  auto handle = rt.spawn(provider.credentials());
  // The number appears only once the script is under way, so the shutdown below cannot come before
  // the command has started.
  const long pid = number_in(background);
  ASSERT_GT(pid, 0);
  const auto stopping = std::chrono::steady_clock::now();
  rt.blocking_pool().shutdown();
  // The time limit is not shortened here, so ending within 5 seconds can be due neither to it nor
  // to the `sleep` finishing.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, seconds(5));
  auto joined = handle.wait();
  // The outer result says that the task itself completed; the inner one holds the credentials or
  // the error.
  ASSERT_TRUE(joined);
  ASSERT_FALSE(*joined);
  EXPECT_EQ(error_text(*joined), std::string(kPrefix) + "stopped as the program ends");
  EXPECT_TRUE(ended(static_cast<pid_t>(pid)));
}

// Six requests at once: four commands run, the other two start only once a place is free
// (here when the first are killed at the time limit), and the waiting requests hold no thread.
TEST_F(CredentialProcessTest, AtMostFourCommandsRunAtOnce) {
  test_support::ScopedStdin not_a_terminal("/dev/null");
  ScopedTimeLimit limit(seconds(2));
  const auto starts = dir / "starts";
  // Each run appends the time it started, with nanoseconds, so the file holds one line per command
  // that really ran.
  auto provider =
      Builder()
          .command(script("slow.sh", "date +%s.%N >> " + starts.string() + "\nexec sleep 600"))
          .build();
  const auto lines = [&] {
    std::vector<double> out;
    std::ifstream in(starts);
    // Reading stops at the first thing that is not a number, so an empty or missing file gives an
    // empty list.
    for (double t; in >> t;) out.push_back(t);
    return out;
  };
  // `decltype` does not evaluate its operand, so this line spawns nothing.
  std::vector<decltype(rt.spawn(provider.credentials()))> handles;
  for (int i = 0; i < 6; ++i) handles.push_back(rt.spawn(provider.credentials()));
  ASSERT_TRUE(test_support::wait_until([&] { return lines().size() >= 4; }));
  // Six requests are pending at this point. If the two waiting ones held a thread each, the pool
  // would need more than four.
  EXPECT_LE(rt.blocking_pool().thread_count(), 4u);
  // All six must fail by the time limit, the two late ones included, so each of them did get a
  // place and run.
  for (auto& h : handles) {
    auto joined = h.wait();
    ASSERT_TRUE(joined);
    ASSERT_FALSE(*joined);
    EXPECT_EQ(error_text(*joined),
              std::string(kPrefix) + "it ran longer than 2 seconds and was killed");
  }
  auto times = lines();
  ASSERT_EQ(times.size(), 6u);
  // Commands started together may append in any order.
  std::sort(times.begin(), times.end());
  // The fifth command can start only after one of the first four is killed. With first starts at
  // 0.00 to 0.03 s the fifth comes at about 2 s; 1.9 leaves room for the delay between a command's
  // start and its `date`.
  EXPECT_GE(times[4] - times[0], 1.9);
}

// Commands that close their output and run on are still killed at the time limit, so their
// places come free; a request whose caller gave up while it waited for a place never runs
// its command, and the next request runs at once.
TEST_F(CredentialProcessTest, CommandsThatClosedTheirOutputEndAtTheLimitAndAbandonedOnesNeverRun) {
  test_support::ScopedStdin not_a_terminal("/dev/null");
  ScopedTimeLimit limit(seconds(2));
  const auto starts = dir / "starts";
  // Run in the shell's place, so that no shell holds the output open while it waits.
  auto provider = Builder()
                      .command("exec " + script("closed.sh", "echo $$ >> " + starts.string() +
                                                                 "\nexec >&- 2>&-\nexec sleep 600"))
                      .build();
  // `exec` keeps the process id, so the number the script writes is also that of the `sleep` that
  // replaces it.
  const auto pids = [&] {
    std::vector<pid_t> out;
    std::ifstream in(starts);
    for (pid_t pid; in >> pid;) out.push_back(pid);
    return out;
  };
  std::vector<decltype(rt.spawn(provider.credentials()))> handles;
  for (int i = 0; i < 4; ++i) handles.push_back(rt.spawn(provider.credentials()));
  // All four places must be taken before the next request asks, or it would get one and run its
  // command.
  ASSERT_TRUE(test_support::wait_until([&] { return pids().size() == 4; }));
  // Its caller gives up half a second in, while the four places are still taken.
  auto given_up = rt.spawn([](CredentialProcessProvider p) -> boost::asio::awaitable<bool> {
    // The provider comes in as a parameter, so the coroutine keeps its own copy for as long as it
    // runs.
    auto asking = p.credentials();
    auto deadline =
        platform_async::sleep_for(platform_async::Clock::real(), std::chrono::milliseconds(500));
    auto raced = co_await platform_async::race(std::move(asking), std::move(deadline));
    // Index 0 is the request and index 1 the deadline, so false means that the caller gave up. The
    // 500 ms are well short of the 2 second limit.
    co_return raced.index() == 0;
  }(provider));
  auto gave_up = given_up.wait();
  ASSERT_TRUE(gave_up);
  EXPECT_FALSE(*gave_up);
  // The end of the output must not pass for the end of the command: these four closed theirs at
  // once and still have to answer with the time limit.
  for (auto& h : handles) {
    auto joined = h.wait();
    ASSERT_TRUE(joined);
    ASSERT_FALSE(*joined);
    EXPECT_EQ(error_text(*joined),
              std::string(kPrefix) + "it ran longer than 2 seconds and was killed");
  }
  for (pid_t pid : pids()) EXPECT_TRUE(ended(pid));
  // Needs a free place, so it also shows that the four were given back. It runs before the last
  // count to give an abandoned request, were it still queued, the chance to show itself.
  auto quick = run_command(
      script("quick.sh", R"(echo '{"Version": 1, "AccessKeyId": "a", "SecretAccessKey": "s"}')"));
  EXPECT_TRUE(quick) << error_text(quick);
  EXPECT_EQ(pids().size(), 4u) << "the abandoned request ran its command";
}

// With a terminal as its standard input the command stays in the desktop's process group,
// which can read it; otherwise it runs in a group of its own.
TEST_F(CredentialProcessTest, ACommandReadingATerminalStaysInTheDesktopsProcessGroup) {
  // `O_NOCTTY` keeps the new terminal from becoming the test's controlling terminal. `grantpt` and
  // `unlockpt` must both succeed before the other end can be opened by name.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string creds = R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"})";
  for (bool on_terminal : {true, false}) {
    SCOPED_TRACE(on_terminal ? "a terminal" : "/dev/null");
    test_support::ScopedStdin input(on_terminal ? std::string(::ptsname(terminal)) : "/dev/null");
    ASSERT_TRUE(input.ok());
    const auto group = dir / (on_terminal ? "group-tty" : "group-null");
    // The fifth field of `/proc/<pid>/stat` is the process group. Cutting at spaces works because
    // the second field, the program's name, has none for these scripts.
    auto r = run_command(
        script(on_terminal ? "tty.sh" : "null.sh",
               "cut -d' ' -f5 /proc/$$/stat > " + group.string() + "\necho '" + creds + "'"));
    ASSERT_TRUE(r) << error_text(r);
    const long pgid = number_in(group);
    // The same script runs both times, so only the kind of standard input can account for the
    // different group.
    if (on_terminal) {
      EXPECT_EQ(pgid, ::getpgrp());
    } else {
      EXPECT_NE(pgid, ::getpgrp());
    }
  }
  ::close(terminal);
}

TEST_F(CredentialProcessTest, TheCommandPrintsOnlyItsFirstWord) {
  using tazu_config::sensitive_command::CommandWithSensitiveArgs;
  struct Case {
    std::string command;
    std::string display;
  };
  // The cut is at the first white space of any kind, including tab, U+00A0 and U+3000. A leading
  // space therefore leaves an empty first word, and a command without white space is shown whole,
  // with no redaction note.
  const Case cases[] = {
      {"helper --token abc", "helper ** arguments redacted **"},
      {"helper", "helper"},
      {" helper x", " ** arguments redacted **"},
      {"helper\tx", "helper ** arguments redacted **"},
      {"helper\u00a0x", "helper ** arguments redacted **"},
      {"helper\u3000x", "helper ** arguments redacted **"},
  };
  for (const auto& c : cases) {
    CommandWithSensitiveArgs cmd(c.command);
    EXPECT_EQ(cmd.display(), c.display) << c.command;
    // The debug form is that of the redacted string, quotes included, which is why a logged debug
    // value ends in a quote further down.
    EXPECT_EQ(debug_render::to_debug(cmd), debug_render::to_debug(c.display));
  }
  auto provider = Builder().command("helper --token abc").account_id(AccountId("1")).build();
  EXPECT_EQ(
      debug_render::to_debug(provider),
      R"(CredentialProcessProvider { command: "helper ** arguments redacted **", profile_account_id: Some(AccountId { inner: "1" }) })");

  // Has to exist before the command runs, since the events are read back from it afterwards.
  tazu_vorlin_types::tracing::CaptureEvents events;
  auto r = run_command(
      script("quiet", R"(echo '{"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK"}')"));
  ASSERT_TRUE(r);
  int seen = 0;
  for (const auto& e : events.events()) {
    if (e.target != "tazu_config::credential_process") continue;
    // Every field of this target's events is searched, not just the command, so the secret cannot
    // slip in under another name.
    for (const auto& [k, v] : e.fields) EXPECT_EQ(v.find("s3cr3t"), std::string::npos) << e.message;
    if (e.message == "loading credentials from external process") {
      ++seen;
      EXPECT_TRUE(e.field("command")->ends_with("quiet ** arguments redacted **"));
    }
    // Despite the message's wording, the command field is redacted here too.
    if (e.message == "executed command (unredacted)") {
      ++seen;
      EXPECT_TRUE(e.field("command")->ends_with("quiet ** arguments redacted **\""));
      EXPECT_EQ(*e.field("status"), "ExitStatus(exit status: 0)");
    }
  }
  // Without this count the loop would also pass if neither event had been logged.
  EXPECT_EQ(seen, 2);
}

}  // namespace
