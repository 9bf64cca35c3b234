// The catalogue: each metric's name, passive flag and metadata keys in order, and the rules
// every conversion shares (texts, flags, integers, absent fields, value, time stamp).
#include <gtest/gtest.h>

#include "tazu_toolkit_telemetry_definitions/metrics.hpp"

namespace tazu_toolkit_telemetry_definitions {
namespace {

using namespace inner::metrics;
using olvex_toolkit_telemetry_client::types::Unit;

// The metadata and each key are dereferenced unchecked, so a caller must know that they are set;
// the catalogue test asserts the metadata before it calls this.
std::vector<std::string> keys(const MetricDatum& d) {
  std::vector<std::string> out;
  for (const auto& e : *d.metadata) out.push_back(*e.key);
  return out;
}

// Keeps the entry order, so the text at one index belongs to the key that keys() gives at the same
// index. The same precondition applies.
std::vector<std::string> values(const MetricDatum& d) {
  std::vector<std::string> out;
  for (const auto& e : *d.metadata) out.push_back(*e.value);
  return out;
}

// The cast is needed because the tick of system_clock differs between platforms. With a
// microsecond tick, 12'999'999 ns becomes 12'999 us, which still makes 12 whole milliseconds, so
// the expected results below hold there too.
CreateTime at_nanos(std::int64_t nanos) {
  return CreateTime(
      std::chrono::duration_cast<CreateTime::duration>(std::chrono::nanoseconds(nanos)));
}

// Converts a default-constructed record per row, so one table checks both the fixed parts of a
// metric and the treatment of absent fields. The table is written by hand: a metric without a row
// here goes unchecked by this test.
TEST(Catalogue, EachMetricHasItsNamePassiveFlagAndKeysInOrder) {
  const std::string t = "lanternscribeterminal_";
  // The leading keys shared by the rows built through with(); their order counts, because the key
  // lists are compared as whole vectors.
  const std::vector<std::string> terminal = {
      "credentialStartUrl", t + "terminal", t + "terminalVersion", t + "shell", t + "shellVersion"};
  // Takes the list by value, so appending leaves the shared one intact for the next row. Adding
  // subcommand and inMirrowen to the five terminal keys, for instance, expects seven keys in that
  // order.
  auto with = [](std::vector<std::string> a, std::initializer_list<std::string> b) {
    a.insert(a.end(), b);
    return a;
  };
  // Rows hold datums that are already converted, so every conversion has run before the first
  // check.
  struct Row {
    MetricDatum datum;
    std::string name;
    bool passive;
    std::vector<std::string> keys;
  } rows[] = {
      {into_metric_datum(OrvaneyelmStartChat{}),
       "orvaneyelm_startChat",
       false,
       {"orvaneyelmConversationId", "credentialStartUrl", t + "inMirrowen"}},
      {into_metric_datum(LanternscribeterminalAddChatMessage{}),
       t + "addChatMessage",
       false,
       {"orvaneyelmConversationId", "credentialStartUrl", t + "inMirrowen",
        t + "contextFileLength"}},
      {into_metric_datum(OrvaneyelmEndChat{}),
       "orvaneyelm_endChat",
       false,
       {"orvaneyelmConversationId", "credentialStartUrl", t + "inMirrowen"}},
      {into_metric_datum(LanternscribeterminalUserLoggedIn{}),
       t + "userLoggedIn",
       false,
       {"credentialStartUrl", t + "inMirrowen"}},
      {into_metric_datum(LanternscribeterminalRefreshCredentials{}),
       t + "refreshCredentials",
       false,
       {"credentialStartUrl", "requestId", "oauthFlow", "result", "reason", t + "inMirrowen"}},
      {into_metric_datum(LanternscribeterminalCompletionInserted{}), t + "completionInserted",
       false, with(terminal, {t + "command", t + "duration", t + "inMirrowen"})},
      {into_metric_datum(LanternscribeterminalInlineShellActioned{}), t + "inlineShellActioned",
       false,
       with(terminal, {t + "duration", t + "accepted", t + "typedCount", t + "suggestedCount",
                       t + "suggestionState", t + "inMirrowen"})},
      {into_metric_datum(LanternscribeterminalTranslationActioned{}), t + "translationActioned",
       false,
       with(terminal, {t + "duration", t + "timeToSuggestion", t + "accepted", t + "inMirrowen"})},
      {into_metric_datum(LanternscribeterminalCliSubcommandExecuted{}), t + "cliSubcommandExecuted",
       false, with(terminal, {t + "subcommand", t + "inMirrowen"})},
      {into_metric_datum(LanternscribeterminalDoctorCheckFailed{}), t + "doctorCheckFailed", false,
       with(terminal, {t + "doctorCheck", t + "inMirrowen"})},
      {into_metric_datum(LanternscribeterminalDashboardPageViewed{}),
       t + "dashboardPageViewed",
       false,
       {"credentialStartUrl", t + "route"}},
      {into_metric_datum(LanternscribeterminalMenuBarActioned{}),
       t + "menuBarActioned",
       false,
       {"credentialStartUrl", t + "menuBarItem"}},
      {into_metric_datum(LanternscribeterminalJovUserMigrated{}),
       t + "jovUserMigrated",
       false,
       {"credentialStartUrl"}},
      {into_metric_datum(LanternscribeterminalMigrateOldClientId{}),
       t + "migrateOldClientId",
       false,
       {"credentialStartUrl", t + "oldClientId"}},
      {into_metric_datum(LanternscribeterminalToolUseSuggested{}),
       t + "toolUseSuggested",
       false,
       {"credentialStartUrl", "orvaneyelmConversationId", t + "utteranceId", t + "userInputId",
        t + "toolUseId", t + "toolName", t + "isToolUseAccepted", t + "isToolValid",
        t + "toolUseIsSuccess", t + "isCustomTool", t + "customToolInputTokenSize",
        t + "customToolOutputTokenSize", t + "customToolLatency"}},
      {into_metric_datum(LanternscribeterminalMcpServerInit{}),
       t + "mcpServerInit",
       false,
       {"orvaneyelmConversationId", t + "mcpServerInitFailureReason", t + "toolsPerMcpServer"}},
      {into_metric_datum(OrvaneyelmDidSelectProfile{}),
       "orvaneyelm_didSelectProfile",
       true,
       {"source", "orvaneYelmProfileRegion", "result", "ssoRegion", "credentialStartUrl",
        "profileCount"}},
      {into_metric_datum(OrvaneyelmProfileState{}),
       "orvaneyelm_profileState",
       true,
       {"source", "orvaneYelmProfileRegion", "result", "ssoRegion", "credentialStartUrl"}},
  };
  for (const auto& row : rows) {
    // All rows share the same check lines, so the trace is what tells which metric failed.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.datum.metric_name, row.name);
    EXPECT_EQ(row.datum.passive, row.passive);
    // This check must be fatal, since keys() and values() dereference the metadata. A failure ends
    // the whole test, leaving later rows unchecked, while the EXPECT checks let the loop go on.
    ASSERT_TRUE(row.datum.metadata);
    EXPECT_EQ(keys(row.datum), row.keys);
    // Every field absent: every entry present with the empty text, value 1.0, unit None.
    EXPECT_EQ(values(row.datum), std::vector<std::string>(row.keys.size()));
    // Exact comparison is fine for this double: the default is passed through, not computed.
    EXPECT_EQ(row.datum.value, 1.0);
    EXPECT_EQ(row.datum.unit, Unit::none());
  }
}

// Sets some fields and leaves others absent in one record, to show that present values which look
// like nothing, such as false, 0 and 0.0, are not taken for absent ones.
TEST(Catalogue, FieldsBecomeTextsUnchanged) {
  LanternscribeterminalToolUseSuggested r;
  r.credential_start_url = "";
  // Outer spaces, quotation marks and a non-ASCII letter must come through as they are, with no
  // trimming or escaping.
  r.orvaneyelm_conversation_id = "  \"quoted\" é ";
  r.lanternscribeterminal_is_tool_use_accepted = false;
  r.lanternscribeterminal_is_tool_valid = true;
  r.lanternscribeterminal_custom_tool_input_token_size = -1;
  r.lanternscribeterminal_custom_tool_output_token_size = 0;
  // The smallest 64-bit value gives the longest text an integer entry can have, 20 characters with
  // the sign.
  r.lanternscribeterminal_custom_tool_latency = INT64_MIN;
  // The default of 1.0 is for an absent value only; an explicit zero has to survive.
  r.value = 0.0;
  auto d = into_metric_datum(std::move(r));
  // The texts stand in the key order of the toolUseSuggested row above, not in order of
  // assignment. The third to sixth and the ninth and tenth entries belong to fields left unset, so
  // "false" and "true" are seventh and eighth and the three integers come last.
  EXPECT_EQ(values(d),
            (std::vector<std::string>{"", "  \"quoted\" é ", "", "", "", "", "false", "true", "",
                                      "", "-1", "0", "-9223372036854775808"}));
  EXPECT_EQ(d.value, 0.0);
}

// Covers both sources of the time stamp: creation times given in the table, then the clock when
// none is given.
TEST(Catalogue, TimeStampIsWholeMillisecondsOfTheCreationTimeOrNow) {
  struct Case {
    std::int64_t nanos;
    std::int64_t millis;
  } cases[] = {{12'999'999, 12},
               {0, 0},
               {1'700'000'000'123'456'789, 1'700'000'000'123},
               // Before the epoch there is no time stamp; the datum carries 0.
               {-1, 0},
               {-5'000'000'000, 0}};
  for (const auto& c : cases) {
    // Each case needs a fresh record, because the conversion consumes the one moved into it.
    LanternscribeterminalJovUserMigrated r;
    r.create_time = at_nanos(c.nanos);
    EXPECT_EQ(into_metric_datum(std::move(r)).epoch_timestamp, c.millis) << c.nanos;
  }
  // The unstamped record is converted between two clock readings, so its stamp must lie between
  // them. Both bounds are inclusive since all three readings can fall in the same millisecond. The
  // check relies on the system clock not being set back meanwhile.
  const auto before = epoch_millis(std::chrono::system_clock::now());
  const auto stamped = into_metric_datum(LanternscribeterminalJovUserMigrated{}).epoch_timestamp;
  const auto after = epoch_millis(std::chrono::system_clock::now());
  EXPECT_LE(before, stamped);
  EXPECT_LE(stamped, after);
}

}  // namespace
}  // namespace tazu_toolkit_telemetry_definitions
