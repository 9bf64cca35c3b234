// Debug renderings: the exact texts the logs show.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "jov_proto/proto/jov.hpp"
#include "jov_proto/proto/jovterm.hpp"
#include "jov_proto/proto/local.hpp"
#include "jov_proto/proto/remote.hpp"

namespace {

namespace P = jov_proto::proto;
using jov_proto::debug_string;
using jov_proto::IntegerMode;
using jov_proto::RenderOptions;

// Pins the debug renderer's output to exact strings. A table pairs a lambda, which builds a
// message and renders it, with the text expected back, and a single parameterised test runs each
// pair. The lambdas run inside the test body, not while the table is built, so a failure belongs
// to one named case. Two further tests leave the table: one renders oneof contents and enum values
// without an enclosing message, the other drives the renderer with a sink that starts refusing
// text, to show that rendering stops there and reports failure.
struct RenderCase {
  const char* name;
  std::function<std::string()> render;
  const char* expected;
};

// Leaving out id keeps the optional empty, so the text shows "id: None"; passing 1 gives "id:
// Some(1)". The choice is moved into the message.
P::local::Command command_of(P::local::command::Command choice,
                             std::optional<std::int64_t> id = {}) {
  P::local::Command c;
  c.id = id;
  c.command = std::move(choice);
  return c;
}

// Wraps the value in a Param before rendering, so the parameter cases go through the oneof field
// and their expected texts start with "Param { type: Some(".
std::string param(P::jov::history_query_request::param::Type value) {
  P::jov::history_query_request::Param p;
  p.type = std::move(value);
  return debug_string(p);
}

using ParamType = P::jov::history_query_request::param::Type;

// Case names become test names, with characters other than letters and digits turned into
// underscores, so two names must still differ after that replacement. Fields that are not set stay
// in the expected texts as None, empty strings or empty lists, so adding a field to a message
// changes the text of its cases.
const RenderCase kCases[] = {
    {"request with id and no kind",
     [] {
       // Only the id is set; the untouched oneof must still appear, as None.
       P::jov::ClientOriginatedMessage m;
       m.id = 3;
       return debug_string(m);
     },
     "ClientOriginatedMessage { id: Some(3), submessage: None }"},
    {"empty request", [] { return debug_string(P::jov::ClientOriginatedMessage{}); },
     "ClientOriginatedMessage { id: None, submessage: None }"},
    {"ping request",
     [] {
       // The oneof member and the message it holds are printed one inside the other, hence
       // PingRequest twice. A message without fields is printed as its bare name, with no braces.
       P::jov::ClientOriginatedMessage m;
       m.submessage = P::jov::client_originated_message::Submessage::PingRequest{};
       return debug_string(m);
     },
     "ClientOriginatedMessage { id: None, submessage: Some(PingRequest(PingRequest)) }"},
    {"quit command", [] { return debug_string(command_of(P::local::command::Command::Quit{}, 1)); },
     "Command { id: Some(1), no_response: None, command: Some(Quit(QuitCommand)) }"},
    {"login command", [] { return debug_string(command_of(P::local::command::Command::Login{})); },
     "Command { id: None, no_response: None, command: Some(Login(LoginCommand)) }"},
    {"connect to ibus",
     [] { return debug_string(command_of(P::local::command::Command::ConnectToIbus{})); },
     "Command { id: None, no_response: None, command: Some(ConnectToIbus(ConnectToIBusCommand)) }"},
    {"command without kind", [] { return debug_string(P::local::Command{}); },
     "Command { id: None, no_response: None, command: None }"},
    {"hide hook",
     [] {
       // Here the two names differ: Hide is the oneof member, HideHook the message type inside it.
       P::local::Hook h;
       h.hook = P::local::hook::Hook::Hide{};
       return debug_string(h);
     },
     "Hook { hook: Some(Hide(HideHook)) }"},
    {"opened ssh connection",
     [] {
       // Unlike HideHook this payload has fields, so it gets braces even though nothing was set:
       // the unset message shows None and the plain strings show "".
       P::local::Hook h;
       h.hook = P::local::hook::Hook::OpenedSshConnection{};
       return debug_string(h);
     },
     "Hook { hook: Some(OpenedSshConnection(OpenedSshConnectionHook { context: None, control_path: "
     "\"\", "
     "remote_hostname: \"\" })) }"},
    {"empty local message", [] { return debug_string(P::local::LocalMessage{}); },
     "LocalMessage { type: None }"},
    {"unnamed enum number", [] { return debug_string(P::jov::OnboardingRequest{.action = 2}); },
     "OnboardingRequest { action: 2 }"},
    {"negative enum number", [] { return debug_string(P::jov::OnboardingRequest{.action = -1}); },
     "OnboardingRequest { action: -1 }"},
    {"optional unnamed enum", [] { return debug_string(P::jov::WindowFocusRequest{.type = 7}); },
     "WindowFocusRequest { type: Some(7) }"},
    {"named enum", [] { return debug_string(P::local::DumpStateCommand{}); },
     "DumpStateCommand { type: DumpStateJovterm }"},
    {"notification type label",
     [] {
       // The label drops the enum's prefix and joins the remaining words in camel case. The odd
       // spelling with three f's comes from the constant and has to survive unchanged in the
       // expected text.
       return debug_string(P::jov::NotificationRequest{
           .subscribe = true, .type = P::jov::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE});
     },
     "NotificationRequest { subscribe: Some(true), type: Some(NotifyOnEditbuffferChange) }"},
    {"null parameter", [] { return param(ParamType::Null{}); }, "Param { type: Some(Null(())) }"},
    {"small double", [] { return param(ParamType::Float{0.00001}); },
     "Param { type: Some(Float(1e-5)) }"},
    {"double at the threshold", [] { return param(ParamType::Float{0.0001}); },
     "Param { type: Some(Float(0.0001)) }"},
    {"large double", [] { return param(ParamType::Float{1e16}); },
     "Param { type: Some(Float(1e16)) }"},
    {"integer parameter", [] { return param(ParamType::Integer{5}); },
     "Param { type: Some(Integer(5)) }"},
    {"blob parameter",
     [] {
       // Bytes are shown as a list of decimal numbers, not as quoted text, so 0 and 255 need no
       // escaping.
       return param(ParamType::Blob{{0, 255}});
     },
     "Param { type: Some(Blob([0, 255])) }"},
    {"text escapes", [] { return param(ParamType::String{"a\"b\\c\nd'e\t\r"}); },
     "Param { type: Some(String(\"a\\\"b\\\\c\\nd'e\\t\\r\")) }"},
    {"combining mark at the start and control characters",
     [] {
       return param(
           ParamType::String{std::string("\xCC\x81x\xCC\x81\x01\x7F", 7) + std::string(1, '\0')});
     },
     "Param { type: Some(String(\"\\u{301}x\xCC\x81\\u{1}\\u{7f}\\0\")) }"},
    {"printable non-ascii and format characters",
     [] { return param(ParamType::String{"\xC3\xA9\xE2\x80\x8B\xC2\xA0"}); },
     "Param { type: Some(String(\"\xC3\xA9\\u{200b}\\u{a0}\")) }"},
    {"window position request",
     [] {
       // Whole floating-point numbers keep a trailing ".0", so 10 is shown as 10.0 and cannot be
       // mistaken for an integer field.
       P::jov::PositionWindowRequest m;
       m.anchor = P::jov::Point{.x = 10, .y = 20};
       m.dryrun = true;
       return debug_string(m);
     },
     "PositionWindowRequest { anchor: Some(Point { x: 10.0, y: 20.0 }), size: None, dryrun: "
     "Some(true) }"},
    {"choice renders after the other fields",
     [] {
       // A text choice holds a string directly, so it is shown as Text("ls") with no message name
       // in between.
       P::jov::InsertTextRequest m;
       m.type = P::jov::insert_text_request::Type::Text{"ls"};
       return debug_string(m);
     },
     "InsertTextRequest { terminal_session_id: None, type: Some(Text(\"ls\")) }"},
    {"map entry",
     [] {
       // A map is shown in braces as key and value pairs with both strings quoted. A single entry
       // keeps the expected text free of any question of map order.
       P::local::InitHook h;
       h.env["TERM"] = "xterm-256color";
       return debug_string(h);
     },
     "InitHook { context: None, called_direct: false, bundle: \"\", env: {\"TERM\": "
     "\"xterm-256color\"} }"},
    {"floats",
     [] {
       // Infinity is shown as inf, and negative zero keeps its sign, which a comparison with 0.0
       // would not reveal.
       return debug_string(P::local::CaretPositionHook{
           .x = 0.25, .y = -3.5, .width = std::numeric_limits<double>::infinity(), .height = -0.0});
     },
     "CaretPositionHook { x: 0.25, y: -3.5, width: inf, height: -0.0, origin: None }"},
    {"more floats",
     [] {
       // Small magnitudes switch to exponent form: 2.5e-5 lies under the 0.0001 that another case
       // shows in plain digits, while 123456.75 stays plain. The origin is given as the number 1
       // and comes back as the name BottomLeft.
       return debug_string(
           P::local::CaretPositionHook{.x = std::numeric_limits<double>::quiet_NaN(),
                                       .y = -std::numeric_limits<double>::infinity(),
                                       .width = 2.5e-5,
                                       .height = 123456.75,
                                       .origin = 1});
     },
     "CaretPositionHook { x: NaN, y: -inf, width: 2.5e-5, height: 123456.75, origin: "
     "Some(BottomLeft) }"},
    {"float field shortest form",
     [] { return debug_string(P::local::FocusedWindowDataHook{.scale = 0.1f}); },
     "FocusedWindowDataHook { source: \"\", id: \"\", inner: None, outer: None, hide: None, scale: "
     "0.1 }"},
    {"shell context",
     [] {
       // Sets two fields far apart so the rest show their absent form. The unset list appears as
       // [], not as None, because a list has no separate absent state.
       P::jov_common::ShellContext c;
       c.pid = 4242;
       c.preexec = true;
       return debug_string(c);
     },
     "ShellContext { pid: Some(4242), ttys: None, process_name: None, current_working_directory: "
     "None, "
     "session_id: None, terminal: None, hostname: None, shell_path: None, wsl_distro: None, "
     "environment_variables: [], vudevudi_version: None, preexec: Some(true), osc_lock: None, "
     "alias: None }"},
    {"environment variable list",
     [] {
       // The second variable leaves its value unset, which must show as None and stay distinct
       // from an empty string.
       P::jov_common::ShellContext c;
       c.environment_variables = {{.key = "A", .value = "1"}, {.key = "B"}};
       const auto text = debug_string(c);
       // Cuts one field out of the long text, from its name up to the comma before the next field,
       // so the other fields need not be repeated. If the field name were not found, substr would
       // throw std::out_of_range and the case would fail.
       const auto begin = text.find("environment_variables");
       return text.substr(begin, text.find(", vudevudi_version") - begin);
     },
     "environment_variables: [EnvironmentVariable { key: \"A\", value: Some(\"1\") }, "
     "EnvironmentVariable "
     "{ key: \"B\", value: None }]"},
    {"ping packet",
     [] {
       // This member carries no message, so its content is the unit value (), unlike PingRequest
       // above, where the name of an empty message appears.
       P::remote::Clientbound m;
       m.packet = P::remote::clientbound::Packet::Ping{};
       return debug_string(m);
     },
     "Clientbound { packet: Some(Ping(())) }"},
    {"diagnostics request with nonce",
     [] {
       // Two things are called Request here: the message with the nonce, and the oneof inside it.
       // The message is filled in first and then placed in the packet.
       P::remote::clientbound::Request r;
       r.nonce = 7;
       r.request = P::remote::clientbound::request::Request::Diagnostics{};
       P::remote::Clientbound m;
       m.packet = P::remote::clientbound::Packet::Request{r};
       return debug_string(m);
     },
     "Clientbound { packet: Some(Request(Request { nonce: Some(7), request: "
     "Some(Diagnostics(DiagnosticsRequest)) })) }"},
    {"intercept visible",
     [] {
       P::jovterm::InterceptRequest i;
       // The outer braces initialise the oneof member, the inner ones the message it holds.
       i.intercept_command =
           P::jovterm::intercept_request::InterceptCommand::SetJovjsVisible{{.visible = true}};
       P::jovterm::JovtermRequestMessage m;
       m.request = P::jovterm::jovterm_request_message::Request::Intercept{i};
       return debug_string(m);
     },
     "JovtermRequestMessage { request: Some(Intercept(InterceptRequest { intercept_command: "
     "Some(SetJovjsVisible(SetJovjsVisible { visible: true })) })) }"},
    {"telemetry member",
     [] {
       // The member name Telemtety and the type name TelemetryRequest are spelled differently, and
       // both must be printed exactly as declared.
       P::jovterm::JovtermRequestMessage m;
       m.request = P::jovterm::jovterm_request_message::Request::Telemtety{{.event_blob = "{}"}};
       return debug_string(m);
     },
     "JovtermRequestMessage { request: Some(Telemtety(TelemetryRequest { event_blob: \"{}\" })) }"},
    {"hostbound without packet", [] { return debug_string(P::remote::Hostbound{}); },
     "Hostbound { packet: None }"},
    {"handshake secret is redacted",
     [] {
       // The value of secret must appear in neither layout, while the id beside it stays readable.
       // Joining the compact and the indented text with "|" lets one case check both.
       P::remote::Hostbound m;
       m.packet = P::remote::hostbound::Packet::Handshake{{.id = "x", .secret = "hunter2"}};
       return debug_string(m) + "|" + debug_string(m, {.pretty = true});
     },
     "Hostbound { packet: Some(Handshake(Handshake { id: \"x\", secret: \"** redacted **\", "
     "parent_id: None })) }|"
     "Hostbound {\n    packet: Some(\n        Handshake(\n            Handshake {\n                "
     "id: \"x\",\n"
     "                secret: \"** redacted **\",\n                parent_id: None,\n            "
     "},\n        ),\n"
     "    ),\n}"},
    {"empty hook request", [] { return debug_string(P::remote::hostbound::Request{}); },
     "Request { nonce: None, request: None }"},
    {"indexed colour",
     [] {
       // A number inside a oneof is shown directly, as Indexed(5).
       P::jovterm::TermColor c;
       c.color = P::jovterm::term_color::Color::Indexed{5};
       return debug_string(c);
     },
     "TermColor { color: Some(Indexed(5)) }"},
    {"rgb order",
     [] {
       // The fields are declared in the order r, b, g. Designated initialisers have to follow that
       // order, and the text shows it too, so blue comes before green.
       P::jovterm::TermColor c;
       c.color = P::jovterm::term_color::Color::Rgb{{.r = 1, .b = 2, .g = 3}};
       return debug_string(c);
     },
     "TermColor { color: Some(Rgb(Rgb { r: 1, b: 2, g: 3 })) }"},
    {"ssh session label", [] { return debug_string(P::jovterm::NotifySshSessionStartedRequest{}); },
     "NotifySshSessionStartedRequest { uuid: \"\", remote_host: \"\" }"},
    {"hexadecimal integers",
     [] {
       // Hex shows the 32-bit pattern of a negative number, so -1 becomes ffffffff. The compact
       // layout has no prefix, while the pretty one adds 0x, giving 0xFF for 255.
       P::local::TmuxPaneChangedHook h{.pane_identifier = -1};
       return debug_string(h, {.integers = IntegerMode::LowerHex}) + "|" +
              debug_string(P::local::TmuxPaneChangedHook{.pane_identifier = 255},
                           {.pretty = true, .integers = IntegerMode::UpperHex});
     },
     "TmuxPaneChangedHook { pane_identifier: ffffffff }|TmuxPaneChangedHook {\n    "
     "pane_identifier: 0xFF,\n}"},
    {"pretty command response",
     [] {
       // In the pretty layout each Some, oneof member and message opens its own level of four
       // spaces, and the last item on a level also ends in a comma. None stays on the line of its
       // field.
       P::local::CommandResponse r;
       r.id = 4;
       r.response = P::local::command_response::Response::LogLevel{};
       return debug_string(r, {.pretty = true});
     },
     "CommandResponse {\n    id: Some(\n        4,\n    ),\n    response: Some(\n        "
     "LogLevel(\n"
     "            LogLevelResponse {\n                old_level: None,\n            },\n        "
     "),\n    ),\n}"},
    {"pretty lists",
     [] {
       // A filled list puts each element on its own line, again with a comma after the last one.
       P::local::EventHook h;
       h.apps = {"a", "b"};
       return debug_string(h, {.pretty = true});
     },
     "EventHook {\n    event_name: \"\",\n    payload: None,\n    apps: [\n        \"a\",\n        "
     "\"b\",\n    ],\n}"},
    {"pretty empty list and field-less payload",
     [] {
       // With nothing inside, neither form opens a level: the empty list stays [] on one line, and
       // FocusChangeHook is a bare name followed by a comma.
       P::local::ClearAutocompleteCacheHook h;
       P::local::Hook hook;
       hook.hook = P::local::hook::Hook::FocusChange{};
       return debug_string(h, {.pretty = true}) + "|" + debug_string(hook, {.pretty = true});
     },
     "ClearAutocompleteCacheHook {\n    clis: [],\n}|Hook {\n    hook: Some(\n        "
     "FocusChange(\n"
     "            FocusChangeHook,\n        ),\n    ),\n}"},
};

// Holds no state; each instance only gives access to its table row through GetParam.
class Render : public ::testing::TestWithParam<RenderCase> {};

TEST_P(Render, ShowsExactText) { EXPECT_EQ(GetParam().render(), GetParam().expected); }

// Googletest accepts only letters, digits and underscores in parameter names, so "small double"
// becomes small_double. It refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(Texts, Render, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.name;
  for (auto& c : n) {
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // can hold.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
});

