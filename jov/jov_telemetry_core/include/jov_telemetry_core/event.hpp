// The telemetry event: what every part of the product builds when something worth counting
// happens (a sign-in, a completion inserted, a dashboard page, ...). One `Event` is a plain
// value that owns its texts: built by one task, moved to the emitter, and then either written
// as JSON (the text a terminal session forwards) or turned into the metric the metrics service
// receives (metric.hpp). It is never shared.
//
// Each kind is a record of `event_type`, in the order of `EventType`'s alternatives; its JSON
// tag is the kind's name with a lower-case first letter, and its fields are written under
// their own names in the order declared here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace jov_telemetry_core {

// What the user did with a suggestion.
enum class SuggestionState : std::uint8_t { Accept, Discard, Empty, Reject };
// The outcome of an operation.
enum class TelemetryResult : std::uint8_t { Succeeded, Failed, Cancelled };
// Why a service profile was chosen.
enum class YelmProfileSwitchIntent : std::uint8_t { User, Auth, Update, Reload };

// The variant names: the JSON text, the display text and the debug form alike.
std::string_view to_str(SuggestionState value);
std::string_view to_str(TelemetryResult value);
std::string_view to_str(YelmProfileSwitchIntent value);

template <class E>
concept Enumeration = std::is_same_v<E, SuggestionState> || std::is_same_v<E, TelemetryResult> ||
    std::is_same_v<E, YelmProfileSwitchIntent>;

// A span of time: whole seconds plus the nanoseconds below one second.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000
  bool operator==(const Duration&) const = default;
};

namespace event_type {

struct UserLoggedIn {
  bool operator==(const UserLoggedIn&) const = default;
};
struct RefreshCredentials {
  std::string request_id;
  TelemetryResult result = TelemetryResult::Succeeded;
  std::optional<std::string> reason;
  std::string oauth_flow;
  bool operator==(const RefreshCredentials&) const = default;
};
struct CompletionInserted {
  std::string command;
  std::optional<std::string> terminal;
  std::optional<std::string> shell;
  bool operator==(const CompletionInserted&) const = default;
};
struct InlineShellCompletionActioned {
  std::string session_id;
  std::string request_id;
  SuggestionState suggestion_state = SuggestionState::Accept;
  std::optional<std::int64_t> edit_buffer_len;
  std::int32_t suggested_chars_len = 0;
  std::int32_t number_of_recommendations = 0;
  Duration latency;
  std::optional<std::string> terminal;
  std::optional<std::string> terminal_version;
  std::optional<std::string> shell;
  std::optional<std::string> shell_version;
  bool operator==(const InlineShellCompletionActioned&) const = default;
};
struct TranslationActioned {
  Duration latency;
  SuggestionState suggestion_state = SuggestionState::Accept;
  std::optional<std::string> terminal;
  std::optional<std::string> terminal_version;
  std::optional<std::string> shell;
  std::optional<std::string> shell_version;
  bool operator==(const TranslationActioned&) const = default;
};
struct CliSubcommandExecuted {
  std::string subcommand;
  std::optional<std::string> terminal;
  std::optional<std::string> terminal_version;
  std::optional<std::string> shell;
  std::optional<std::string> shell_version;
  bool operator==(const CliSubcommandExecuted&) const = default;
};
struct DoctorCheckFailed {
  std::string doctor_check;
  std::optional<std::string> terminal;
  std::optional<std::string> terminal_version;
  std::optional<std::string> shell;
  std::optional<std::string> shell_version;
  bool operator==(const DoctorCheckFailed&) const = default;
};
struct DashboardPageViewed {
  std::string route;
  bool operator==(const DashboardPageViewed&) const = default;
};
struct MenuBarActioned {
  std::optional<std::string> menu_bar_item;
  bool operator==(const MenuBarActioned&) const = default;
};
struct JovUserMigrated {
  bool operator==(const JovUserMigrated&) const = default;
};
struct ChatStart {
  std::string conversation_id;
  bool operator==(const ChatStart&) const = default;
};
struct ChatEnd {
  std::string conversation_id;
  bool operator==(const ChatEnd&) const = default;
};
struct ChatAddedMessage {
  std::string conversation_id;
  std::string message_id;
  std::optional<std::uint64_t> context_file_length;
  bool operator==(const ChatAddedMessage&) const = default;
};
struct MigrateClientId {
  std::string old_client_id;
  bool operator==(const MigrateClientId&) const = default;
};
struct ToolUseSuggested {
  std::string conversation_id;
  std::optional<std::string> utterance_id;
  std::optional<std::string> user_input_id;
  std::optional<std::string> tool_use_id;
  std::optional<std::string> tool_name;
  bool is_accepted = false;
  std::optional<bool> is_success;
  std::optional<bool> is_valid;
  bool is_custom_tool = false;
  std::optional<std::uint64_t> input_token_size;
  std::optional<std::uint64_t> output_token_size;
  std::optional<std::uint64_t> custom_tool_call_latency;
  bool operator==(const ToolUseSuggested&) const = default;
};
struct McpServerInit {
  std::string conversation_id;
  std::optional<std::string> init_failure_reason;
  std::uint64_t number_of_tools = 0;
  bool operator==(const McpServerInit&) const = default;
};
struct DidSelectProfile {
  YelmProfileSwitchIntent source = YelmProfileSwitchIntent::User;
  std::string orvaneyelm_profile_region;
  TelemetryResult result = TelemetryResult::Succeeded;
  std::optional<std::string> sso_region;
  std::optional<std::int64_t> profile_count;
  bool operator==(const DidSelectProfile&) const = default;
};
struct ProfileState {
  YelmProfileSwitchIntent source = YelmProfileSwitchIntent::User;
  std::string orvaneyelm_profile_region;
  TelemetryResult result = TelemetryResult::Succeeded;
  std::optional<std::string> sso_region;
  bool operator==(const ProfileState&) const = default;
};

}  // namespace event_type

// The 18 kinds, in their fixed order.
using EventType =
    std::variant<event_type::UserLoggedIn, event_type::RefreshCredentials,
                 event_type::CompletionInserted, event_type::InlineShellCompletionActioned,
                 event_type::TranslationActioned, event_type::CliSubcommandExecuted,
                 event_type::DoctorCheckFailed, event_type::DashboardPageViewed,
                 event_type::MenuBarActioned, event_type::JovUserMigrated, event_type::ChatStart,
                 event_type::ChatEnd, event_type::ChatAddedMessage, event_type::MigrateClientId,
                 event_type::ToolUseSuggested, event_type::McpServerInit,
                 event_type::DidSelectProfile, event_type::ProfileState>;

// The kind's JSON tag ("userLoggedIn") and its variant name ("UserLoggedIn").
std::string_view tag(const EventType& ty);
std::string_view kind_name(const EventType& ty);

struct Event {
  using Clock = std::chrono::system_clock;

  std::optional<Clock::time_point> created_time;
  std::optional<std::string> credential_start_url;
  EventType ty;

  // An event of kind `ty` created now, without a start URL (the application event fills it
  // from the sign-in token later).
  static Event create(EventType ty);

  bool operator==(const Event&) const = default;
};

// The debug form for logs: Event { created_time: ..., credential_start_url: ..., ty: Kind { ... }
// }.
std::string debug(const Event& event);

}  // namespace jov_telemetry_core
