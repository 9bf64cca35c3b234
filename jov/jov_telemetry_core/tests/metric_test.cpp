// Each kind's catalogue metric: name, passive flag, metadata keys with their values, the
// start URL and the browser-shell flag where the metric has them, the time stamp.
#include "jov_telemetry_core/metric.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace jov_telemetry_core {
namespace {

using namespace event_type;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Flattens the metadata to plain pairs in their original order, so comparing them checks the order
// of the keys too. It reads the list, keys and values without testing for absence, so it fits only
// a datum that has them all.
Pairs pairs(const olvex_toolkit_telemetry_client::types::MetricDatum& d) {
  Pairs out;
  for (const auto& e : *d.metadata) out.emplace_back(*e.key, *e.value);
  return out;
}

// A start URL is set by default, so a metric that carries one must show it and one that doesn't
// must leave it out. The time is 1'700'000'000'123 ms plus 999 µs, just short of the next
// millisecond, to tell cutting off from rounding.
Event event(EventType ty, std::optional<std::string> url = "https://start.example/u") {
  return Event{Event::Clock::time_point(std::chrono::milliseconds(1'700'000'000'123) +
                                        std::chrono::microseconds(999)),
               std::move(url), std::move(ty)};
}

// Checks the whole metadata list of each metric. An unset field keeps its key with an empty value,
// as in {"reason", ""}, and the same holds for record members the conversion never sets, such as
// the duration. Fields with no place in the metric, like the message id "m-not-sent", must not
// appear at all.
TEST(EventMetric, EachKindFillsItsCatalogueMetric) {
  const std::string t = "lanternscribeterminal_";
  const std::string url = "https://start.example/u";
  // The value is "true" because the loop below converts with the flag set. Metrics without the
  // flag leave this pair out of their lists.
  const std::pair<std::string, std::string> flag{t + "inMirrowen", "true"};
  // A kind may have more than one case. The inline shell kind has two: accepted with no typed
  // count, and empty with a typed count of 12, so both the set and the unset form are seen.
  struct Case {
    EventType ty;
    std::string name;
    Pairs metadata;
    // Only the two profile metrics override this with true.
    bool passive = false;
  } cases[] = {
      {UserLoggedIn{}, t + "userLoggedIn", {{"credentialStartUrl", url}, flag}},
      {RefreshCredentials{"r-1", TelemetryResult::Cancelled, std::nullopt, "DeviceCode"},
       t + "refreshCredentials",
       {{"credentialStartUrl", url},
        {"requestId", "r-1"},
        {"oauthFlow", "DeviceCode"},
        {"result", "Cancelled"},
        {"reason", ""},
        flag}},
      {CompletionInserted{"git push", "kitty", "zsh"},
       t + "completionInserted",
       {{"credentialStartUrl", url},
        {t + "terminal", "kitty"},
        {t + "terminalVersion", ""},
        {t + "shell", "zsh"},
        {t + "shellVersion", ""},
        {t + "command", "git push"},
        {t + "duration", ""},
        flag}},
      {InlineShellCompletionActioned{"s",
                                     "q",
                                     SuggestionState::Accept,
                                     std::nullopt,
                                     -3,
                                     4,
                                     {9, 9},
                                     "kitty",
                                     "0.30",
                                     std::nullopt,
                                     "5.2"},
       t + "inlineShellActioned",
       {{"credentialStartUrl", url},
        {t + "terminal", "kitty"},
        {t + "terminalVersion", "0.30"},
        {t + "shell", ""},
        {t + "shellVersion", "5.2"},
        {t + "duration", ""},
        {t + "accepted", "true"},
        {t + "typedCount", ""},
        {t + "suggestedCount", "-3"},
        {t + "suggestionState", "ACCEPT"},
        flag}},
      {InlineShellCompletionActioned{"s",
                                     "q",
                                     SuggestionState::Empty,
                                     12,
                                     0,
                                     0,
                                     {},
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt},
       t + "inlineShellActioned",
       {{"credentialStartUrl", url},
        {t + "terminal", ""},
        {t + "terminalVersion", ""},
        {t + "shell", ""},
        {t + "shellVersion", ""},
        {t + "duration", ""},
        {t + "accepted", "false"},
        {t + "typedCount", "12"},
        {t + "suggestedCount", "0"},
        {t + "suggestionState", "EMPTY"},
        flag}},
      {TranslationActioned{{3, 0}, SuggestionState::Reject, "a", "b", "c", "d"},
       t + "translationActioned",
       {{"credentialStartUrl", url},
        {t + "terminal", "a"},
        {t + "terminalVersion", "b"},
        {t + "shell", "c"},
        {t + "shellVersion", "d"},
        {t + "duration", ""},
        {t + "timeToSuggestion", ""},
        {t + "accepted", "false"},
        flag}},
      {CliSubcommandExecuted{"doctor", "a", "b", "c", "d"},
       t + "cliSubcommandExecuted",
       {{"credentialStartUrl", url},
        {t + "terminal", "a"},
        {t + "terminalVersion", "b"},
        {t + "shell", "c"},
        {t + "shellVersion", "d"},
        {t + "subcommand", "doctor"},
        flag}},
      {DoctorCheckFailed{"ssh", "a", std::nullopt, "c", std::nullopt},
       t + "doctorCheckFailed",
       {{"credentialStartUrl", url},
        {t + "terminal", "a"},
        {t + "terminalVersion", ""},
        {t + "shell", "c"},
        {t + "shellVersion", ""},
        {t + "doctorCheck", "ssh"},
        flag}},
      {DashboardPageViewed{"/help"},
       t + "dashboardPageViewed",
       {{"credentialStartUrl", url}, {t + "route", "/help"}}},
      {MenuBarActioned{std::nullopt},
       t + "menuBarActioned",
       {{"credentialStartUrl", url}, {t + "menuBarItem", ""}}},
      {JovUserMigrated{}, t + "jovUserMigrated", {{"credentialStartUrl", url}}},
      {ChatStart{"c-1"},
       "orvaneyelm_startChat",
       {{"orvaneyelmConversationId", "c-1"}, {"credentialStartUrl", url}, flag}},
      {ChatEnd{"c-2"},
       "orvaneyelm_endChat",
       {{"orvaneyelmConversationId", "c-2"}, {"credentialStartUrl", url}, flag}},
      {ChatAddedMessage{"c-3", "m-not-sent", UINT64_MAX},
       t + "addChatMessage",
       {{"orvaneyelmConversationId", "c-3"},
        {"credentialStartUrl", url},
        flag,
        {t + "contextFileLength", "-1"}}},
      {MigrateClientId{"0f"},
       t + "migrateOldClientId",
       {{"credentialStartUrl", url}, {t + "oldClientId", "0f"}}},
      {ToolUseSuggested{"c", std::nullopt, "ui", "tu", "fs", false, true, std::nullopt, true, 0,
                        std::nullopt, (std::uint64_t{1} << 63) + 5},
       t + "toolUseSuggested",
       {{"credentialStartUrl", url},
        {"orvaneyelmConversationId", "c"},
        {t + "utteranceId", ""},
        {t + "userInputId", "ui"},
        {t + "toolUseId", "tu"},
        {t + "toolName", "fs"},
        {t + "isToolUseAccepted", "false"},
        {t + "isToolValid", ""},
        {t + "toolUseIsSuccess", "true"},
        {t + "isCustomTool", "true"},
        {t + "customToolInputTokenSize", "0"},
        {t + "customToolOutputTokenSize", ""},
        {t + "customToolLatency", "-9223372036854775803"}}},
      {McpServerInit{"c", std::nullopt, 0},
       t + "mcpServerInit",
       {{"orvaneyelmConversationId", "c"},
        {t + "mcpServerInitFailureReason", ""},
        {t + "toolsPerMcpServer", "0"}}},
      {DidSelectProfile{YelmProfileSwitchIntent::Reload, "eu-west-1", TelemetryResult::Cancelled,
                        std::nullopt, -2},
       "orvaneyelm_didSelectProfile",
       {{"source", "Reload"},
        {"orvaneYelmProfileRegion", "eu-west-1"},
        {"result", "Cancelled"},
        {"ssoRegion", ""},
        {"credentialStartUrl", url},
        {"profileCount", "-2"}},
       true},
      {ProfileState{YelmProfileSwitchIntent::Update, "us-east-1", TelemetryResult::Failed,
                    "us-west-2"},
       "orvaneyelm_profileState",
       {{"source", "Update"},
        {"orvaneYelmProfileRegion", "us-east-1"},
        {"result", "Failed"},
        {"ssoRegion", "us-west-2"},
        {"credentialStartUrl", url}},
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Uses the overload that takes the flag, so the result does not depend on the machine's
    // environment. The kind is copied into the event, since the conversion moves strings out of
    // what it gets.
    auto d = into_metric_datum(event(c.ty), true);
    EXPECT_EQ(d.metric_name, c.name);
    // Two expected values show unsigned counts read as signed: a context length of UINT64_MAX
    // gives "-1", and a latency of 2^63 + 5 gives "-9223372036854775803".
    EXPECT_EQ(pairs(d), c.metadata);
    EXPECT_EQ(d.passive, c.passive);
    // Each event counts as one.
    EXPECT_EQ(d.value, 1.0);
    // The extra 999 µs are cut off: rounding would give a last digit of 4.
    EXPECT_EQ(d.epoch_timestamp, 1'700'000'000'123);
  }
}

// The other side of the table above, which always has a URL and a true flag. A missing URL still
// leaves its key with an empty value, and a false flag is written as "false", not left out.
TEST(EventMetric, StartUrlAndFlagFollowTheEvent) {
  auto signed_out = into_metric_datum(event(UserLoggedIn{}, std::nullopt), false);
  EXPECT_EQ(pairs(signed_out),
            (Pairs{{"credentialStartUrl", ""}, {"lanternscribeterminal_inMirrowen", "false"}}));
  // The suggestion states in upper case, here only.
  for (auto [state, text] : {std::pair{SuggestionState::Accept, "ACCEPT"},
                             {SuggestionState::Discard, "DISCARD"},
                             {SuggestionState::Empty, "EMPTY"},
                             {SuggestionState::Reject, "REJECT"}}) {
    EXPECT_EQ(metric_text(state), text);
  }
}

// The metric has no failure path for odd times, unlike the JSON form, which returns an error for a
// time before the epoch. Here such a time becomes 0, and an absent one becomes the time of
// conversion.
TEST(EventMetric, CreationTimesOutsideTheEpochOrAbsent) {
  // One nanosecond before the epoch, the closest case on the wrong side.
  Event before_epoch{Event::Clock::time_point(std::chrono::nanoseconds(-1)), std::nullopt,
                     JovUserMigrated{}};
  EXPECT_EQ(into_metric_datum(before_epoch, false).epoch_timestamp, 0);
  // Read before the conversion, in the metric's own unit of milliseconds. The stamp is taken
  // later, so it may equal this value but not be smaller.
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(Event::Clock::now().time_since_epoch())
          .count();
  Event no_time{std::nullopt, std::nullopt, JovUserMigrated{}};
  EXPECT_GE(into_metric_datum(no_time, false).epoch_timestamp, now);
}

// The order of steps is the test: set the variable, convert, unset it, convert again. The first
// conversion must be the first read of the flag in this process, because a value remembered
// earlier would win over the one set here. The other tests in this group pass the flag themselves
// and so do not ask the system for it.
TEST(EventMetric, TheBrowserShellFlagIsReadOncePerProcess) {
  // ctest runs each test in a process of its own; nothing before this asked for the flag.
  ::setenv("TAZU_EXECUTION_ENV", " MirroWen ", 1);
  // The one-argument form reads the flag from the system. The variable's value has spaces around
  // it and mixed case, and must still be recognised.
  auto first = into_metric_datum(Event::create(ChatStart{"c"}));
  ::unsetenv("TAZU_EXECUTION_ENV");
  // The variable is gone by now, so a true flag can only come from the remembered first answer.
  auto second = into_metric_datum(Event::create(ChatEnd{"c"}));
  // Looking at the last pair is enough, as the flag closes the metadata of both chat metrics; a
  // key added after it would break this check.
  EXPECT_EQ(pairs(first).back(),
            (std::pair<std::string, std::string>{"lanternscribeterminal_inMirrowen", "true"}));
  EXPECT_EQ(pairs(second).back(),
            (std::pair<std::string, std::string>{"lanternscribeterminal_inMirrowen", "true"}));
}

}  // namespace
}  // namespace jov_telemetry_core
