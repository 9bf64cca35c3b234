// Fuzz target for the JSON pull tokenizer, the typed token helpers, skipping and string
// (un)escaping. Response bodies come from the network, so whatever the bytes:
// - tokenizing ends (with the end or one error) within one call per input byte, never
//   reads outside the input, hands out tokens at increasing offsets that point at the
//   byte the token starts with, and never nests deeper than the limit;
// - a document that nlohmann::json accepts (within the nesting limit) gives the same
//   events here, numbers and unescaped strings included; deeper ones fail;
// - the helpers agree with the token kinds, skipping always finishes, and escaping any
//   UTF-8 text unescapes and tokenizes back to the same text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../src/string_scan.hpp"
#include "base_json/nlohmann.hpp"
#include "fuzz_check.hpp"
#include "platform_utf8/utf8.hpp"
#include "tazu_vorlin_json/deserialize.hpp"
#include "tazu_vorlin_json/escape.hpp"

namespace {

namespace D = tazu_vorlin_json::deserialize;
namespace E = tazu_vorlin_json::escape;
namespace DT = tazu_vorlin_types::date_time;
using Kind = D::Token::Kind;
using tazu_vorlin_types::Number;

// One reading event, in a form both readers can produce.
struct Event {
  Kind kind;
  std::string text;  // keys and strings unescaped
  bool boolean = false;
  Number number;
  bool operator==(const Event& o) const {
    if (kind != o.kind || text != o.text || boolean != o.boolean) return false;
    if (kind != Kind::ValueNumber) return true;
    if (number.kind() != o.number.kind()) return false;
    if (number.is_float()) {
      return number.float_value() == o.number.float_value() &&
             std::signbit(number.float_value()) == std::signbit(o.number.float_value());
    }
    return number == o.number;
  }
};

// The events nlohmann::json reports, plus whether every number fits our number model (it
// reads integers beyond 64 bits and overflowing floats, which the tokenizer refuses).
struct Recorder : nlohmann::json_sax<nlohmann::json> {
  std::vector<Event> events;
  std::size_t depth = 0, max_depth = 0;
  bool numbers_representable = true;

  void add(Kind k) { events.push_back(Event{k, {}, false, Number()}); }
  void add_number(Number n) { events.push_back(Event{Kind::ValueNumber, {}, false, n}); }
  void open(Kind k) {
    add(k);
    if (++depth > max_depth) max_depth = depth;
  }

