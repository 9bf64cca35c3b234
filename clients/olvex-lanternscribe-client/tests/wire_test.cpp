// Request bodies of the completion service client, byte for byte: member order whatever
// the setters' order, counters left out at 0 and optional integers written at 0, lists
// (also empty), epoch-second timestamps, unknown enumeration values written as held, the
// union's unknown member refused; the builders' missing-member errors; the enumerations'
// wire texts and debug forms; the client-token texts.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "olvex_lanternscribe_client/client.hpp"
#include "olvex_lanternscribe_client/protocol_serde.hpp"
#include "tazu_client_frame/json10.hpp"

namespace olvex_lanternscribe_client {
namespace {

using namespace types;  // NOLINT
namespace ste = operation::send_telemetry_event;
using tazu_vorlin_types::date_time::DateTime;

std::string text(const tazu_vorlin_types::body::SdkBody& body) {
  return std::string(body.bytes().value_or("<stream>"));
}

std::string telemetry_body(const ste::SendTelemetryEventInput& input) {
  auto body = protocol_serde::shape_send_telemetry_event::ser_send_telemetry_event_input(input);
  EXPECT_TRUE(body) << (body ? "" : body.error().to_string());
  return body ? text(*body) : std::string();
}

ProgrammingLanguage shell() { return ProgrammingLanguage{.language_name = "shell"}; }

TEST(LanternscribeBodies, EachShapesWriterFillsAnOpenedObject) {
  const Range range{.start = Position{.line = 1, .character = 2},
                    .end = Position{.line = 3, .character = 4}};
  const auto body = tazu_client_frame::json10::object_body([&range](auto& object) {
    EXPECT_TRUE(protocol_serde::shape_range::ser_range(object, range));
  });
  EXPECT_EQ(text(body), R"({"start":{"line":1,"character":2},"end":{"line":3,"character":4}})");
  ste::SendTelemetryEventInput input;
  const auto members = tazu_client_frame::json10::object_body([&input](auto& object) {
    EXPECT_TRUE(
        protocol_serde::shape_send_telemetry_event_input::ser_send_telemetry_event_input_input(
            object, input));
  });
  EXPECT_EQ(text(members), "{}");
}

TEST(LanternscribeBodies, ListOperationsWriteOnlyTheSetMembersInModelOrder) {
  namespace lap = operation::list_available_profiles;
  namespace lac = operation::list_available_customizations;
  EXPECT_EQ(text(lap::ser_list_available_profiles_input(lap::ListAvailableProfilesInput{})), "{}");
  EXPECT_EQ(text(lap::ser_list_available_profiles_input(lap::ListAvailableProfilesInputBuilder()
                                                            .set_next_token("t\"1")
                                                            .set_max_results(0)
                                                            .build())),
            R"({"maxResults":0,"nextToken":"t\"1"})");
  auto customizations = lac::ListAvailableCustomizationsInputBuilder()
                            .set_profile_ressik("ressik:a:b:eu-central-1:p")
                            .set_next_token("n")
                            .set_max_results(-3)
                            .build();
  EXPECT_EQ(text(lac::ser_list_available_customizations_input(customizations)),
            R"({"maxResults":-3,"nextToken":"n","profileRessik":"ressik:a:b:eu-central-1:p"})");
}

TEST(LanternscribeBodies, TelemetryInputMembersFollowTheWireOrder) {
  EXPECT_EQ(telemetry_body(ste::SendTelemetryEventInput{}), "{}");
  auto context = UserContextBuilder()
                     .set_ide_version("1.12.7")
                     .set_client_id("0f0e0d0c-0b0a-4908-8706-050403020100")
                     .set_product("LanternScribe")
                     .set_operating_system(OperatingSystem::Mac)
                     .set_ide_category(IdeCategory::Cli)
                     .build();
  ASSERT_TRUE(context);
  auto input = ste::SendTelemetryEventInputBuilder()
                   .set_model_id("m")
                   .set_profile_ressik("p")
                   .set_user_context(*context)
                   .set_opt_out_preference(OptOutPreference::OptOut)
                   .set_telemetry_event(TerminalUserInteractionEvent{})
                   .set_client_token("tok")
                   .build();
  EXPECT_EQ(
      telemetry_body(input),
      R"({"clientToken":"tok","telemetryEvent":{"terminalUserInteractionEvent":{}},"optOutPreference":"OPTOUT",)"
      R"("userContext":{"ideCategory":"CLI","operatingSystem":"MAC","product":"LanternScribe",)"
      R"("clientId":"0f0e0d0c-0b0a-4908-8706-050403020100","ideVersion":"1.12.7"},"profileRessik":"p","modelId":"m"})");
}

// Each row: one telemetry event and the exact body it gives.
struct EventCase {
  const char* name;
  TelemetryEvent event;
  const char* body;
};

std::vector<EventCase> event_cases() {
  std::vector<EventCase> cases;
  {
    auto decision = UserTriggerDecisionEventBuilder()
                        .set_streak_length(0)
                        .set_accepted_character_count(0)
                        .set_generated_line(1)
                        .set_number_of_recommendations(2)
                        .set_timestamp(DateTime::from_secs(10))
                        .set_recommendation_latency_milliseconds(250.0)
                        .set_suggestion_state(SuggestionState::Reject)
                        .set_completion_type(CompletionType::Line)
                        .set_programming_language(shell())
                        .set_request_id("r")
                        .set_session_id("s")
                        .build();
    cases.push_back(
        {"decision: counters at 0 left out, float keeps .0", *decision,
         R"({"userTriggerDecisionEvent":{"sessionId":"s","requestId":"r","programmingLanguage":{"languageName":"shell"},)"
         R"("completionType":"LINE","suggestionState":"REJECT","recommendationLatencyMilliseconds":250.0,"timestamp":10,)"
         R"("generatedLine":1,"numberOfRecommendations":2}})"});
  }
  {
    auto decision = UserTriggerDecisionEventBuilder()
                        .set_session_id("s")
                        .set_request_id("r")
                        .set_programming_language(shell())
                        .set_completion_type(CompletionType::unknown("SOMETHING_NEW"))
                        .set_suggestion_state(SuggestionState::Accept)
                        .set_recommendation_latency_milliseconds(0.5)
                        .set_timestamp(DateTime::from_secs_and_nanos(10, 500'000'000))
                        .set_accepted_character_count(7)
                        .set_added_ide_diagnostics(std::vector<IdeDiagnostic>{})
                        .set_removed_ide_diagnostics(std::vector<IdeDiagnostic>{
                            IdeDiagnosticBuilder()
                                .set_ide_diagnostic_type(IdeDiagnosticType::Security)
                                .set_source("secret")
                                .set_range(Range{{1, 2}, {3, -4}})
                                .build()
                                .value()})
                        .build();
    cases.push_back(
        {"decision: unknown enumeration text, fractional timestamp, lists", *decision,
         R"({"userTriggerDecisionEvent":{"sessionId":"s","requestId":"r","programmingLanguage":{"languageName":"shell"},)"
         R"("completionType":"SOMETHING_NEW","suggestionState":"ACCEPT","recommendationLatencyMilliseconds":0.5,"timestamp":10.5,)"
         R"("acceptedCharacterCount":7,"addedIdeDiagnostics":[],"removedIdeDiagnostics":[{"range":{"start":{"line":1,"character":2},)"
         R"("end":{"line":3,"character":-4}},"source":"secret","ideDiagnosticType":"SECURITY"}]}})"});
  }
  {
    auto chat = ChatAddMessageEventBuilder()
                    .set_time_between_chunks(std::vector<double>{1.0, 0.25})
                    .set_active_editor_total_characters(0)
                    .set_has_code_snippet(false)
                    .set_message_id("m")
                    .set_conversation_id("c")
                    .set_result(ChatMessageResult::Succeeded)
                    .set_user_intent(UserIntent::GenerateTrellaneTemplate)
                    .build();
    cases.push_back(
        {"chat: optional integer 0 written, float list", *chat,
         R"({"chatAddMessageEvent":{"conversationId":"c","messageId":"m","userIntent":"GENERATE_TRELLANE_TEMPLATE",)"
         R"("hasCodeSnippet":false,"activeEditorTotalCharacters":0,"timeBetweenChunks":[1.0,0.25],"result":"SUCCEEDED"}})"});
  }
  {
    auto terminal =
        TerminalUserInteractionEventBuilder()
            .set_is_completion_accepted(true)
            .set_time_to_suggestion(250)
            .set_shell("zsh")
            .set_terminal("kitty")
            .set_terminal_user_interaction_event_type(
                TerminalUserInteractionEventType::LanternscribeTerminalTranslationAction)
            .build();
    cases.push_back(
        {"terminal interaction", terminal,
         R"({"terminalUserInteractionEvent":{"terminalUserInteractionEventType":"LANTERNSCRIBE_TERMINAL_TRANSLATION_ACTION",)"
         R"("terminal":"kitty","shell":"zsh","timeToSuggestion":250,"isCompletionAccepted":true}})"});
  }
  {
    DocV2AcceptanceEvent doc{.conversation_id = "c",
                             .user_decision = DocUserDecision::Accept,
                             .interaction_type = DocInteractionType::GenerateReadme,
                             .folder_level = DocFolderLevel::SubFolder};
    cases.push_back(
        {"doc v2 acceptance: required counts written at 0", doc,
         R"({"docV2AcceptanceEvent":{"conversationId":"c","numberOfAddedChars":0,"numberOfAddedLines":0,"numberOfAddedFiles":0,)"
         R"("userDecision":"ACCEPT","interactionType":"GENERATE_README","numberOfNavigations":0,"folderLevel":"SUB_FOLDER"}})"});
  }
  {
    DocV2GenerationEvent doc{.conversation_id = "c"};
    cases.push_back(
        {"doc v2 generation: navigations counter left out", doc,
         R"({"docV2GenerationEvent":{"conversationId":"c","numberOfGeneratedChars":0,"numberOfGeneratedLines":0,)"
         R"("numberOfGeneratedFiles":0}})"});
  }
  {
    DocGenerationEvent doc{.conversation_id = "c", .number_of_navigation = 2};
    cases.push_back({"doc generation: navigation without s", doc,
                     R"({"docGenerationEvent":{"conversationId":"c","numberOfNavigation":2}})"});
  }
  {
    CodeScanRemediationsEvent scan{
        .code_scan_remediations_event_type = CodeScanRemediationsEventType::CodescanIssueApplyFix,
        .result = "ok"};
    cases.push_back(
        {"remediation: capital key, free-text result", scan,
         R"({"codeScanRemediationsEvent":{"CodeScanRemediationsEventType":"CODESCAN_ISSUE_APPLY_FIX","result":"ok"}})"});
  }
  {
    MetricData metric{
        .metric_name = "n",
        .metric_value = 1.5,
        .timestamp = DateTime::from_secs_and_nanos(0, 1),
        .product = "p",
        .dimensions = std::vector<Dimension>{Dimension{}, Dimension{.name = "k", .value = "v"}}};
    cases.push_back(
        {"metric data: one-nanosecond timestamp, empty dimension", metric,
         R"({"metricData":{"metricName":"n","metricValue":1.5,"timestamp":0.000000001,"product":"p",)"
         R"("dimensions":[{},{"name":"k","value":"v"}]}})"});
  }
  {
    TransformEvent transform{.job_id = "j", .lines_of_code_changed = 0};
    cases.push_back({"transform: no timestamp, optional integer 0", transform,
                     R"({"transformEvent":{"jobId":"j","linesOfCodeChanged":0}})"});
  }
  {
    InlineChatEvent chat{.request_id = "r",
                         .timestamp = DateTime::from_secs(-1),
                         .input_length = 0,
                         .num_selected_lines = 3};
    cases.push_back(
        {"inline chat: counter 0 left out, negative timestamp", chat,
         R"({"inlineChatEvent":{"requestId":"r","timestamp":-1,"numSelectedLines":3}})"});
  }
  cases.push_back({"feature development", FeatureDevEvent{.conversation_id = "c"},
                   R"({"featureDevEvent":{"conversationId":"c"}})"});
  return cases;
}

TEST(LanternscribeBodies, TelemetryEventsAreWrittenByteForByte) {
  for (const EventCase& c : event_cases()) {
    ste::SendTelemetryEventInput input;
    input.telemetry_event = c.event;
    EXPECT_EQ(telemetry_body(input), std::string("{\"telemetryEvent\":") + c.body + "}") << c.name;
  }
}

TEST(LanternscribeBodies, AnUnknownUnionMemberIsRefusedBeforeAnythingIsSent) {
  ste::SendTelemetryEventInput input;
  input.telemetry_event = TelemetryEvent::unknown();
  auto body = ste::ser_send_telemetry_event_input(input);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().to_string(),
            "Cannot serialize `TelemetryEvent::Unknown`. Unknown union variants cannot be "
            "serialized. This can occur when "
            "round-tripping a response from the server that was not recognized by the SDK. "
            "Consider upgrading to the latest "
            "version of the SDK.");
}

