// Fuzz target for the XML tokenizer, the scoped decoders on top of it and entity
// unescaping. Response bodies come from the network, so whatever the bytes:
// - the tokenizer hands out at most one token per input byte, at increasing positions,
//   as views of the input; after its first error it only reports the end; a document that
//   ends cleanly has every element closed, end tags matching their start tags;
// - the document reports each start element at the depth of the open elements around it,
//   and walking it with scoped decoders (children, text, attributes) finishes;
// - unescaping turns UTF-8 into UTF-8, leaves text without "&" as it is, and undoes the
//   escaping of "&", "<", ">", quotes and character references.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.hpp"
#include "platform_utf8/utf8.hpp"
#include "tazu_vorlin_xml/decode.hpp"
#include "tazu_vorlin_xml/tokenizer.hpp"

namespace {

namespace T = tazu_vorlin_xml::tokenizer;
namespace X = tazu_vorlin_xml::decode;
namespace U = tazu_vorlin_xml::unescape;
using Kind = T::Token::Kind;

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void check_tokenizer(std::string_view input) {
  T::Tokenizer tokenizer(input);
  std::vector<std::pair<std::string_view, std::string_view>> open;
  std::size_t calls = 0;
  std::size_t last = 0;
  bool any = false, error = false;
  for (;;) {
    ++calls;
    CHECK(calls <= input.size() + 2, input);
    auto r = tokenizer.next();
    if (!r) break;
    if (!*r) {
      CHECK(r->error().position() <= input.size(), input);
      (void)r->error().to_string();
      error = true;
      CHECK(!tokenizer.next().has_value(), input);
      CHECK(!tokenizer.next().has_value(), input);
      break;
    }
    const T::Token& t = **r;
    CHECK(t.position < input.size(), input);
    CHECK(!any || t.position > last, input);
    any = true;
    last = t.position;
    CHECK(inside(t.prefix, input) && inside(t.local, input) && inside(t.value, input), input);
    switch (t.kind) {
      case Kind::ElementStart:
        CHECK(input[t.position] == '<' && !t.local.empty(), input);
        open.emplace_back(t.prefix, t.local);
        break;
      case Kind::ElementEnd:
        if (t.end == T::Token::End::Open) break;
        CHECK(!open.empty(), input);
        if (t.end == T::Token::End::Close)
          CHECK(open.back() == std::pair(t.prefix, t.local), input);
        open.pop_back();
        break;
      case Kind::Attribute:
        CHECK(!open.empty() && !t.local.empty(), input);
        CHECK(t.value.find('<') == std::string_view::npos, input);
        break;
      case Kind::Text:
        CHECK(!t.value.empty() && t.value.find('<') == std::string_view::npos, input);
        CHECK(!open.empty(), input);
        break;
      case Kind::Comment:
        CHECK(t.value.find("-->") == std::string_view::npos, input);
        break;
      case Kind::Cdata:
        CHECK(t.value.find("]]>") == std::string_view::npos && !open.empty(), input);
        break;
      default:
        break;
    }
  }
  // A clean end leaves no element open.
  if (!error) CHECK(open.empty(), input);
}

// The document's depths follow the open elements.
void check_document_depths(std::string_view input) {
  X::Document doc(input);
  std::size_t open = 0;
  for (std::size_t calls = 0;; ++calls) {
    CHECK(calls <= input.size() + 2, input);
    X::TokenResult r = doc.next();
    if (!r || !*r) break;
    const auto& [xml, depth] = **r;
    const T::Token& t = xml.token;
    if (t.kind == Kind::ElementStart) {
      CHECK(depth == open, input);
      ++open;
    } else if (t.kind == Kind::ElementEnd && t.end != T::Token::End::Open) {
      CHECK(open > 0, input);
      --open;
      CHECK(depth == open, input);
    } else {
      CHECK(depth == open, input);
    }
  }
}

// Walks children recursively (to a fixed depth; deeper ones are released unread, which
// reads them through), reading each element's text and attributes.
void walk(X::ScopedDecoder& el, int level, std::size_t& steps, std::string_view input) {
  CHECK(++steps <= 2 * input.size() + 2, input);
  for (const auto& a : el.start_el().attributes) {
    (void)el.start_el().attr(a.name.local);
    CHECK(!a.name.local.empty(), input);
  }
  while (auto child = el.next_tag()) {
    CHECK(++steps <= 2 * input.size() + 2, input);
    CHECK(child->start_el().depth == el.start_el().depth + 1, input);
    if (level % 2 == 0) {
      // Reading text consumes tokens up to the first text; after a failure (a child element
      // where text was expected) the element is released unread.
      auto data = X::try_data(*child);
      if (!data) {
        (void)data.error().to_string();
        continue;
      }
    }
    if (level < 32) walk(*child, level + 1, steps, input);
  }
}

void check_decoder(std::string_view input) {
  auto doc = X::Document::try_from(input);
  if (!doc) {
    CHECK(!platform_utf8::is_valid(input), input);
    (void)doc.error().to_string();
    return;
  }
  CHECK(platform_utf8::is_valid(input), input);
  auto root = doc->root_element();
  if (!root) {
    (void)root.error().to_string();
    return;
  }
  CHECK(root->start_el().depth == 0, input);
  std::size_t steps = 0;
  walk(*root, 0, steps, input);
}

std::string escape_for_xml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void check_unescape(std::string_view input) {
  auto plain = U::unescape(input);
  if (input.find('&') == std::string_view::npos) {
    CHECK(plain && plain->view() == input, input);
  } else if (plain) {
    if (platform_utf8::is_valid(input)) CHECK(platform_utf8::is_valid(plain->view()), input);
  } else {
    (void)plain.error().to_string();
    (void)plain.error().debug();
  }
  const std::string escaped = escape_for_xml(input);
  auto back = U::unescape(escaped);
  CHECK(back && back->view() == input, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_tokenizer(input);
  check_document_depths(input);
  check_decoder(input);
  check_unescape(input);
  return 0;
}