  bool null() override { return add(Kind::ValueNull), true; }
  bool boolean(bool v) override {
    events.push_back(Event{Kind::ValueBool, {}, v, Number()});
    return true;
  }
  bool number_integer(number_integer_t v) override {
    // Only a text with a minus sign arrives here.
    add_number(Number::neg_int(v));
    return true;
  }
  bool number_unsigned(number_unsigned_t v) override {
    add_number(Number::pos_int(v));
    return true;
  }
  bool number_float(number_float_t v, const string_t& text) override {
    const bool integer_text = text.find_first_of(".eE") == string_t::npos;
    if (std::isinf(v) || (integer_text && text[0] != '-')) numbers_representable = false;
    if (integer_text && text[0] == '-') {
      // Below the smallest signed value: the magnitude must still fit 64 bits.
      std::uint64_t m = 0;
      for (char c : text.substr(1)) {
        if (m > (UINT64_MAX - 9) / 10) numbers_representable = false;
        m = m * 10 + static_cast<std::uint64_t>(c - '0');
      }
    }
    add_number(Number::from_float(v));
    return true;
  }
  bool string(string_t& v) override {
    events.push_back(Event{Kind::ValueString, v, false, Number()});
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(Kind::StartObject), true; }
  bool key(string_t& v) override {
    events.push_back(Event{Kind::ObjectKey, v, false, Number()});
    return true;
  }
  bool end_object() override {
    --depth;
    return add(Kind::EndObject), true;
  }
  bool start_array(std::size_t) override { return open(Kind::StartArray), true; }
  bool end_array() override {
    --depth;
    return add(Kind::EndArray), true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

struct Tokenized {
  std::vector<Event> events;
  bool error = false;
  bool all_strings_unescape = true;
};

char expected_first_byte(Kind k) {
  switch (k) {
    case Kind::StartArray:
      return '[';
    case Kind::EndArray:
      return ']';
    case Kind::StartObject:
      return '{';
    case Kind::EndObject:
      return '}';
    case Kind::ObjectKey:
    case Kind::ValueString:
      return '"';
    case Kind::ValueNull:
      return 'n';
    case Kind::ValueBool:
    case Kind::ValueNumber:
      return 0;
  }
  return 0;
}

// Runs every typed helper over one token and checks that each accepts exactly the kinds
// it is for.
void check_helpers(const D::Token& t, std::string_view input) {
  // A fresh token result for each helper (results hold errors, which do not copy).
  const auto r = [&t] { return D::TokenResult(t); };
  const bool is_null = t.kind == Kind::ValueNull;

  CHECK(D::expect_start_object(r()).has_value() == (t.kind == Kind::StartObject), input);
  auto s = D::expect_string_or_null(r());
  CHECK(s.has_value() == (is_null || t.kind == Kind::ValueString), input);
  if (s && *s) CHECK(s->value().escaped_text() == t.text.escaped_text(), input);
  auto b = D::expect_bool_or_null(r());
  CHECK(b.has_value() == (is_null || t.kind == Kind::ValueBool), input);
  if (b && *b) CHECK(**b == t.boolean, input);

  auto n = D::expect_number_or_null(r());
  if (t.kind == Kind::ValueNumber) {
    CHECK(n && *n && **n == t.number, input);
  } else if (t.kind == Kind::ValueString) {
    // Strings stand only for the non-finite floats.
    if (n) CHECK(*n && (*n)->is_float() && !std::isfinite((*n)->float_value()), input);
  } else {
    CHECK(n.has_value() == is_null, input);
  }

  for (auto format : {DT::TimestampFormat::Rfc3339, DT::TimestampFormat::Rfc3339WithOffset,
                      DT::TimestampFormat::HttpDate, DT::TimestampFormat::EpochSeconds}) {
    auto ts = D::expect_timestamp_or_null(r(), format);
    if (ts && *ts) {
      CHECK((**ts).subsec_nanos() < 1'000'000'000u, input);
      (void)(**ts).to_string();
    } else if (!ts) {
      (void)ts.error().to_string();
    }
  }
  (void)D::debug(t);
}

Tokenized tokenize(std::string_view input) {
  Tokenized out;
  D::JsonTokenIterator it(input);
  std::size_t calls = 0, depth = 0;
  std::size_t last_offset = 0;
  bool any = false;
  for (;;) {
    ++calls;
    CHECK(calls <= input.size() + 2, input);
    D::TokenResult r = it.next();
    if (!r) break;
    if (!*r) {
      const D::DeserializeError& e = r->error();
      (void)e.to_string();
      (void)e.debug();
      if (e.offset()) CHECK(e.offset()->value <= input.size(), input);
      out.error = true;
      // The first error ends the stream for good.
      CHECK(!it.next().has_value(), input);
      CHECK(!it.next().has_value(), input);
      break;
    }
    const D::Token& t = **r;
    const std::size_t at = t.offset.value;
    CHECK(at < input.size(), input);
    CHECK(!any || at > last_offset, input);
    any = true;
    last_offset = at;
    if (const char c = expected_first_byte(t.kind)) CHECK(input[at] == c, input);

    Event ev{t.kind, {}, t.boolean, t.number};
    switch (t.kind) {
      case Kind::StartArray:
      case Kind::StartObject:
        ++depth;
        CHECK(depth <= D::JsonTokenIterator::kMaxDepth, input);
        break;
      case Kind::EndArray:
      case Kind::EndObject:
        CHECK(depth > 0, input);
        --depth;
        break;
      case Kind::ObjectKey:
      case Kind::ValueString: {
        const std::string_view text = t.text.escaped_text();
        // A view of the input just after the opening quote.
        CHECK(text.data() == input.data() + at + 1, input);
        CHECK(at + 1 + text.size() < input.size() && input[at + 1 + text.size()] == '"', input);
        auto plain = t.text.unescape();
        if (plain) {
          ev.text = std::string(plain->view());
          CHECK(platform_utf8::is_valid(ev.text), input);
        } else {
          out.all_strings_unescape = false;
          (void)plain.error().to_string();
        }
        break;
      }
      case Kind::ValueBool:
        CHECK(input[at] == (t.boolean ? 't' : 'f'), input);
        break;
      case Kind::ValueNumber:
        CHECK(input[at] == '-' || (input[at] >= '0' && input[at] <= '9'), input);
        if (t.number.is_float()) CHECK(std::isfinite(t.number.float_value()), input);
        break;
      case Kind::ValueNull:
        break;
    }
    check_helpers(t, input);
    out.events.push_back(std::move(ev));
  }
  return out;
}

// Skipping whole values from the top and inner values after each opening token both
// finish within the token count, whatever the input.
void check_skip(std::string_view input) {
  {
    D::TokenStream tokens(input);
    for (std::size_t calls = 0;; ++calls) {
      CHECK(calls <= input.size() + 1, input);
      if (!D::skip_inner(0, tokens)) break;
    }
  }
  {
    D::TokenStream tokens(input);
    for (std::size_t calls = 0;; ++calls) {
      CHECK(calls <= input.size() + 1, input);
      const D::TokenResult& r = tokens.peek();
      if (!r || !*r) break;
      const Kind k = (**r).kind;
      (void)tokens.next();
      if (k == Kind::StartArray || k == Kind::StartObject) {
        if (!D::skip_inner(1, tokens)) break;
      }
    }
  }
}

void check_escape_round_trip(std::string_view text) {
  const auto escaped = E::escape_string(text);
  const std::string_view e = escaped.view();
  for (char c : e) CHECK(static_cast<unsigned char>(c) >= 0x20, text);
  std::string into = "x";
  E::escape_string_into(into, text);
  CHECK(std::string_view(into).substr(1) == e, text);
  if (!platform_utf8::is_valid(text)) return;

  auto back = E::unescape_string(e);
  CHECK(back.has_value() && back->view() == text, text);

  // As a JSON string the escaped text is one string token and nothing else.
  const std::string doc = "\"" + std::string(e) + "\"";
  D::JsonTokenIterator it(doc);
  D::TokenResult r = it.next();
  CHECK(r && *r && (**r).kind == Kind::ValueString && (**r).text.escaped_text() == e, text);
  CHECK(!it.next().has_value(), text);
}

// The input read as the text between the quotes of a string: unescaping gives UTF-8 from
// UTF-8, and what it gives escapes and unescapes back to itself.
void check_unescape(std::string_view text) {
  auto plain = E::unescape_string(text);
  if (!plain) {
    (void)plain.error().to_string();
    (void)plain.error().debug();
    return;
  }
  if (!platform_utf8::is_valid(text)) return;
  const std::string_view p = plain->view();
  CHECK(platform_utf8::is_valid(p), text);
  CHECK(p.size() <= text.size(), text);
  auto again = E::unescape_string(E::escape_string(p).view());
  CHECK(again && again->view() == p, text);
}

void check_against_reference(std::string_view input, const Tokenized& ours) {
  // The reference skips a byte-order mark, which a body never starts with, and takes a
  // NUL byte for the end of the input, which no JSON text contains.
  if (input.starts_with("\xEF\xBB\xBF") || input.find('\0') != std::string_view::npos) return;
  Recorder reference;
  const bool accepted =
      nlohmann::json::sax_parse(input, &reference, nlohmann::json::input_format_t::json, true);
  if (!accepted || !reference.numbers_representable) return;
  if (reference.max_depth > D::JsonTokenIterator::kMaxDepth) {
    CHECK(ours.error, input);
    return;
  }
  CHECK(!ours.error, input);
  CHECK(ours.all_strings_unescape, input);
  CHECK(ours.events == reference.events, input);
}

// The tokens and the error, as text, from the tokenizer compiled for `kernel`.
std::string token_text(std::string_view input, D::detail::StringScanKernel kernel) {
  D::detail::set_string_scan_kernel(kernel);
  std::string out;
  D::JsonTokenIterator it(input);
  while (auto r = it.next()) {
    if (!*r) {
      out += "error: " + r->error().to_string();
      break;
    }
    out += D::debug(**r) + "\n";
  }
  return out;
}

// Every kernel this processor runs gives what the portable one gives.
void check_kernels_agree(std::string_view input) {
  using D::detail::StringScanKernel;
  const std::string portable = token_text(input, StringScanKernel::Portable);
  for (StringScanKernel kernel : {StringScanKernel::Sse2, StringScanKernel::Avx2,
                                  StringScanKernel::Avx2Index, StringScanKernel::Avx512Index}) {
    if (D::detail::can_run(kernel)) CHECK(token_text(input, kernel) == portable, input);
  }
  D::detail::set_string_scan_kernel(D::detail::best_string_scan_kernel());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Tokenized ours = tokenize(input);
  check_against_reference(input, ours);
  check_kernels_agree(input);
  check_skip(input);
  check_escape_round_trip(input);
  check_unescape(input);
  return 0;
}