TEST(LanternscribeBuilders, MissingRequiredMembersAreNamedInCheckOrder) {
  auto decision = UserTriggerDecisionEventBuilder().set_request_id("r").build();
  ASSERT_FALSE(decision);
  EXPECT_EQ(decision.error().to_string(),
            "session_id was missing: session_id was not specified but it is required when building "
            "UserTriggerDecisionEvent");
  auto late = UserTriggerDecisionEventBuilder()
                  .set_session_id("s")
                  .set_request_id("r")
                  .set_programming_language(shell())
                  .set_completion_type(CompletionType::Line)
                  .set_suggestion_state(SuggestionState::Accept)
                  .set_recommendation_latency_milliseconds(1.0)
                  .build();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(),
            "timestamp was missing: timestamp was not specified but it is required when building "
            "UserTriggerDecisionEvent");
  auto chat = ChatAddMessageEventBuilder().set_conversation_id("c").build();
  ASSERT_FALSE(chat);
  EXPECT_EQ(chat.error().to_string(),
            "message_id was missing: message_id was not specified but it is required when building "
            "ChatAddMessageEvent");
  auto context = UserContextBuilder().set_ide_category(IdeCategory::Cli).set_product("p").build();
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().to_string(),
            "operating_system was missing: operating_system was not specified but it is required "
            "when building UserContext");
  // The last setter wins; an unset counter is 0.
  auto replaced = ChatAddMessageEventBuilder()
                      .set_conversation_id("a")
                      .set_conversation_id("b")
                      .set_message_id("m")
                      .build();
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->conversation_id, "b");
  namespace lap = operation::list_available_profiles;
  auto output = lap::ListAvailableProfilesOutputBuilder().build();
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().to_string(),
            "profiles was missing: profiles was not specified but it is required when building "
            "ListAvailableProfilesOutput");
  EXPECT_TRUE(
      lap::ListAvailableProfilesOutputBuilder().set_profiles(std::vector<Profile>{}).build());
}

