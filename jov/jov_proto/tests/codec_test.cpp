// Byte-exact encodings and decode outcomes of the generated codec.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "jov_proto/proto/jov.hpp"
#include "jov_proto/proto/jov_common.hpp"
#include "jov_proto/proto/jovterm.hpp"
#include "jov_proto/proto/local.hpp"
#include "jov_proto/proto/remote.hpp"
#include "jov_proto/registry.hpp"
#include "test_support/hex.hpp"

namespace {

namespace P = jov_proto::proto;
using test_support::from_hex;
using test_support::to_hex;

// Encodes a message for a case and checks on the way that both size methods agree with the bytes
// written. The checks are non-fatal, so the bytes still reach the comparison with the expected
// ones.
template <class M>
std::vector<std::uint8_t> enc(const M& m) {
  auto bytes = m.encode_to_vec();
  // The size computed up front is exactly what is written.
  EXPECT_EQ(bytes.size(), m.encoded_size());
  EXPECT_EQ(m.encoded_len(), m.encoded_size());
  return bytes;
}

// One row of the encode table. `encode` is a function, not a ready result, so the message is built
// while its test runs and the size checks in enc count against that test. `expected` is hex text;
// an empty string means that no bytes are written.
struct EncodeCase {
  const char* name;
  std::function<std::vector<std::uint8_t>()> encode;
  const char* expected;
};

// Lets a row build a context within one expression: `f` changes a default context in place, so the
// row states just the fields it is about.
P::jov_common::ShellContext context_with(std::function<void(P::jov_common::ShellContext&)> f) {
  P::jov_common::ShellContext c;
  f(c);
  return c;
}

// Expected bytes read as key, then length where the wire type has one, then payload. A key is
// field number * 8 + wire type, itself a varint: 22 is 34 = 4 * 8 + 2, field 4 with a length. Many
// rows pin one distinction: a plain field at its default is left out, while an optional that is
// set, a chosen member of a choice and a list element are written even when empty or zero.
const EncodeCase kEncodeCases[] = {
    {"jovterm request without choice", [] { return enc(P::jovterm::JovtermRequestMessage{}); }, ""},
    {"jovterm diagnostics",
     [] {
       P::jovterm::JovtermRequestMessage m;
       // The member has no content, so key 22 with length 0 is what tells a reader which request
       // was chosen.
       m.request = P::jovterm::jovterm_request_message::Request::Diagnostics{};
       return enc(m);
     },
     "22 00"},
    {"jovterm telemetry with empty blob",
     [] {
       P::jovterm::JovtermRequestMessage m;
       // Field 10 gives key 10 * 8 + 2 = 82, hex 52; the blob inside is at its default and adds
       // nothing.
       m.request = P::jovterm::jovterm_request_message::Request::Telemtety{};
       return enc(m);
     },
     "52 00"},
    {"clientbound ping",
     [] {
       P::remote::Clientbound m;
       // Field numbers from 16 up need a key of two bytes: AA 06 is 0x2A + 6 * 128 = 810 = 101 * 8
       // + 2, field 101.
       m.packet = P::remote::clientbound::Packet::Ping{};
       return enc(m);
     },
     "AA 06 00"},
    {"clientbound handshake refused",
     [] {
       P::remote::Clientbound m;
       // `success` is false, the default of a plain bool, so a refusal is an empty body of length
       // 0.
       m.packet = P::remote::clientbound::Packet::HandshakeResponse{};
       return enc(m);
     },
     "A2 06 00"},
    {"clientbound handshake accepted",
     [] {
       P::remote::Clientbound m;
       // The same member with `success` set: length 2, then field 1 as 08 01.
       m.packet = P::remote::clientbound::Packet::HandshakeResponse{{.success = true}};
       return enc(m);
     },
     "A2 06 02 08 01"},
    {"clientbound request diagnostics without nonce",
     [] {
       P::remote::clientbound::Request m;
       // The nonce is unset here and leaves no trace; compare the next case, where it is set to 0.
       m.request = P::remote::clientbound::request::Request::Diagnostics{};
       return enc(m);
     },
     "BA 06 00"},
    {"clientbound request with nonce 0",
     [] {
       P::remote::clientbound::Request m;
       // Setting an optional to 0 makes it present, so 08 00 is written and a reader can tell it
       // from no nonce.
       m.nonce = 0;
       m.request = P::remote::clientbound::request::Request::Diagnostics{};
       return enc(m);
     },
     "08 00 BA 06 00"},
    {"clientbound response empty with nonce 5",
     [] {
       P::remote::clientbound::Response m;
       m.nonce = 5;
       m.response = P::remote::clientbound::response::Response::Empty{};
       return enc(m);
     },
     "08 05 BA 06 00"},
    {"hostbound response with empty error",
     [] {
       P::remote::hostbound::Response m;
       // The error member is a text; chosen but empty, it still needs its key and a length of 0.
       m.response = P::remote::hostbound::response::Response::Error{};
       return enc(m);
     },
     "A2 06 00"},
    {"run process request with zero timeout",
     [] {
       P::remote::RunProcessRequest m;
       // emplace() creates a Duration with zero fields. The fields are left out, but the
       // submessage is present, hence 2A 00.
       m.timeout.emplace();
       return enc(m);
     },
     "2A 00"},
    {"handshake with empty parent id",
     [] {
       P::remote::hostbound::Handshake m;
       // An optional text set to "" is present, unlike a plain text field, which would be left out
       // when empty.
       m.parent_id = "";
       return enc(m);
     },
     "1A 00"},
    {"command response with id 0",
     [] {
       P::local::CommandResponse m;
       m.id = 0;
       return enc(m);
     },
     "08 00"},
    {"local quit command without id",
     [] {
       P::local::Command c;
       // Shows nested lengths: the inner command is C2 06 00, field 104 with an empty body, so the
       // outer field 2 carries length 3.
       c.command = P::local::command::Command::Quit{};
       P::local::LocalMessage m;
       m.type = P::local::local_message::Type::Command{c};
       return enc(m);
     },
     "12 03 C2 06 00"},
    {"update command without force",
     [] {
       P::local::Command c;
       c.command = P::local::command::Command::Update{};
       return enc(c);
     },
     "CA 06 00"},
    {"update command with force",
     [] {
       P::local::Command c;
       // `force` takes two bytes inside the command, so the length after key CA 06 goes from 0 to
       // 2.
       c.command = P::local::command::Command::Update{{.force = true}};
       return enc(c);
     },
     "CA 06 02 08 01"},
    {"hide hook",
     [] {
       P::local::Hook h;
       h.hook = P::local::hook::Hook::Hide{};
       return enc(h);
     },
     "F2 06 00"},
    {"focused window scale -0.0 is left out",
     [] {
       P::local::FocusedWindowDataHook h;
       // Negative zero equals 0.0 in a float comparison, so it counts as the default although its
       // sign bit is set. The sign is lost on a round trip.
       h.scale = -0.0f;
       return enc(h);
     },
     ""},
    {"focused window scale NaN is written",
     [] {
       P::local::FocusedWindowDataHook h;
       // NaN is unequal to 0, so it is not taken for the default. Key 35 is field 6 with four
       // bytes, and the bits 7FC00000 follow lowest byte first.
       h.scale = std::numeric_limits<float>::quiet_NaN();
       return enc(h);
     },
     "35 00 00 C0 7F"},
    {"caret position -0.0 left out, NaN written",
     [] {
       P::local::CaretPositionHook h;
       h.x = -0.0;
       // Doubles follow the same rule with eight bytes: `x` disappears, and the output starts at
       // key 11, field 2 with wire type 1.
       h.y = std::numeric_limits<double>::quiet_NaN();
       return enc(h);
     },
     "11 00 00 00 00 00 00 F8 7F"},
    {"edit buffer with zero cursor coordinates",
     [] {
       P::local::EditBufferHook h;
       h.terminal_cursor_coordinates.emplace();
       return enc(h);
     },
     "2A 00"},
    {"init hook env entry with empty key and value",
     [] {
       P::local::InitHook h;
       // A map entry is a small message with the key in field 1 and the value in field 2. Both are
       // empty and left out, but the entry itself must be written or the pair would be lost.
       h.env[""] = "";
       return enc(h);
     },
     "A2 06 00"},
    {"init hook env entry with empty value",
     [] {
       P::local::InitHook h;
       // Only the key is in the entry: 0A 01 4B is field 1, one byte, "K". The empty value is
       // implied.
       h.env["K"] = "";
       return enc(h);
     },
     "A2 06 03 0A 01 4B"},
    {"post exec exit code -1",
     [] {
       P::local::PostExecHook h;
       // A negative int32 is sign-extended to 64 bits before it becomes a varint, so -1 takes nine
       // FF bytes and a final 01, not five bytes.
       h.exit_code = -1;
       return enc(h);
     },
     "18 FF FF FF FF FF FF FF FF FF 01"},
    {"event hook with one empty app",
     [] {
       P::local::EventHook h;
       // List elements are written whatever their value. Dropping the empty text would change the
       // length of the list.
       h.apps = {""};
       return enc(h);
     },
     "1A 00"},
    {"diagnostics response field 19 key",
     [] {
       P::local::DiagnosticsResponse r;
       // Field 19 as a varint has key 19 * 8 = 152, which is split into 98 01; the last 01 is the
       // value true.
       r.autocomplete = true;
       return enc(r);
     },
     "98 01 01"},
    {"empty shell context", [] { return enc(P::jov_common::ShellContext{}); }, ""},
    {"shell context preexec false",
     [] { return enc(context_with([](auto& c) { c.preexec = false; })); }, "78 00"},
    {"shell context osc_lock true and alias",
     [] {
       // These two fields lie on either side of a change in wire type: 80 01 is field 16 as a
       // varint, 8A 01 is field 17 with a length, here 2 for "ab".
       return enc(context_with([](auto& c) {
         c.osc_lock = true;
         c.alias = "ab";
       }));
     },
     "80 01 01 8A 01 02 61 62"},
    {"shell context negative pid", [] { return enc(context_with([](auto& c) { c.pid = -1; })); },
     "08 FF FF FF FF FF FF FF FF FF 01"},
    {"shell context env with empty present value",
     [] {
       return enc(context_with([](auto& c) {
         // The first entry has a value that is present but empty, so it holds 12 00; its plain
         // empty key is left out. The second has no value, so its body is empty. Both entries are
         // written under key 6A.
         c.environment_variables.push_back({.key = "", .value = ""});
         c.environment_variables.push_back({});
       }));
     },
     "6A 02 12 00 6A 00"},
    {"environment variable without value", [] { return enc(P::jov_common::EnvironmentVariable{}); },
     ""},
    {"file data with empty text",
     [] {
       P::jov_common::FileData f;
       // Choosing the text member is enough for 0A 00; the same message without a choice would
       // write nothing.
       f.data = P::jov_common::file_data::Data::Text{};
       return enc(f);
     },
     "0A 00"},
    {"zero duration", [] { return enc(P::jov_common::Duration{}); }, ""},
    {"intercept visible false",
     [] {
       P::jovterm::InterceptRequest m;
       // Hiding is sent as an empty submessage, since false is the default of `visible`. A reader
       // must take the missing field as false.
       m.intercept_command = P::jovterm::intercept_request::InterceptCommand::SetJovjsVisible{};
       return enc(m);
     },
     "3A 00"},
    {"intercept visible true",
     [] {
       P::jovterm::InterceptRequest m;
       m.intercept_command =
           P::jovterm::intercept_request::InterceptCommand::SetJovjsVisible{{.visible = true}};
       return enc(m);
     },
     "3A 02 08 01"},
    {"intercepts with defaults",
     [] { return enc(P::jovterm::intercept_request::SetJovjsIntercepts{}); }, ""},
    {"rgb is numbered red, blue, green",
     [] { return enc(P::jovterm::term_color::Rgb{.r = 1, .b = 3, .g = 2}); }, "08 01 10 03 18 02"},
    {"term color index 0",
     [] {
       P::jovterm::TermColor m;
       // A number in a choice is written even at 0, otherwise color index 0 would look like no
       // color.
       m.color = P::jovterm::term_color::Color::Indexed{0};
       return enc(m);
     },
     "10 00"},
    {"insert text deletion 0 and negative offset",
     [] {
       P::jovterm::InsertTextRequest m;
       // Both fields are optionals. Deletion 0 is kept as 10 00, and offset -1 takes the ten-byte
       // form of a negative varint.
       m.deletion = 0;
       m.offset = -1;
       return enc(m);
     },
     "10 00 18 FF FF FF FF FF FF FF FF FF 01"},
    {"web request id 7 with ping",
     [] {
       P::jov::ClientOriginatedMessage m;
       m.id = 7;
       // Key 82 09 is 2 + 9 * 128 = 1154 = 144 * 8 + 2, field 144. The id comes first because
       // fields are written in number order here.
       m.submessage = P::jov::client_originated_message::Submessage::PingRequest{};
       return enc(m);
     },
     "08 07 82 09 00"},
    {"answer without id and variant", [] { return enc(P::jov::ServerOriginatedMessage{}); }, ""},
    {"answer with id 0 alone",
     [] {
       P::jov::ServerOriginatedMessage m;
       // An answer can carry an id without a variant, and an id of 0 is still an id: 08 00 differs
       // from the empty message above.
       m.id = 0;
       return enc(m);
     },
     "08 00"},
    {"answer success true",
     [] {
       P::jov::ServerOriginatedMessage m;
       m.id = 7;
       m.submessage = P::jov::server_originated_message::Submessage::Success{true};
       return enc(m);
     },
     "08 07 18 01"},
    {"answer success false is still written",
     [] {
       P::jov::ServerOriginatedMessage m;
       m.id = 7;
       // Because Success is a member of the choice, its false is written as 18 00. Left out, the
       // answer would read as having no variant.
       m.submessage = P::jov::server_originated_message::Submessage::Success{false};
       return enc(m);
     },
     "08 07 18 00"},
    {"answer with empty error",
     [] {
       P::jov::ServerOriginatedMessage m;
       m.submessage = P::jov::server_originated_message::Submessage::Error{};
       return enc(m);
     },
     "12 00"},
    {"answer ping response",
     [] {
       P::jov::ServerOriginatedMessage m;
       m.id = 7;
       m.submessage = P::jov::server_originated_message::Submessage::PingResponse{};
       return enc(m);
     },
     "08 07 BA 07 00"},
    {"answer empty platform info",
     [] {
       P::jov::ServerOriginatedMessage m;
       m.id = 7;
       m.submessage = P::jov::server_originated_message::Submessage::GetPlatformInfoResponse{};
       return enc(m);
     },
     "08 07 EA 07 00"},
    {"answer read file response with empty choice",
     [] {
       P::jov::ServerOriginatedMessage m;
       // The response holds a choice of its own that is unset. Only the outer choice is written,
       // as field 102 with length 0.
       m.submessage = P::jov::server_originated_message::Submessage::ReadFileResponse{};
       return enc(m);
     },
     "B2 06 00"},
    {"accessibility notification enabled",
     [] {
       P::jov::Notification n;
       n.type = P::jov::notification::Type::AccessibilityChangeNotification{{.enabled = true}};
       P::jov::ServerOriginatedMessage m;
       m.id = 5;
       // Three levels deep: the notification is field 1000 with key C2 3E and length 4, its kind
       // is field 12 with key 62 and length 2, and 08 01 is `enabled`.
       m.submessage = P::jov::server_originated_message::Submessage::Notification{n};
       return enc(m);
     },
     "08 05 C2 3E 04 62 02 08 01"},
    {"accessibility notification disabled",
     [] {
       P::jov::Notification n;
       // With `enabled` at false the innermost body is empty, so both lengths shrink by 2: from 4
       // to 2 and from 2 to 0.
       n.type = P::jov::notification::Type::AccessibilityChangeNotification{};
       P::jov::ServerOriginatedMessage m;
       m.id = 5;
       m.submessage = P::jov::server_originated_message::Submessage::Notification{n};
       return enc(m);
     },
     "08 05 C2 3E 02 62 00"},
    {"notification without kind",
     [] {
       P::jov::ServerOriginatedMessage m;
       // A notification whose kind is unset is still a chosen submessage, so its key and a length
       // of 0 remain.
       m.submessage = P::jov::server_originated_message::Submessage::Notification{};
       return enc(m);
     },
     "C2 3E 00"},
    {"install status installed",
     [] {
       P::jov::InstallResponse m;
       // The enum value is 0, as the last byte shows, and is written because the status is a
       // chosen member.
       m.response = P::jov::install_response::Response::InstallationStatus{
           P::jov::install_response::INSTALLATION_STATUS_INSTALLED};
       return enc(m);
     },
     "10 00"},
    {"empty run process response", [] { return enc(P::jov::RunProcessResponse{}); }, ""},
    {"point and size at zero", [] { return enc(P::jov::Point{}); }, ""},
    {"frame with origin at zero",
     [] {
       P::jov::Frame f;
       // A frame that has an origin at 0,0 must differ from a frame without an origin; the empty
       // submessage 0A 00 makes that difference.
       f.origin.emplace();
       return enc(f);
     },
     "0A 00"},
    {"window with empty screen",
     [] {
       P::jov::Window w;
       w.current_screen.emplace();
       return enc(w);
     },
     "2A 00"},
    {"modifiers packed",
     [] {
       P::jov::KeyEvent k;
       // Repeated numbers share one key: 22 is field 4 with a length, 02 counts the payload bytes,
       // and the values 2 and 3 follow without keys of their own.
       k.modifiers = {P::jov::MODIFIERS_COMMAND, P::jov::MODIFIERS_SHIFT};
       return enc(k);
     },
     "22 02 02 03"},
    {"modifiers holding 0",
     [] {
       P::jov::KeyEvent k;
       // A zero inside a list is an element, not a default, so it fills one payload byte.
       k.modifiers = {0};
       return enc(k);
     },
     "22 01 00"},
    {"negative modifier takes ten bytes",
     [] {
       P::jov::KeyEvent k;
       // The length counts bytes, not elements: one modifier of -1 gives length 0A, ten.
       k.modifiers = {-1};
       return enc(k);
     },
     "22 0A FF FF FF FF FF FF FF FF FF 01"},
    {"result ok", [] { return enc(P::jov::Result{}); }, ""},
    {"result error",
     [] { return enc(P::jov::Result{.result = P::jov::result::RESULT_ERROR, .error = "x"}); },
     "08 01 12 01 78"},
    {"sint64 is zigzag-encoded",
     [] {
       P::jov_common::json::Number n;
       // Zigzag maps small negative numbers to small varints: 0, -1, 1, -2 become 0, 1, 2, 3. So
       // -2 is the single byte 03 instead of ten bytes.
       n.number = P::jov_common::json::number::Number::I64{-2};
       return enc(n);
     },
     "10 03"},
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, WritesExactBytes) {
  // The expected text goes through from_hex and to_hex, so both sides have one format and the
  // spacing used in the table does not matter.
  EXPECT_EQ(to_hex(GetParam().encode()), to_hex(from_hex(GetParam().expected)));
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so other characters
// become underscores: "hide hook" turns into "hide_hook". Two names that differ just in such
// characters would collide, and names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Vectors, Encode, ::testing::ValuesIn(kEncodeCases), [](const auto& info) {
  std::string n = info.param.name;
  for (auto& c : n) {
    // The cast matters because isalnum is undefined for a negative char.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
});

// Decoding: the input bytes of one message type and either the bytes the decoded message
// encodes to again ("ok ...") or the whole error text.
struct DecodeCase {
  // Full name as the registry lists it, package and enclosing messages included, such as
  // "jov.HistoryQueryRequest.Param".
  const char* type;
  std::string input;
  // There is a third form besides the two above: text with neither "ok " nor kPrefix in front is
  // compared with the description alone. The recursion rows use it, as their whole text would name
  // about a hundred fields.
  std::string expected;
};

// Looks up a type by name so that one table can cover many message types without templates.
const jov_proto::registry::MessageEntry& entry_for(std::string_view name) {
  for (const auto& e : jov_proto::registry::messages()) {
    if (e.full_name == name) return e;
  }
  // A misspelled type in the table fails its test through this exception instead of passing
  // unnoticed.
  throw std::invalid_argument("no such message");
}

std::string nested_json(int levels, const std::string& innermost) {
  // Json.array (5) -> Array.array (1) -> Json ...; `levels` counts nested messages below
  // the top-level Json.
  std::vector<std::uint8_t> body = from_hex(innermost);
  // Wraps from the inside out, so the last round adds the outermost field. Odd levels get 2A
  // (field 5), even ones 0A (field 1). With two levels and an empty innermost body, round 2 gives
  // 0A 00 and round 1 gives 2A 02 0A 00.
  for (int level = levels; level >= 1; --level) {
    std::vector<std::uint8_t> wrapped;
    wrapped.push_back(level % 2 == 1 ? 0x2A : 0x0A);
    std::uint64_t n = body.size();
    // Writes the length as a varint, lowest seven bits first: 200 becomes C8 01. Deep nesting
    // needs this, since each level adds at least two bytes and the body soon exceeds 127.
    while (n >= 0x80) {
      wrapped.push_back(static_cast<std::uint8_t>(n | 0x80));
      n >>= 7;
    }
    wrapped.push_back(static_cast<std::uint8_t>(n));
    wrapped.insert(wrapped.end(), body.begin(), body.end());
    body = std::move(wrapped);
  }
  return to_hex(body);
}

const char* const kUtf8 = "invalid string value: data is not UTF-8 encoded";
// Must stay above kDecodeCases: objects in one source file are initialized in order, and the
// table's rows are built from this string. The decode test also uses it to recognize a full error
// text.
const std::string kPrefix = "failed to decode Protobuf message: ";

// "ok" rows often show a normalized form, not the input: a zero padded to 80 00 disappears, and
// modifiers sent singly come back packed. Error contexts run from the innermost field outwards.
// Key 07 has both field 0 and wire type 7, and the reported wire type shows which check comes
// first. Json accepts 100 nested messages; at that depth the unknown varint 38 01 still fails,
// because skipping a field needs budget too.
const DecodeCase kDecodeCases[] = {
    {"jov.ClientOriginatedMessage", "", "ok "},
    {"jov.ClientOriginatedMessage", "82 09 00", "ok 82 09 00"},
    {"jov.ClientOriginatedMessage", "00", kPrefix + "invalid tag value: 0"},
    {"jov.ClientOriginatedMessage", "0F", kPrefix + "invalid wire type value: 7"},
    {"jov.ClientOriginatedMessage", "07", kPrefix + "invalid wire type value: 7"},
    {"jov.ClientOriginatedMessage", "80 80 80 80 10", kPrefix + "invalid key value: 4294967296"},
    {"jov.ClientOriginatedMessage", "08", kPrefix + "ClientOriginatedMessage.id: invalid varint"},
    // Reserved 115 and retired 136 are skipped; two members: the later one wins.
    {"jov.ClientOriginatedMessage", "08 01 9A 07 00 C2 08 02 08 01", "ok 08 01"},
    {"jov.ClientOriginatedMessage", "AA 06 00 C2 06 00", "ok C2 06 00"},
    {"jov.ClientOriginatedMessage", "C2 06 00 AA 06 00", "ok AA 06 00"},
    {"jov.ClientOriginatedMessage", "08 03 B2 06 00", "ok 08 03"},
    {"jov.ClientOriginatedMessage", "80 09 05",
     kPrefix + "ClientOriginatedMessage.submessage: invalid wire type: Varint (expected "
               "LengthDelimited)"},
    // A ping request carrying fields: they are skipped.
    {"jov.ClientOriginatedMessage", "82 09 02 08 01", "ok 82 09 00"},
    {"jov.ClientOriginatedMessage", "AA 06 04 0A 02 08 01",
     kPrefix + "Point.x: PositionWindowRequest.anchor: ClientOriginatedMessage.submessage: invalid "
               "wire type: Varint (expected ThirtyTwoBit)"},
    // The anchor sent twice merges its coordinates.
    {"jov.PositionWindowRequest", "0A 05 0D 00 00 80 3F 0A 05 15 00 00 00 40",
     "ok 0A 0A 0D 00 00 80 3F 15 00 00 00 40"},
    {"jov.ClientOriginatedMessage", "AA 06 05 0A 03 0D 00 00",
     kPrefix + "Point.x: PositionWindowRequest.anchor: ClientOriginatedMessage.submessage: buffer "
               "underflow"},
    // Nested length beyond the input; last field past the nested length.
    {"jov.ClientOriginatedMessage", "AA 06 09 0A 02",
     kPrefix + "ClientOriginatedMessage.submessage: buffer underflow"},
    {"jov.ClientOriginatedMessage", "AA 06 01 18 01",
     kPrefix + "ClientOriginatedMessage.submessage: delimited length exceeded"},
    {"jov.UpdateApplicationPropertiesRequest", "10 01 08 01", "ok 08 01"},
    {"jov.TelemetryTrackRequest", "18 05 0A 01 65", "ok 0A 01 65"},
    {"jov.InsertTextRequest", "0A 01 61 12 02 0A 00", "ok 12 02 0A 00"},
    {"jov.InsertTextRequest", "12 02 0A 00 12 02 10 02 1A 00", "ok 12 04 0A 00 10 02 1A 00"},
    {"jov.InsertTextRequest", "12 02 10 02 0A 01 61", "ok 0A 01 61"},
    {"jov.InsertTextRequest", "0A 02 C3 28", kPrefix + "InsertTextRequest.type: " + kUtf8},
    {"jov.HistoryQueryRequest.Param", "10 05 22 01 61 0A 00", "ok 0A 00"},
    {"jov.HistoryQueryRequest.Param", "10 05 10 07", "ok 10 07"},
    {"jov.HistoryQueryRequest.Param", "19 00 00", kPrefix + "Param.type: buffer underflow"},
    {"jov.HistoryQueryRequest.Param", "18 01",
     kPrefix + "Param.type: invalid wire type: Varint (expected SixtyFourBit)"},
    {"jov.AggregateSessionMetricActionRequest", "0A 00", "ok "},
    {"jov.WriteFileRequest", "12 01 61 1A 01 62", "ok 1A 01 62"},
    {"jov.WriteFileRequest", "1A 01 61 1A 01 62", "ok 1A 01 62"},
    {"jov.NotificationRequest", "10 0D", "ok 10 0D"},
    {"jov.KeyEvent", "20 02 20 03", "ok 22 02 02 03"},
    {"jov.KeyEvent", "22 02 02", kPrefix + "KeyEvent.modifiers: buffer underflow"},
    {"jov.KeyEvent", "22 01 80 01", kPrefix + "KeyEvent.modifiers: delimited length exceeded"},
    {"jov.KeyEvent", "25 00 00 00 00",
     kPrefix + "KeyEvent.modifiers: invalid wire type: ThirtyTwoBit (expected Varint)"},
    {"jov.ContentsOfDirectoryResponse", "0A 01 61 0A 00 0A 01 62", "ok 0A 01 61 0A 00 0A 01 62"},
    {"local.LogLevelCommand", "0A 01 61 0A 01 62", "ok 0A 01 62"},
    {"local.LogLevelCommand", "08 01",
     kPrefix + "LogLevelCommand.level: invalid wire type: Varint (expected LengthDelimited)"},
    {"local.LogLevelCommand", "0A 02 C3 28", kPrefix + "LogLevelCommand.level: " + kUtf8},
    {"local.LocalMessage", "12 07 AA 07 04 0A 02 C3 28",
     kPrefix + "OpenBrowserCommand.url: Command.command: LocalMessage.r#type: " + kUtf8},
    {"local.LocalMessage", "12 03 C2 06 00 1A 03 F2 06 00", "ok 1A 03 F2 06 00"},
    {"local.LocalMessage", "12 02 08 05 12 03 C2 06 00", "ok 12 05 08 05 C2 06 00"},
    {"local.LocalMessage", "12 05 C2 06", kPrefix + "LocalMessage.r#type: buffer underflow"},
    // Reserved numbers and unknown fields of every wire type are skipped.
    {"local.Command", "F0 06 01 A2 07 01 00 B9 3E 01 02 03 04 05 06 07 08 BD 3E 01 02 03 04",
     "ok "},
    {"local.Command", "F0 06 01 CA 06 00", "ok CA 06 00"},
    {"local.Command", "C3 0C CB 0C 08 01 CC 0C C4 0C 08 02", "ok 08 02"},
    {"local.Command", "C3 0C CC 0C", kPrefix + "unexpected end group tag"},
    {"local.Command", "C4 0C", kPrefix + "unexpected end group tag"},
    {"local.Command", "0B",
     kPrefix + "Command.id: invalid wire type: StartGroup (expected Varint)"},
    {"local.Command", "0C", kPrefix + "Command.id: invalid wire type: EndGroup (expected Varint)"},
    {"local.Command", "BA 3E 05 01", kPrefix + "buffer underflow"},
    {"local.DevtoolsCommand", "08 07", "ok 08 07"},
    {"local.UpdateCommand", "08 02", "ok 08 01"},
    {"local.PostExecHook", "18 00", "ok 18 00"},
    {"local.TmuxPaneChangedHook", "08 FF FF FF FF FF FF FF FF FF 01",
     "ok 08 FF FF FF FF FF FF FF FF FF 01"},
    {"local.InitHook", "A2 06 06 0A 01 4B 12 01 61 A2 06 06 0A 01 4B 12 01 62",
     "ok A2 06 06 0A 01 4B 12 01 62"},
    {"local.InitHook", "A2 06 03 12 01 63", "ok A2 06 03 12 01 63"},
    {"local.InitHook", "A2 06 04 0A 02 C3 28", kPrefix + "InitHook.env: " + kUtf8},
    {"local.InitHook", "A2 06 02 08 01",
     kPrefix + "InitHook.env: invalid wire type: Varint (expected LengthDelimited)"},
    {"jov_common.Duration", "08 FF FF FF FF FF FF FF FF FF 01",
     "ok 08 FF FF FF FF FF FF FF FF FF 01"},
    {"jov_common.Duration", "08 FF FF FF FF FF FF FF FF FF 02",
     kPrefix + "Duration.secs: invalid varint"},
    {"jov_common.Duration", "08 FF FF FF FF FF FF FF FF FF 80 01",
     kPrefix + "Duration.secs: invalid varint"},
    {"jov_common.Duration", "08 80 00", "ok "},
    {"jov_common.ShellContext", "30 01 48 01 62 00 78 00", "ok 78 00"},
    {"jov_common.ShellContext", "12 02 C3 28", kPrefix + "ShellContext.ttys: " + kUtf8},
    {"jov_common.ShellContext", "6A 03 12 01 C3",
     kPrefix + "EnvironmentVariable.value: ShellContext.environment_variables: " + kUtf8},
    {"jov_common.FileData", "0A 01 61 12 01 62", "ok 12 01 62"},
    {"jovterm.InterceptRequest", "08 01 12 00 18 01 20 01 28 01", "ok "},
    {"remote.Hostbound", "AA 06 05 A2 06 02 08 01", "ok AA 06 00"},
    {"remote.Hostbound.Request", "A2 06 00 CA 06 00 08 09", "ok 08 09"},
    {"remote.Hostbound.Response", "A2 06 02 C3 28", kPrefix + "Response.response: " + kUtf8},
    {"remote.Hostbound.Response", "08 04", "ok 08 04"},
    {"jov_common.Json", nested_json(100, ""), "ok " + nested_json(100, "")},
    {"jov_common.Json", nested_json(100, "38 01"), "recursion limit reached"},
    {"jov_common.Json", nested_json(101, ""), "recursion limit reached"},
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesMessageOrError) {
  const auto& c = GetParam();
  // reencode decodes the input and encodes the result again, so one call covers both directions
  // without a C++ type for each row.
  const auto result = entry_for(c.type).reencode(from_hex(c.input));
  // rfind with position 0 can match only at the start, so this is a prefix test. The order of
  // branches sets how a row is read.
  if (c.expected.rfind("ok ", 0) == 0) {
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    // Drops the three characters of "ok ". Nothing after them means that the message encodes to no
    // bytes.
    EXPECT_EQ(to_hex(result->bytes), to_hex(from_hex(c.expected.substr(3))));
    EXPECT_EQ(result->bytes.size(), result->encoded_size);
  } else if (c.expected.rfind(kPrefix, 0) == 0) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), c.expected);
  } else {
    ASSERT_FALSE(result.has_value());
    // Compares the description without the context of enclosing fields.
    EXPECT_EQ(result.error().description(), c.expected);
  }
}

