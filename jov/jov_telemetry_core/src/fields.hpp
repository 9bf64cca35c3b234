// The fields of each event kind in their fixed order, named as the JSON form names them. The
// JSON writer and the debug form walk them the same way, so a kind's shape is written once.
#pragma once

#include "jov_telemetry_core/event.hpp"

namespace jov_telemetry_core::fields {

using namespace event_type;

// A kind without fields of its own still needs an overload: the JSON writer runs std::visit over
// every kind, so a missing one would not compile. With no calls to the callback, the object ends
// right after its "type" member.
template <class F>
void visit(const UserLoggedIn&, F&&) {}
template <class F>
void visit(const JovUserMigrated&, F&&) {}

// Kinds that end with these four fields call this last. K is a template parameter because those
// kinds share only member names. The callback comes as a plain reference, since a caller's named
// F&& is an lvalue even when it was handed a temporary.
template <class K, class F>
void visit_terminal_shell(const K& k, F& f) {
  f("terminal", k.terminal);
  f("terminal_version", k.terminal_version);
  f("shell", k.shell);
  f("shell_version", k.shell_version);
}

// The order of the calls is the order of the output. An empty optional is passed on like a set
// one, so the JSON shows "reason":null instead of leaving the member out.
template <class F>
void visit(const RefreshCredentials& k, F&& f) {
  f("request_id", k.request_id);
  f("result", k.result);
  f("reason", k.reason);
  f("oauth_flow", k.oauth_flow);
}
// This kind has no version fields, so it can't use visit_terminal_shell and names its two fields
// itself.
template <class F>
void visit(const CompletionInserted& k, F&& f) {
  f("command", k.command);
  f("terminal", k.terminal);
  f("shell", k.shell);
}
template <class F>
void visit(const InlineShellCompletionActioned& k, F&& f) {
  f("session_id", k.session_id);
  f("request_id", k.request_id);
  // The enumeration goes out as itself, and the callback picks the text. The JSON writer gives
  // "Reject" where the metric gives "REJECT".
  f("suggestion_state", k.suggestion_state);
  f("edit_buffer_len", k.edit_buffer_len);
  f("suggested_chars_len", k.suggested_chars_len);
  f("number_of_recommendations", k.number_of_recommendations);
  f("latency", k.latency);
  visit_terminal_shell(k, f);
}
template <class F>
void visit(const TranslationActioned& k, F&& f) {
  f("latency", k.latency);
  f("suggestion_state", k.suggestion_state);
  visit_terminal_shell(k, f);
}
template <class F>
void visit(const CliSubcommandExecuted& k, F&& f) {
  f("subcommand", k.subcommand);
  visit_terminal_shell(k, f);
}
template <class F>
void visit(const DoctorCheckFailed& k, F&& f) {
  f("doctor_check", k.doctor_check);
  visit_terminal_shell(k, f);
}
template <class F>
void visit(const DashboardPageViewed& k, F&& f) {
  f("route", k.route);
}
template <class F>
void visit(const MenuBarActioned& k, F&& f) {
  f("menu_bar_item", k.menu_bar_item);
}
template <class F>
void visit(const ChatStart& k, F&& f) {
  f("conversation_id", k.conversation_id);
}
template <class F>
void visit(const ChatEnd& k, F&& f) {
  f("conversation_id", k.conversation_id);
}
// All three fields reach the JSON, while the metric made from this kind leaves message_id out.
template <class F>
void visit(const ChatAddedMessage& k, F&& f) {
  f("conversation_id", k.conversation_id);
  f("message_id", k.message_id);
  f("context_file_length", k.context_file_length);
}
template <class F>
void visit(const MigrateClientId& k, F&& f) {
  f("old_client_id", k.old_client_id);
}
// Success comes before validity here and the metric's metadata has them the other way round, so
// neither order can be taken from the other.
template <class F>
void visit(const ToolUseSuggested& k, F&& f) {
  f("conversation_id", k.conversation_id);
  f("utterance_id", k.utterance_id);
  f("user_input_id", k.user_input_id);
  f("tool_use_id", k.tool_use_id);
  f("tool_name", k.tool_name);
  f("is_accepted", k.is_accepted);
  f("is_success", k.is_success);
  f("is_valid", k.is_valid);
  f("is_custom_tool", k.is_custom_tool);
  f("input_token_size", k.input_token_size);
  f("output_token_size", k.output_token_size);
  f("custom_tool_call_latency", k.custom_tool_call_latency);
}
template <class F>
void visit(const McpServerInit& k, F&& f) {
  f("conversation_id", k.conversation_id);
  f("init_failure_reason", k.init_failure_reason);
  f("number_of_tools", k.number_of_tools);
}
template <class F>
void visit(const DidSelectProfile& k, F&& f) {
  f("source", k.source);
  f("orvaneyelm_profile_region", k.orvaneyelm_profile_region);
  f("result", k.result);
  f("sso_region", k.sso_region);
  f("profile_count", k.profile_count);
}
// The same first four fields as DidSelectProfile, but without a profile count.
template <class F>
void visit(const ProfileState& k, F&& f) {
  f("source", k.source);
  f("orvaneyelm_profile_region", k.orvaneyelm_profile_region);
  f("result", k.result);
  f("sso_region", k.sso_region);
}

}  // namespace jov_telemetry_core::fields