// Accepts a set number of writes and then answers false, while recording how often it was called
// and what it took in.
class FailingSink final : public jov_proto::DebugSink {
 public:
  explicit FailingSink(int accepted) : accepted_(accepted) {}
  bool write(std::string_view text) override {
    // Counted before the refusal, so a renderer that kept writing after a false would show up as
    // extra calls.
    ++calls;
    // Tests the value before decrementing: starting at 3, the calls see 3, 2, 1 and pass, and the
    // fourth sees 0 and is refused. Refused text is not added to out.
    if (accepted_-- <= 0) return false;
    out.append(text);
    return true;
  }
  int calls = 0;
  std::string out;

 private:
  int accepted_;
};

// Renders a oneof or an enum with no message around it, so neither a type header nor Some appears
// in the texts.
TEST(RenderParts, AOneofGroupsContentAndAnEnumFieldRenderOnTheirOwn) {
  namespace L = P::local;
  const L::command::Command login = L::command::Command::Login{};
  EXPECT_EQ(debug_string(login), "Login(LoginCommand)");
  EXPECT_EQ(debug_string(login, {.pretty = true}), "Login(\n    LoginCommand,\n)");
  const L::command::Command quit = L::command::Command::Quit{};
  std::string out;
  // The sink appends to out, so the string has to outlive it.
  debug_render::StringSink sink(out);
  EXPECT_TRUE(jov_proto::render_debug(quit, sink));
  EXPECT_EQ(out, "Quit(QuitCommand)");

  using L::caret_position_hook::Origin;
  EXPECT_EQ(debug_string(Origin::ORIGIN_BOTTOM_LEFT), "BottomLeft");
  EXPECT_EQ(debug_string(static_cast<Origin>(7)), "7") << "a number the enum does not name";
  // A number without a name is printed as an integer and therefore follows the integer mode: -1 in
  // lower hex is ffffffff.
  EXPECT_EQ(debug_string(static_cast<Origin>(-1), {.integers = IntegerMode::LowerHex}), "ffffffff");
  L::CaretPositionHook hook;
  hook.origin = Origin::ORIGIN_TOP_LEFT;
  // The field stores the enum as a plain number, so it is cast back to Origin to get the label
  // instead of digits.
  EXPECT_EQ(debug_string(static_cast<Origin>(*hook.origin)), "TopLeft");
}

// A false from the sink must end the rendering at once and come back as the result of
// render_debug.
TEST(RenderSink, StopsAtTheFirstFailedWrite) {
  P::local::CommandResponse r;
  r.id = 4;
  FailingSink first(0);
  EXPECT_FALSE(jov_proto::render_debug(r, first));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.out, "");

  // Three accepted writes together make up "CommandResponse { ", and the fourth is refused. The
  // count of 4 shows that nothing was tried afterwards. These numbers depend on how the renderer
  // splits its text into writes.
  FailingSink later(3);
  EXPECT_FALSE(jov_proto::render_debug(r, later));
  EXPECT_EQ(later.calls, 4);
  EXPECT_EQ(later.out, "CommandResponse { ");
}

}  // namespace
