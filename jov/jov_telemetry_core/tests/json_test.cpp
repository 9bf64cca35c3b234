// The event's JSON form, byte for byte: it is the text a terminal session forwards.
#include "jov_telemetry_core/json.hpp"

#include <gtest/gtest.h>

namespace jov_telemetry_core {
namespace {

using namespace event_type;
using namespace std::chrono;

// Builds an event at an exact nanosecond. The cast goes to the clock's own tick, so the expected 5
// ns below survive only where the clock counts nanoseconds.
Event at(std::int64_t nanos_since_epoch, EventType ty,
         std::optional<std::string> start_url = std::nullopt) {
  return Event{Event::Clock::time_point(
                   duration_cast<Event::Clock::duration>(nanoseconds(nanos_since_epoch))),
               std::move(start_url), std::move(ty)};
}

// For events that must be writable. It uses EXPECT because gtest's ASSERT macros return without a
// value and so can't be used in a function that returns a string.
std::string json(const Event& e) {
  std::string out;
  auto written = write_json(e, out);
  EXPECT_TRUE(written.has_value());
  return out;
}

// The head shared by all cases, for the time 1'000'000'005 ns. It stops after the comma, since
// "type" always follows; the loop adds the case's members and the closing brace.
constexpr std::string_view kHead =
    R"({"createdTime":{"secs_since_epoch":1,"nanos_since_epoch":5},"credentialStartUrl":null,)";

// One case for each kind, compared as whole text, so a swapped, missing or renamed member fails.
// The values also cover the edges: unset optionals written as null, a zero that must not become
// null, and the extremes UINT64_MAX and INT64_MIN, which must come out with every digit.
TEST(EventJson, EachKindWritesItsMembersInOrder) {
  // The tail that visit_terminal_shell writes for the four kinds that use it. The unset version in
  // the middle shows that null keeps its place.
  const std::string t =
      R"("terminal":"kitty","terminal_version":null,"shell":"zsh","shell_version":"5.9")";
  struct Case {
    EventType ty;
    std::string members;  // after the common head
  } cases[] = {
      {UserLoggedIn{}, R"("type":"userLoggedIn")"},
      {RefreshCredentials{"r-1", TelemetryResult::Failed, std::nullopt, "PKCE"},
       R"("type":"refreshCredentials","request_id":"r-1","result":"Failed","reason":null,"oauth_flow":"PKCE")"},
      {CompletionInserted{"ls", "kitty", std::nullopt},
       R"("type":"completionInserted","command":"ls","terminal":"kitty","shell":null)"},
      {InlineShellCompletionActioned{"s",
                                     "q",
                                     SuggestionState::Reject,
                                     std::nullopt,
                                     -3,
                                     7,
                                     {2, 5},
                                     "kitty",
                                     std::nullopt,
                                     "zsh",
                                     "5.9"},
       R"("type":"inlineShellCompletionActioned","session_id":"s","request_id":"q","suggestion_state":"Reject",)"
       R"("edit_buffer_len":null,"suggested_chars_len":-3,"number_of_recommendations":7,"latency":{"secs":2,"nanos":5},)" +
           t},
      {TranslationActioned{
           {0, 999'999'999}, SuggestionState::Empty, "kitty", std::nullopt, "zsh", "5.9"},
       R"("type":"translationActioned","latency":{"secs":0,"nanos":999999999},"suggestion_state":"Empty",)" +
           t},
      {CliSubcommandExecuted{"doctor", "kitty", std::nullopt, "zsh", "5.9"},
       R"("type":"cliSubcommandExecuted","subcommand":"doctor",)" + t},
      {DoctorCheckFailed{"ssh", "kitty", std::nullopt, "zsh", "5.9"},
       R"("type":"doctorCheckFailed","doctor_check":"ssh",)" + t},
      {DashboardPageViewed{"/settings"}, R"("type":"dashboardPageViewed","route":"/settings")"},
      {MenuBarActioned{std::nullopt}, R"("type":"menuBarActioned","menu_bar_item":null)"},
      {JovUserMigrated{}, R"("type":"jovUserMigrated")"},
      {ChatStart{"c-1"}, R"("type":"chatStart","conversation_id":"c-1")"},
      {ChatEnd{"c-1"}, R"("type":"chatEnd","conversation_id":"c-1")"},
      {ChatAddedMessage{"c", "m", UINT64_MAX},
       R"("type":"chatAddedMessage","conversation_id":"c","message_id":"m","context_file_length":18446744073709551615)"},
      {MigrateClientId{"0f"}, R"("type":"migrateClientId","old_client_id":"0f")"},
      {ToolUseSuggested{"c", "u", std::nullopt, "t", "fs_read", false, std::nullopt, true, true, 0,
                        std::nullopt, 9},
       R"("type":"toolUseSuggested","conversation_id":"c","utterance_id":"u","user_input_id":null,"tool_use_id":"t",)"
       R"("tool_name":"fs_read","is_accepted":false,"is_success":null,"is_valid":true,"is_custom_tool":true,)"
       R"("input_token_size":0,"output_token_size":null,"custom_tool_call_latency":9)"},
      {McpServerInit{"c", "no binary", 0},
       R"("type":"mcpServerInit","conversation_id":"c","init_failure_reason":"no binary","number_of_tools":0)"},
      {DidSelectProfile{YelmProfileSwitchIntent::Auth, "us-east-1", TelemetryResult::Cancelled,
                        std::nullopt, INT64_MIN},
       R"("type":"didSelectProfile","source":"Auth","orvaneyelm_profile_region":"us-east-1","result":"Cancelled",)"
       R"("sso_region":null,"profile_count":-9223372036854775808)"},
      {ProfileState{YelmProfileSwitchIntent::Reload, "eu-west-1", TelemetryResult::Succeeded,
                    "us-west-2"},
       R"("type":"profileState","source":"Reload","orvaneyelm_profile_region":"eu-west-1","result":"Succeeded",)"
       R"("sso_region":"us-west-2")"},
  };
  // A kind added to the variant makes this fail until it has a case here. It is an ASSERT because
  // the loop's index check only makes sense when the sizes agree.
  ASSERT_EQ(std::size(cases), std::variant_size_v<EventType>);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Names the kind in a failure message, as all cases fail on the same lines.
    SCOPED_TRACE(kind_name(cases[i].ty));
    // Together with the size check this shows that every kind is covered exactly once: as many
    // cases as kinds, each at its own index.
    EXPECT_EQ(cases[i].ty.index(), i) << "cases follow the kinds' order";
    EXPECT_EQ(json(at(1'000'000'005, cases[i].ty)), std::string(kHead) + cases[i].members + "}");
  }
}

// These names are part of the JSON text, because the writer sends enumerations through to_str.
// Renaming one changes what is forwarded. The metric's upper-case states come from metric_text and
// are tested with the metrics.
TEST(EventJson, EnumerationsAreWrittenByTheirVariantNames) {
  for (auto [state, text] : {std::pair{SuggestionState::Accept, "Accept"},
                             {SuggestionState::Discard, "Discard"},
                             {SuggestionState::Empty, "Empty"},
                             {SuggestionState::Reject, "Reject"}}) {
    EXPECT_EQ(to_str(state), text);
  }
  for (auto [intent, text] : {std::pair{YelmProfileSwitchIntent::User, "User"},
                              {YelmProfileSwitchIntent::Auth, "Auth"},
                              {YelmProfileSwitchIntent::Update, "Update"},
                              {YelmProfileSwitchIntent::Reload, "Reload"}}) {
    EXPECT_EQ(to_str(intent), text);
  }
  for (auto [result, text] : {std::pair{TelemetryResult::Succeeded, "Succeeded"},
                              {TelemetryResult::Failed, "Failed"},
                              {TelemetryResult::Cancelled, "Cancelled"}}) {
    EXPECT_EQ(to_str(result), text);
  }
}

// An unset time and an unset URL are written as null, not skipped. Time 0 is the other edge: it is
// a valid time and must be written as zeros, since only negative times are refused.
TEST(EventJson, CommonMembersAreNeverLeftOut) {
  Event none{std::nullopt, std::nullopt, UserLoggedIn{}};
  EXPECT_EQ(json(none), R"({"createdTime":null,"credentialStartUrl":null,"type":"userLoggedIn"})");
  EXPECT_EQ(
      json(at(0, ChatStart{"c-1"}, "https://start.example/a")),
      R"({"createdTime":{"secs_since_epoch":0,"nanos_since_epoch":0},)"
      R"("credentialStartUrl":"https://start.example/a","type":"chatStart","conversation_id":"c-1"})");
}

// The route mixes a quote, a backslash, a newline, a tab, a control character and a two-byte UTF-8
// letter. The first five must come out escaped and the letter unchanged. The literal is split
// after \x01 because a hex escape takes every hex digit that follows, so the "f" would become part
// of it.
TEST(EventJson, TextIsEscapedSoTheObjectStaysOneLine) {
  EXPECT_EQ(json(at(1'000'000'005, DashboardPageViewed{"a\"b\\c\nd\te\x01"
                                                       "f/\xC3\xA9"})),
            std::string(kHead).append(
                R"("type":"dashboardPageViewed","route":"a\"b\\c\nd\te\u0001f/é"})"));
}

// One nanosecond before the epoch is the nearest time that must be refused. It calls write_json
// directly because the json helper expects success.
TEST(EventJson, ATimeBeforeTheEpochFails) {
  // The prefix shows that write_json appends and does not clear the buffer.
  std::string out = "kept:";
  auto written = write_json(at(-1, UserLoggedIn{}), out);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().display(), "SystemTime must be later than UNIX_EPOCH");
  // The prefix and the opening brace are still there after the failure: the buffer is not rolled
  // back, so a caller must not forward its contents.
  EXPECT_TRUE(out.starts_with("kept:{"));
}

// The clock is read on both sides of the call, so the stamp must lie between the two readings; the
// bounds allow equality because both readings may fall on the same tick.
TEST(EventModel, CreateStampsNowAndLeavesTheStartUrlOut) {
  auto before = Event::Clock::now();
  auto e = Event::create(MenuBarActioned{"quit"});
  auto after = Event::Clock::now();
  ASSERT_TRUE(e.created_time);
  EXPECT_LE(before, *e.created_time);
  EXPECT_LE(*e.created_time, after);
  EXPECT_FALSE(e.credential_start_url);
  // Compares the whole variant, so both the kind and its value must match.
  EXPECT_EQ(e.ty, EventType(MenuBarActioned{"quit"}));
}

// Covers a kind without fields, one with fields, and a time before the epoch.
TEST(EventModel, DebugFormNamesTheRecordAndItsFields) {
  EXPECT_EQ(debug(at(1'000'000'005, UserLoggedIn{})),
            "Event { created_time: Some(SystemTime { tv_sec: 1, tv_nsec: 5 }), "
            "credential_start_url: None, ty: "
            "UserLoggedIn }");
  // The latency of 2 s and 5 ns prints as one decimal number, its nanoseconds padded to nine
  // digits: 2.000000005s. Set text is quoted inside Some, while the enumeration's name is bare.
  EXPECT_EQ(debug(Event{std::nullopt, "s",
                        TranslationActioned{{2, 5},
                                            SuggestionState::Accept,
                                            std::nullopt,
                                            std::nullopt,
                                            std::nullopt,
                                            std::nullopt}}),
            "Event { created_time: None, credential_start_url: Some(\"s\"), ty: "
            "TranslationActioned { latency: "
            "2.000000005s, suggestion_state: Accept, terminal: None, terminal_version: None, "
            "shell: None, "
            "shell_version: None } }");
  // The debug form accepts a time that the JSON refuses. The seconds round down so that the
  // nanoseconds stay positive: -1 ns is -1 s plus 999999999 ns.
  EXPECT_EQ(debug(at(-1, UserLoggedIn{})),
            "Event { created_time: Some(SystemTime { tv_sec: -1, tv_nsec: 999999999 }), "
            "credential_start_url: None, "
            "ty: UserLoggedIn }");
}

}  // namespace
}  // namespace jov_telemetry_core