TEST(LanternscribeEnumerations, WireTextsDebugFormsAndUnknownValues) {
  std::vector<std::string> wire;
  std::vector<std::string> names;
  for (auto kind :
       {IdeCategory::Cli, IdeCategory::Eclipse, IdeCategory::JetBrains, IdeCategory::JupyterRk,
        IdeCategory::JupyterTw, IdeCategory::VisualStudio, IdeCategory::VsCode}) {
    const IdeCategory value(kind);
    wire.emplace_back(value.as_str());
    names.push_back(debug_render::to_debug(value));
  }
  EXPECT_EQ(wire, (std::vector<std::string>{"CLI", "ECLIPSE", "JETBRAINS", "JUPYTER_RK",
                                            "JUPYTER_TW", "VISUAL_STUDIO", "VSCODE"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Cli", "Eclipse", "JetBrains", "JupyterRk",
                                             "JupyterTw", "VisualStudio", "VsCode"}));
  EXPECT_EQ(SuggestionState(SuggestionState::Merge).as_str(), "MERGE");
  EXPECT_EQ(OptOutPreference(OptOutPreference::OptIn).as_str(), "OPTIN");
  const OperatingSystem odd = OperatingSystem::unknown("BE\"OS");
  EXPECT_EQ(odd.as_str(), "BE\"OS");
  EXPECT_EQ(debug_render::to_debug(odd), R"(Unknown(UnknownVariantValue("BE\"OS")))");
  EXPECT_EQ(debug_render::to_debug_alternate(odd),
            "Unknown(\n    UnknownVariantValue(\n        \"BE\\\"OS\",\n    ),\n)");
  // Reading: exact texts only; other letter case is kept as unknown.
  EXPECT_EQ(ProfileStatus::from("ACTIVE"), ProfileStatus(ProfileStatus::Active));
  EXPECT_EQ(ProfileStatus::from("active").as_str(), "active");
  EXPECT_TRUE(ProfileStatus::from("active").is_unknown());
}