// Without a name function the tests are named by index, so a row inserted in the middle renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Vectors, Decode, ::testing::ValuesIn(kDecodeCases));

// Complements the table rows that check only the description. This and the following plain tests
// share just the name Decode with the fixture; the table's suite is registered as Vectors/Decode.
TEST(Decode, RecursionFailureNamesEveryEnclosingField) {
  const auto result = P::jov_common::Json::decode(from_hex(nested_json(101, "")));
  ASSERT_FALSE(result.has_value());
  const auto& context = result.error().context();
  // One pair for each of the 101 nested levels, innermost first. Json and Array alternate, and
  // since 101 is odd, both ends are Json.
  ASSERT_EQ(context.size(), 101u);
  EXPECT_EQ(context.front(), (jov_proto::ContextPair{"Json", "value"}));
  EXPECT_EQ(context.back(), (jov_proto::ContextPair{"Json", "value"}));
  EXPECT_EQ(context[1], (jov_proto::ContextPair{"Array", "array"}));
}

// Four entries arrive: K with "a", K with "b", a lone value "c", and an empty entry. The lone
// value gets the key "", and the empty entry then replaces it with "", so two pairs remain.
TEST(Decode, MapKeepsLastValueAndEmptyKey) {
  const auto hook = P::local::InitHook::decode(
      from_hex("A2 06 06 0A 01 4B 12 01 61 A2 06 06 0A 01 4B 12 01 62 A2 06 03 12 01 63 A2 06 00"));
  ASSERT_TRUE(hook.has_value());
  EXPECT_EQ(hook->env, (std::unordered_map<std::string, std::string>{{"K", "b"}, {"", ""}}));
}

