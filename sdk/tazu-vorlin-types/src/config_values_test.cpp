/*
 * Checks how client settings are parsed, rendered and combined: retry modes and their texts,
 * checksum options, and timeout records spread over several layers of a config bag. The parsing
 * tests compare either the parsed value or the exact error text. The timeout tests build records
 * with the small helpers set and tc, stack them into a bag and compare the merged record field by
 * field. Expected texts are literal, so a change of wording or debug layout fails here.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/checksum_config.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/retry.hpp"
#include "tazu_vorlin_types/timeout.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tazu_vorlin_types;
using retry::RetryMode;
using timeout::CanDisable;
using timeout::Duration;
using timeout::TimeoutConfig;

// White space, Unicode kinds included, is stripped before a comparison that ignores case. An error
// carries the stripped text, so "  fast  " is reported as "fast".
TEST(RetryModeTest, ParsesWithTrimmingAndIgnoredCase) {
  struct Case {
    std::string input;
    std::optional<RetryMode> mode;
    std::string error_message;
  };
  const Case cases[] = {
      {" AdApTiVe\n", RetryMode::Adaptive, ""},
      {"STANDARD", RetryMode::Standard, ""},
      {"\xE2\x80\x83standard\xC2\xA0", RetryMode::Standard, ""},  // em space, no-break space
      {"legacy", std::nullopt, "legacy"},
      {"  fast  ", std::nullopt, "fast"},
      {"", std::nullopt, ""},
      {"standard\xE2\x80\x8B", std::nullopt,
       "standard\xE2\x80\x8B"},  // zero-width space is not white space
  };
  for (const auto& c : cases) {
    const auto parsed = retry::parse_retry_mode(c.input);
    if (c.mode) {
      // ASSERT ends the test on failure, since the next line would dereference a result without a
      // value.
      ASSERT_TRUE(parsed.has_value()) << c.input;
      EXPECT_EQ(*parsed, *c.mode);
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.input;
      EXPECT_EQ(parsed.error().message(), c.error_message);
    }
  }
  EXPECT_EQ(retry::parse_retry_mode("x").error().to_string(),
            "error parsing string 'x' as RetryMode, valid options are: [\n    Standard,\n]");
  EXPECT_EQ(debug_render::to_debug(retry::parse_retry_mode("x").error()),
            "RetryModeParseError { message: \"x\" }");
}

TEST(RetryValuesTest, TextsAndRenderings) {
  EXPECT_EQ(retry::display_text(retry::ErrorKind::TransientError), "transient error");
  EXPECT_EQ(retry::display_text(retry::ErrorKind::ThrottlingError), "throttling error");
  EXPECT_EQ(retry::display_text(retry::ErrorKind::ServerError), "server error");
  EXPECT_EQ(retry::display_text(retry::ErrorKind::ClientError), "client error");
  EXPECT_EQ(debug_render::to_debug(retry::ErrorKind::ThrottlingError), "ThrottlingError");
  EXPECT_EQ(debug_render::to_debug(retry::RetryConfig::standard()),
            "RetryConfig { mode: Standard, max_attempts: 3, initial_backoff: 1s, max_backoff: 20s, "
            "reconnect_mode: ReconnectOnTransientError, use_static_exponential_base: false }");
}

// Letter case is ignored here too, but a leading space makes the request value unknown, unlike in
// the retry mode parser.
TEST(ChecksumConfigTest, ParsesExactNamesOnly) {
  using checksum_config::RequestChecksumCalculation;
  using checksum_config::ResponseChecksumValidation;
  EXPECT_EQ(checksum_config::parse_request_checksum_calculation("WHEN_REQUIRED").value(),
            RequestChecksumCalculation::WhenRequired);
  EXPECT_EQ(checksum_config::parse_request_checksum_calculation("When_Supported").value(),
            RequestChecksumCalculation::WhenSupported);
  EXPECT_EQ(checksum_config::parse_response_checksum_validation("when_required").value(),
            ResponseChecksumValidation::WhenRequired);

  const auto padded = checksum_config::parse_request_checksum_calculation(" when_required");
  ASSERT_FALSE(padded.has_value());
  // The message quotes the input with its space kept, which shows why the name did not match.
  EXPECT_EQ(
      padded.error().to_string(),
      "unknown request_checksum_calculation value \" when_required\", please pass a known name "
      "(\"when_supported\", \"when_required\")");
  const auto other = checksum_config::parse_response_checksum_validation("never");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().to_string(),
            "unknown response_checksum_validation value \"never\", please pass a known name "
            "(\"when_supported\", \"when_required\")");
}

CanDisable<Duration> set(Duration d) { return CanDisable<Duration>::set(d); }
// Unset leaves a field open for an older layer to fill, while disabled is a value of its own that
// hides older ones. The merge cases below depend on this difference.
const CanDisable<Duration> kUnset = CanDisable<Duration>::unset();
const CanDisable<Duration> kOff = CanDisable<Duration>::disabled();

// Operation and attempt timeouts default to unset, so a case names them only when they matter.
TimeoutConfig tc(CanDisable<Duration> connect, CanDisable<Duration> read,
                 CanDisable<Duration> op = CanDisable<Duration>::unset(),
                 CanDisable<Duration> attempt = CanDisable<Duration>::unset()) {
  return TimeoutConfig{connect, read, op, attempt};
}

// Layers listed newest first; nullopt marks an explicit unset.
TimeoutConfig merged(const std::vector<std::optional<TimeoutConfig>>& newest_first) {
  config_bag::ConfigBag bag;
  // The layer pushed last counts as the newest, so the list is walked backwards: for {A, B}, B is
  // pushed first and A ends up on top.
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
    config_bag::Layer layer("layer");
    if (*it)
      layer.store_put(**it);
    else
      layer.unset<TimeoutConfig>();
    // The layer is moved into the bag, so it has to be filled before this point.
    bag.push_layer(std::move(layer));
  }
  return bag.sourced_get<timeout::MergeTimeoutConfig>();
}

TEST(TimeoutMergeTest, MergesFieldByFieldAcrossLayers) {
  struct Case {
    const char* name;
    std::vector<std::optional<TimeoutConfig>> layers;
    TimeoutConfig expected;
  };
  // A newest record with all fields unset is kept as it is, and an explicit unset in either layer
  // of a pair gives the disabled record. With three layers the first value that is not unset wins
  // per field: connect 1s from the newest, operation 9s from the middle, read 2s and attempt off
  // from the oldest.
  const Case cases[] = {
      {"no layer", {}, TimeoutConfig::disabled()},
      {"unset fields filled from older",
       {tc(set(1s), kUnset), tc(set(5s), set(2s))},
       tc(set(1s), set(2s))},
      {"all unset newest is kept",
       {tc(kUnset, kUnset), tc(set(5s), set(2s), set(3s), set(4s))},
       tc(kUnset, kUnset)},
      {"disabled stays disabled", {tc(kOff, set(1s)), tc(set(5s), set(2s))}, tc(kOff, set(1s))},
      {"explicit unset in an older layer",
       {tc(set(1s), kUnset), std::nullopt},
       TimeoutConfig::disabled()},
      {"explicit unset in the newest layer",
       {std::nullopt, tc(set(1s), kUnset)},
       TimeoutConfig::disabled()},
      {"three layers",
       {tc(set(1s), kUnset), tc(kUnset, kUnset, set(9s)), tc(set(5s), set(2s), set(3s), kOff)},
       tc(set(1s), set(2s), set(9s), kOff)},
  };
  for (const auto& c : cases) {
    // The streamed text is evaluated only on failure, so the second merge costs nothing in a
    // passing run.
    EXPECT_EQ(merged(c.layers), c.expected)
        << c.name << ": " << debug_render::to_debug(merged(c.layers));
  }
}

TEST(TimeoutMergeTest, MergedRecordStoredInTheHeadIsWhatLaterLoadsSee) {
  config_bag::ConfigBag bag;
  bag.push_layer(std::move(config_bag::Layer("client").store_put(tc(set(5s), set(2s)))));
  bag.push_layer(std::move(config_bag::Layer("plugin").store_put(tc(set(1s), kUnset))));
  // The merge is computed before store_put runs, so it sees just the two pushed layers. Afterwards
  // a plain load has to return the merged record, not the partial one from "plugin".
  bag.interceptor_state().store_put(bag.sourced_get<timeout::MergeTimeoutConfig>());
  EXPECT_EQ(*bag.load<TimeoutConfig>(), tc(set(1s), set(2s)));
  EXPECT_EQ(
      debug_render::to_debug(*bag.load<TimeoutConfig>()),
      "TimeoutConfig { connect_timeout: Set(1s), read_timeout: Set(2s), operation_timeout: Unset, "
      "operation_attempt_timeout: Unset }");
  EXPECT_EQ(debug_render::to_debug(TimeoutConfig::disabled().connect_timeout), "Disabled");
  // A fraction of a second is rendered as decimal seconds.
  EXPECT_EQ(debug_render::to_debug(set(1500ms)), "Set(1.5s)");
}

}  // namespace