TEST(LanternscribeShapes, DiagnosticDebugFormNeverShowsItsSource) {
  auto diagnostic = IdeDiagnosticBuilder()
                        .set_ide_diagnostic_type(IdeDiagnosticType::TypeError)
                        .set_source("password=hunter2")
                        .build();
  ASSERT_TRUE(diagnostic);
  const std::string debug = debug_render::to_debug(*diagnostic);
  EXPECT_EQ(debug.find("hunter2"), std::string::npos) << debug;
  EXPECT_EQ(
      debug,
      R"(IdeDiagnostic { range: None, source: "*** Sensitive Data Redacted ***", severity: None, ide_diagnostic_type: TypeError })");
  EXPECT_EQ(debug_render::to_debug(Position{.line = 1, .character = -2}),
            "Position { line: 1, character: -2 }");
}

TEST(LanternscribeTokens, ClientTokensHaveTheVersionFourShapeAndDiffer) {
  const auto provider = tazu_client_frame::json10::IdempotencyTokenProvider::random();
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89a-f][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string token = provider.make_idempotency_token();
    EXPECT_TRUE(std::regex_match(token, shape)) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 200u);
  // A copy draws from a generator of its own.
  const auto copy = provider;
  EXPECT_NE(copy.make_idempotency_token(), provider.make_idempotency_token());
  const auto fixed = tazu_client_frame::json10::IdempotencyTokenProvider::fixed("same");
  EXPECT_EQ(fixed.make_idempotency_token(), "same");
  EXPECT_EQ(fixed.make_idempotency_token(), "same");
  // Digits come from the low groups first; position 19 has its top bit set (8 to f).
  EXPECT_EQ(tazu_client_frame::json10::uuid_v4_text(0, 0x0123456789abcdefULL),
            "fedcba98-7654-4321-8000-000000000000");
}

TEST(LanternscribeTokens, TheClientsOwnTokenPiecesByTheirModuleNames) {
  // The request path through the interceptor is driven end to end in end_to_end_test.cpp.
  const auto fixed = idempotency_token::IdempotencyTokenProvider::fixed("tok-1");
  EXPECT_EQ(fixed.make_idempotency_token(), "tok-1");
  const client_idempotency_token::IdempotencyTokenInterceptor interceptor(
      tazu_client_frame::json10::fill_client_token<ste::SendTelemetryEventInput>());
  EXPECT_EQ(interceptor.name(), "IdempotencyTokenInterceptor");
  const client_idempotency_token::IdempotencyTokenRuntimePlugin plugin(
      tazu_client_frame::json10::fill_client_token<ste::SendTelemetryEventInput>());
  const std::string debug = debug_render::to_debug(plugin);
  EXPECT_TRUE(debug.starts_with("IdempotencyTokenRuntimePlugin")) << debug;
  EXPECT_NE(debug.find("IdempotencyTokenInterceptor"), std::string::npos) << debug;
}

}  // namespace
}  // namespace olvex_lanternscribe_client
