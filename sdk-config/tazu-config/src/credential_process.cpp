#include "tazu_config/credential_process.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <base_error/result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "json_walk.hpp"
#include "log.hpp"
#include "platform_async/blocking_pool.hpp"
#include "platform_async/places.hpp"
#include "platform_process/process.hpp"
#include "provide_on_copy.hpp"
#include "tazu_vorlin_types/date_time.hpp"
#include "tazu_vorlin_types/error/try_from_number.hpp"
#include "tazu_vorlin_types/fatal.hpp"
#include "text.hpp"

namespace tazu_config::sensitive_command {

std::string CommandWithSensitiveArgs::display() const {
  const std::size_t at = detail::text::find_unicode_whitespace(command_);
  if (at == std::string::npos) return command_;
  return command_.substr(0, at) + " ** arguments redacted **";
}

bool debug_fmt(debug_render::Formatter& f, const CommandWithSensitiveArgs& c) {
  return f.debug(c.display());
}

}  // namespace tazu_config::sensitive_command

namespace tazu_config::credential_process {

namespace {

constexpr const char* kTarget = "tazu_config::credential_process";
namespace dt = tazu_vorlin_types::date_time;
namespace json = tazu_vorlin_json::deserialize;
using json_credentials::InvalidJsonCredentials;
using tazu_vorlin_types::error::box_error;
using tazu_vorlin_types::error::box_message;
using tazu_vorlin_types::error::TryFromNumberError;

// The "Version" number as a 32-bit signed integer, or why it is not one.
base_error::Result<std::int32_t, TryFromNumberError> version_number(
    const tazu_vorlin_types::Number& n) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  const auto too_large = [] {
    return std::unexpected(TryFromNumberError(tazu_vorlin_types::error::TryFromIntError{}));
  };
  if (n.is_pos_int()) {
    if (n.pos_int_value() > static_cast<std::uint64_t>(kMax)) return too_large();
    return static_cast<std::int32_t>(n.pos_int_value());
  }
  if (n.is_neg_int()) {
    if (n.neg_int_value() < kMin) return too_large();
    return static_cast<std::int32_t>(n.neg_int_value());
  }
  const double v = n.float_value();
  if (std::trunc(v) != v || v < static_cast<double>(kMin) || v > static_cast<double>(kMax)) {
    return std::unexpected(
        TryFromNumberError(TryFromNumberError::FloatToIntegerLossyConversion{v}));
  }
  return static_cast<std::int32_t>(v);
}

enum Key { kAccessKeyId, kSecretAccessKey, kSessionToken, kExpiration, kAccountId };
constexpr std::array<std::string_view, 5> kKeys = {"AccessKeyId", "SecretAccessKey", "SessionToken",
                                                   "Expiration", "AccountId"};

// A credential process may not run or write without end: it is killed past these, with an
// error that says which. At most kMaxRunning run at once (each holds a blocking-pool thread
// while it runs); further requests wait their turn without holding one, and a request that
// stops waiting (its caller has given up) takes no turn, so its command never starts.
std::atomic<std::chrono::seconds::rep> g_time_limit{kTimeLimit.count()};
constexpr std::size_t kOutputLimit = 1u << 20;
constexpr std::size_t kMaxRunning = 4;

platform_async::Places& running_places() {
  static platform_async::Places places(kMaxRunning, std::numeric_limits<std::size_t>::max());
  return places;
}

std::string exit_status_text(const platform_process::Output& out) {
  if (out.signal) return "signal: " + std::to_string(*out.signal);
  return "exit status: " + std::to_string(out.exit_code.value_or(-1));
}

}  // namespace

namespace testing {
ScopedTimeLimit::ScopedTimeLimit(std::chrono::seconds limit)
    : previous_(g_time_limit.exchange(limit.count())) {}
ScopedTimeLimit::~ScopedTimeLimit() { g_time_limit.store(previous_.count()); }
}  // namespace testing

