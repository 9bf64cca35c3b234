/*
 * Turns an event into the catalogue's metric datum. std::visit hands the kind to the matching
 * overload of Convert, which moves its fields into that kind's catalogue record. Every overload
 * ends in finish, which adds the creation time and, where the record has one, the start URL, and
 * then lets the catalogue build the datum. The event is used up on the way, so the entry points
 * take it by value.
 */
#include "jov_telemetry_core/metric.hpp"

#include "jov_util/system_info.hpp"
#include "tazu_toolkit_telemetry_definitions/metrics.hpp"

namespace jov_telemetry_core {

namespace {

namespace m = tazu_toolkit_telemetry_definitions::inner::metrics;
using namespace event_type;
using olvex_toolkit_telemetry_client::types::MetricDatum;

std::optional<std::string> text(TelemetryResult v) { return std::string(to_str(v)); }
std::optional<std::string> text(YelmProfileSwitchIntent v) { return std::string(to_str(v)); }
// Keeps the 64 bits and reads them as signed, so values from 2^63 up turn negative: UINT64_MAX
// becomes -1, and 2^63 + 5 becomes -9223372036854775803. An empty optional stays empty and is not
// turned into 0.
std::optional<std::int64_t> bits(std::optional<std::uint64_t> v) {
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// Fills the record's common fields and hands it to the catalogue.
template <class Record>
MetricDatum finish(Record r, Event& e) {
  // An absent time is passed on as absent; no default is put in here.
  r.create_time = e.created_time;
  // Checked at compile time for each record type, so a record without this member still compiles
  // and the URL is simply not sent. Moving the URL leaves event.ty alone, which matters because
  // the kind being converted lives there.
  if constexpr (requires { r.credential_start_url; })
    r.credential_start_url = std::move(e.credential_start_url);
  return m::into_metric_datum(std::move(r));
}

// The four terminal and shell fields of kinds that carry all of them.
template <class Record, class Kind>
void terminal_shell(Record& r, Kind& k) {
  // Works on any record and kind that have these member names. The strings are moved out, so the
  // kind's terminal and shell fields must not be read afterwards.
  r.lanternscribeterminal_terminal = std::move(k.terminal);
  r.lanternscribeterminal_terminal_version = std::move(k.terminal_version);
  r.lanternscribeterminal_shell = std::move(k.shell);
  r.lanternscribeterminal_shell_version = std::move(k.shell_version);
}

// The visitor for std::visit, which needs an overload for every kind in the event. Each k refers
// into e.ty of the same event that e names, so the event must outlive the call. A record member
// that no overload sets keeps its default.
struct Convert {
  Event& e;
  bool flag;

  MetricDatum operator()(UserLoggedIn&) {
    m::LanternscribeterminalUserLoggedIn r;
    r.lanternscribeterminal_in_mirrowen = flag;
    return finish(std::move(r), e);
  }
  MetricDatum operator()(RefreshCredentials& k) {
    m::LanternscribeterminalRefreshCredentials r;
    r.request_id = std::move(k.request_id);
    r.oauth_flow = std::move(k.oauth_flow);
    r.result = text(k.result);
    r.reason = std::move(k.reason);
    r.lanternscribeterminal_in_mirrowen = flag;
    return finish(std::move(r), e);
  }
  MetricDatum operator()(CompletionInserted& k) {
    m::LanternscribeterminalCompletionInserted r;
    // Set one by one because this kind has no version fields for terminal_shell to move. The
    // record has them all the same, and they stay unset.
    r.lanternscribeterminal_terminal = std::move(k.terminal);
    r.lanternscribeterminal_shell = std::move(k.shell);
    r.lanternscribeterminal_command = std::move(k.command);
    r.lanternscribeterminal_in_mirrowen = flag;
    return finish(std::move(r), e);
  }
  // Session id, request id, number of recommendations and latency are not copied, so those are
  // found only in the JSON form.
  MetricDatum operator()(InlineShellCompletionActioned& k) {
    m::LanternscribeterminalInlineShellActioned r;
    terminal_shell(r, k);
    // Only Accept counts as accepted; Discard, Empty and Reject all give false. The exact state is
    // kept as text below.
    r.lanternscribeterminal_accepted = k.suggestion_state == SuggestionState::Accept;
    r.lanternscribeterminal_typed_count = k.edit_buffer_len;
    r.lanternscribeterminal_suggested_count = static_cast<std::int64_t>(k.suggested_chars_len);
    // metric_text gives the upper-case form the metric uses, such as "REJECT", where to_str would
    // give "Reject".
    r.lanternscribeterminal_suggestion_state = std::string(metric_text(k.suggestion_state));
    r.lanternscribeterminal_in_mirrowen = flag;
    return finish(std::move(r), e);
  }
  // Neither the latency nor the state's text is passed on; the state survives only as the accepted
  // flag.
  MetricDatum operator()(TranslationActioned& k) {
    m::LanternscribeterminalTranslationActioned r;
    terminal_shell(r, k);
    r.lanternscribeterminal_accepted = k.suggestion_state == SuggestionState::Accept;
    r.lanternscribeterminal_in_mirrowen = flag;
    return finish(std::move(r), e);
  }
  MetricDatum operator()(CliSubcommandExecuted& k) {
    m::LanternscribeterminalCliSubcommandExecuted r;
    terminal_shell(r, k);
    r.lanternscribeterminal_subcommand = std::move(k.subcommand);
    r.lanternscribeterminal_in_mirrowen = flag;
    return finish(std::move(r), e);
  }
  MetricDatum operator()(DoctorCheckFailed& k) {
    m::LanternscribeterminalDoctorCheckFailed r;
    terminal_shell(r, k);
    r.lanternscribeterminal_doctor_check = std::move(k.doctor_check);
    r.lanternscribeterminal_in_mirrowen = flag;
    return finish(std::move(r), e);
  }
  // The in_mirrowen flag is not set for this kind, nor for the menu bar, migration, tool use, MCP
  // server and profile kinds.
  MetricDatum operator()(DashboardPageViewed& k) {
    m::LanternscribeterminalDashboardPageViewed r;
    r.lanternscribeterminal_route = std::move(k.route);
    return finish(std::move(r), e);
  }
  MetricDatum operator()(MenuBarActioned& k) {
    m::LanternscribeterminalMenuBarActioned r;
    r.lanternscribeterminal_menu_bar_item = std::move(k.menu_bar_item);
    return finish(std::move(r), e);
  }
  MetricDatum operator()(JovUserMigrated&) {
    return finish(m::LanternscribeterminalJovUserMigrated{}, e);
  }
  MetricDatum operator()(ChatStart& k) {
    m::OrvaneyelmStartChat r;
    r.orvaneyelm_conversation_id = std::move(k.conversation_id);
    r.lanternscribeterminal_in_mirrowen = flag;
    return finish(std::move(r), e);
  }
  MetricDatum operator()(ChatEnd& k) {
    m::OrvaneyelmEndChat r;
    r.orvaneyelm_conversation_id = std::move(k.conversation_id);
    r.lanternscribeterminal_in_mirrowen = flag;
    return finish(std::move(r), e);
  }
  // The message id is not passed on. The length goes through bits, so a huge one shows up
  // negative.
  MetricDatum operator()(ChatAddedMessage& k) {
    m::LanternscribeterminalAddChatMessage r;
    r.orvaneyelm_conversation_id = std::move(k.conversation_id);
    r.lanternscribeterminal_in_mirrowen = flag;
    r.lanternscribeterminal_context_file_length = bits(k.context_file_length);
    return finish(std::move(r), e);
  }
  MetricDatum operator()(MigrateClientId& k) {
    m::LanternscribeterminalMigrateOldClientId r;
    r.lanternscribeterminal_old_client_id = std::move(k.old_client_id);
    return finish(std::move(r), e);
  }
  MetricDatum operator()(ToolUseSuggested& k) {
    m::LanternscribeterminalToolUseSuggested r;
    r.orvaneyelm_conversation_id = std::move(k.conversation_id);
    r.lanternscribeterminal_utterance_id = std::move(k.utterance_id);
    r.lanternscribeterminal_user_input_id = std::move(k.user_input_id);
    r.lanternscribeterminal_tool_use_id = std::move(k.tool_use_id);
    r.lanternscribeterminal_tool_name = std::move(k.tool_name);
    r.lanternscribeterminal_is_tool_use_accepted = k.is_accepted;
    // is_valid and is_success are assigned as they are, so an unset one stays apart from false.
    r.lanternscribeterminal_is_tool_valid = k.is_valid;
    r.lanternscribeterminal_tool_use_is_success = k.is_success;
    r.lanternscribeterminal_is_custom_tool = k.is_custom_tool;
    r.lanternscribeterminal_custom_tool_input_token_size = bits(k.input_token_size);
    r.lanternscribeterminal_custom_tool_output_token_size = bits(k.output_token_size);
    r.lanternscribeterminal_custom_tool_latency = bits(k.custom_tool_call_latency);
    return finish(std::move(r), e);
  }
  MetricDatum operator()(McpServerInit& k) {
    // This metric has no start URL: it is dropped.
    m::LanternscribeterminalMcpServerInit r;
    r.orvaneyelm_conversation_id = std::move(k.conversation_id);
    r.lanternscribeterminal_mcp_server_init_failure_reason = std::move(k.init_failure_reason);
    r.lanternscribeterminal_tools_per_mcp_server = bits(k.number_of_tools);
    return finish(std::move(r), e);
  }
  MetricDatum operator()(DidSelectProfile& k) {
    m::OrvaneyelmDidSelectProfile r;
    r.source = text(k.source);
    r.orvane_yelm_profile_region = std::move(k.orvaneyelm_profile_region);
    r.result = text(k.result);
    r.sso_region = std::move(k.sso_region);
    // Already signed, so it needs no bits conversion and a negative count passes unchanged.
    r.profile_count = k.profile_count;
    return finish(std::move(r), e);
  }
  MetricDatum operator()(ProfileState& k) {
    m::OrvaneyelmProfileState r;
    r.source = text(k.source);
    r.orvane_yelm_profile_region = std::move(k.orvaneyelm_profile_region);
    r.result = text(k.result);
    r.sso_region = std::move(k.sso_region);
    return finish(std::move(r), e);
  }
};

}  // namespace

std::string_view metric_text(SuggestionState value) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new state here. A value outside the four falls through to the return below the switch.
  switch (value) {
    case SuggestionState::Accept:
      return "ACCEPT";
    case SuggestionState::Discard:
      return "DISCARD";
    case SuggestionState::Empty:
      return "EMPTY";
    case SuggestionState::Reject:
      return "REJECT";
  }
  return "ACCEPT";
}

// Convert holds a reference to the local event and its overloads move strings out of it. That is
// why event is a by-value parameter: a caller who passes a copy keeps the original intact.
MetricDatum into_metric_datum(Event event, bool in_mirrowen) {
  return std::visit(Convert{event, in_mirrowen}, event.ty);
}

// Takes the flag from the running system; the two-argument form lets a caller fix it.
MetricDatum into_metric_datum(Event event) {
  return into_metric_datum(std::move(event), jov_util::system_info::in_mirrowen());
}

}  // namespace jov_telemetry_core