TEST(Decode, OptionalZeroIsPresentAndUnknownEnumIsKept) {
  const auto hook = P::local::PostExecHook::decode(from_hex("18 00"));
  ASSERT_TRUE(hook.has_value());
  // Compared as an optional, because a plain 0 would not show that the field was present.
  EXPECT_EQ(hook->exit_code, std::optional<std::int32_t>(0));
  const auto devtools = P::local::DevtoolsCommand::decode(from_hex("08 07"));
  ASSERT_TRUE(devtools.has_value());
  // The value 7 comes through as a number, so a value from a newer sender survives decoding.
  EXPECT_EQ(devtools->window, 7);
}

TEST(Merge, KeepsWhatWasReadBeforeTheFailureAndEmptiesTheFailingText) {
  P::local::ReportWindowCommand m;
  m.terminal = "kept";
  // Three fields: "a" for `report`, the bytes C3 28 for `path`, "b" for `jov_env_var`. C3 opens a
  // two-byte UTF-8 sequence and 28 cannot continue it, so reading stops there and the third field
  // stays empty.
  const auto result = m.merge(from_hex("0A 01 61 12 02 C3 28 1A 01 62"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(m.report, "a");
  EXPECT_EQ(m.path, "");
  EXPECT_EQ(m.jov_env_var, "");
  // The input has no field for `terminal`, and merge does not reset the message first, so the
  // earlier value stays.
  EXPECT_EQ(m.terminal, "kept");

  // A failed new member of a choice leaves the held member as it was.
  P::jov::InsertTextRequest insert;
  insert.type = P::jov::insert_text_request::Type::Text{"held"};
  // The input selects the other member, field 2 with length 3, whose text is a lone C3. The text
  // fails, so the switch away from "held" does not happen.
  ASSERT_FALSE(insert.merge(from_hex("12 03 0A 01 C3")).has_value());
  ASSERT_TRUE(insert.type.has_value());
  EXPECT_EQ(std::get<P::jov::insert_text_request::Type::Text>(insert.type->value).value, "held");
}

}  // namespace