base_error::Result<std::chrono::system_clock::time_point, InvalidJsonCredentials> parse_expiration(
    std::string_view text) {
  auto parsed = dt::format::rfc3339::parse(text, dt::AllowOffsets::OffsetsAllowed);
  if (!parsed)
    return std::unexpected(
        InvalidJsonCredentials::invalid_field("Expiration", box_error(std::move(parsed.error()))));
  auto at = parsed->to_system_time();
  if (!at)
    return std::unexpected(
        InvalidJsonCredentials::invalid_field("Expiration", box_error(std::move(at.error()))));
  return *at;
}

base_error::Result<Credentials, InvalidJsonCredentials> parse_credential_process_json_credentials(
    std::string_view output, std::optional<AccountId> profile_account_id) {
  std::optional<std::int32_t> version;
  std::array<std::optional<tazu_vorlin_types::CowStr>, kKeys.size()> values;
  auto walked = json_credentials::json_parse_loop(
      output,
      [&](std::string_view key, const json::Token& value) -> std::optional<InvalidJsonCredentials> {
        if (value.kind == json::Token::Kind::ValueNumber &&
            detail::json_walk::equals_ignoring_ascii_case(key, "Version")) {
          auto n = version_number(value.number);
          if (!n)
            return InvalidJsonCredentials::invalid_field("Version",
                                                         box_error(std::move(n.error())));
          version = *n;
          return std::nullopt;
        }
        return json_credentials::take_string_field(key, value, kKeys, values);
      });
  if (!walked) return std::unexpected(std::move(walked.error()));

  std::optional<AccountId> account_id = std::move(profile_account_id);
  if (values[kAccountId]) account_id = AccountId(values[kAccountId]->view());
  if (!version) return std::unexpected(InvalidJsonCredentials::missing_field("Version"));
  if (*version != 1) {
    return std::unexpected(InvalidJsonCredentials::invalid_field(
        "version", box_message("unknown version number: " + std::to_string(*version))));
  }
  if (!values[kAccessKeyId])
    return std::unexpected(InvalidJsonCredentials::missing_field("AccessKeyId"));
  if (!values[kSecretAccessKey])
    return std::unexpected(InvalidJsonCredentials::missing_field("SecretAccessKey"));
  std::optional<std::chrono::system_clock::time_point> expiry;
  if (values[kExpiration]) {
    auto at = parse_expiration(values[kExpiration]->view());
    if (!at) return std::unexpected(std::move(at.error()));
    expiry = *at;
  } else {
    detail::log(detail::Level::Debug, kTarget,
                "no expiration provided for credentials provider credentials. these credentials "
                "will never be refreshed.");
  }
  tazu_credential_types::CredentialsBuilder b;
  b.access_key_id(values[kAccessKeyId]->view())
      .secret_access_key(values[kSecretAccessKey]->view())
      .provider_name("CredentialProcess");
  if (values[kSessionToken]) b.session_token(values[kSessionToken]->view());
  if (expiry) b.expiry(*expiry);
  if (account_id) b.account_id(std::move(*account_id));
  return b.build();
}

tazu_credential_types::provider::future::ProvideCredentials
CredentialProcessProvider::provide_credentials() const {
  return detail::provide_on_copy(*this);
}

boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>>
CredentialProcessProvider::credentials() const {
  detail::log(detail::Level::Debug, kTarget, "loading credentials from external process",
              {{"command", command_.display()}});
  platform_process::Command cmd;
  cmd.program = "sh";
  cmd.args = {"-c", command_.raw()};
  const std::chrono::seconds time_limit(g_time_limit.load());
  cmd.time_limit = time_limit;
  auto taking = running_places().take();
  std::optional<platform_async::Place> place = co_await std::move(taking);
  if (!place) {
    co_return std::unexpected(CredentialsError::provider_error(
        "Error retrieving credentials from external process: no place to run it"));
  }
  // A caller that gave up just as its turn came: the place goes on, the command never runs.
  if ((co_await boost::asio::this_coro::cancellation_state).cancelled() !=
      boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
  // The pool outlives its running jobs: its shutdown waits for them. A process still running
  // then is killed, so that quitting waits for none.
  platform_async::BlockingPool* pool = &platform_async::BlockingPool::current();
  // The child runs on the blocking pool; a caller that stops waiting leaves it to end there
  // (within the time limit), holding its place until then. It reads the desktop's own
  // standard input. It runs in a process group of its own, so that a kill also ends the
  // programs the shell started (in the background too), except when that input is a
  // terminal: a group other than the terminal's could not read it, so the child stays in
  // the desktop's group and only the shell is killed.
  auto running = platform_async::spawn_blocking([cmd = std::move(cmd), place = std::move(*place),
                                                 pool] {
    const bool own_group = ::isatty(STDIN_FILENO) == 0;
    return platform_process::output(
        cmd,
        platform_process::Bounds{.max_output_bytes = kOutputLimit, .own_process_group = own_group},
        platform_process::Stdin::Inherit, [pool] { return pool->is_shut_down(); });
  });
  auto joining = running.join();
  auto joined = co_await std::move(joining);
  if (!joined) {
    co_return std::unexpected(CredentialsError::provider_error(
        "Error retrieving credentials from external process: " + joined.error().to_string()));
  }
  if (!*joined) {
    co_return std::unexpected(
        CredentialsError::provider_error("Error retrieving credentials from external process: " +
                                         joined->error().io_error().display()));
  }
  const platform_process::Output& out = **joined;
  detail::log(detail::Level::Trace, kTarget, "executed command (unredacted)",
              {{"command", debug_render::to_debug(command_)},
               {"status", "ExitStatus(" + exit_status_text(out) + ")"}});
  if (out.timed_out) {
    co_return std::unexpected(CredentialsError::provider_error(
        "Error retrieving credentials from external process: it ran longer than " +
        std::to_string(time_limit.count()) + " seconds and was killed"));
  }
  if (out.stopped) {
    co_return std::unexpected(CredentialsError::provider_error(
        "Error retrieving credentials from external process: stopped as the program ends"));
  }
  if (out.output_exceeded) {
    co_return std::unexpected(CredentialsError::provider_error(
        "Error retrieving credentials from external process: it wrote more than " +
        std::to_string(kOutputLimit) + " bytes and was killed"));
  }
  if (!out.success()) {
    const std::string stderr_text = detail::text::utf8_error(out.stderr_data)
                                        ? std::string("could not decode stderr as UTF-8")
                                        : out.stderr_data;
    co_return std::unexpected(CredentialsError::provider_error(
        "Error retrieving credentials: external process exited with code " + exit_status_text(out) +
        ". Stderr: " + stderr_text));
  }
  if (auto bad = detail::text::utf8_error(out.stdout_data)) {
    co_return std::unexpected(CredentialsError::provider_error(
        "Error retrieving credentials from external process: could not decode output as UTF-8: " +
        *bad));
  }
  auto parsed = parse_credential_process_json_credentials(out.stdout_data, profile_account_id_);
  if (!parsed) {
    co_return std::unexpected(CredentialsError::provider_error(
        "Error retrieving credentials from external process, could not parse response: " +
        parsed.error().to_string()));
  }
  co_return std::move(*parsed);
}

bool CredentialProcessProvider::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("CredentialProcessProvider")
      .field("command", command_)
      .field("profile_account_id", profile_account_id_)
      .finish();
}

CredentialProcessProvider Builder::build() && {
  if (!command_) tazu_vorlin_types::fatal_assertion("command is required");
  return CredentialProcessProvider(std::move(*command_), std::move(account_id_));
}

}  // namespace tazu_config::credential_process
