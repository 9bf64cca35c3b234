#pragma once

// Pull decoding of XML response bodies: a document that hands out tokens with their
// element depth, start elements with unescaped attributes, decoders scoped to one element
// (releasing one reads the rest of its element), and the text content of an element.
//
//   Document doc(body);
//   auto root = doc.root_element();           // depth 0
//   while (auto child = root->next_tag()) {   // depth 1
//     if (child->start_el().matches("Arn")) auto arn = try_data(*child);
//   }
//
// Names, texts and values are views into the input, which must outlive the document.

#include <base_error/result.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tazu_vorlin_types/cow_str.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/str_bytes.hpp"
#include "tazu_vorlin_xml/tokenizer.hpp"

namespace tazu_vorlin_xml::decode {

using tazu_vorlin_types::CowStr;
using Depth = std::size_t;

class XmlDecodeError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  enum class Kind : std::uint8_t { InvalidXml, InvalidEscape, Custom, Unhandled };

  static XmlDecodeError invalid_xml(tokenizer::TokenizerError e) {
    XmlDecodeError out(Kind::InvalidXml);
    out.source_ = tazu_vorlin_types::error::box_error(std::move(e));
    return out;
  }
  static XmlDecodeError invalid_escape(std::string esc) {
    XmlDecodeError out(Kind::InvalidEscape);
    out.text_ = std::move(esc);
    return out;
  }
  static XmlDecodeError custom(std::string message) {
    XmlDecodeError out(Kind::Custom);
    out.text_ = std::move(message);
    return out;
  }
  static XmlDecodeError unhandled(tazu_vorlin_types::error::BoxError source) {
    XmlDecodeError out(Kind::Unhandled);
    out.source_ = std::move(source);
    return out;
  }

  Kind kind() const { return kind_; }
  // InvalidEscape: the escape text; Custom: the message.
  const std::string& text() const { return text_; }

  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  std::string debug() const {
    return debug_render::to_debug(static_cast<const ErrorObject&>(*this));
  }
  // The tokenizer's error for InvalidXml, the held error for Unhandled.
  const ErrorObject* source() const override { return source_.get(); }

 private:
  explicit XmlDecodeError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  tazu_vorlin_types::error::BoxError source_;
};
using XmlDecodeErrorKind = XmlDecodeError::Kind;

// The input was not UTF-8.
using tazu_vorlin_types::str_bytes::Utf8Error;

// One token of the tokenizer. Its debug rendering is "XmlToken(<token>)".
struct XmlToken {
  tokenizer::Token token;
};
bool debug_fmt(debug_render::Formatter& f, const XmlToken& t);

struct Name {
  std::string_view prefix;
  std::string_view local;

  // "prefix:local" must match both parts; a tag without a colon matches the local part
  // whatever the prefix.
  bool matches(std::string_view tag) const;
};
bool debug_fmt(debug_render::Formatter& f, const Name& n);

struct Attr {
  Name name;
  CowStr value;
};
bool debug_fmt(debug_render::Formatter& f, const Attr& a);

struct StartEl {
  Name name;
  std::vector<Attr> attributes;
  bool closed = false;  // self-closing
  Depth depth = 0;

  bool matches(std::string_view tag) const { return name.matches(tag); }
  std::string_view local() const { return name.local; }
  std::string_view prefix() const { return name.prefix; }
  // The unescaped value of the first attribute matching `tag`.
  std::optional<std::string_view> attr(std::string_view tag) const;
};
bool debug_fmt(debug_render::Formatter& f, const StartEl& s);

// A token with its depth, an error, or the end.
using TokenResult = std::optional<base_error::Result<std::pair<XmlToken, Depth>, XmlDecodeError>>;

class ScopedDecoder;

class Document {
 public:
  // The bytes must be UTF-8; otherwise `Unhandled` holding the UTF-8 error.
  [[nodiscard]] static base_error::Result<Document, XmlDecodeError> try_from(
      std::span<const std::uint8_t> bytes);
  [[nodiscard]] static base_error::Result<Document, XmlDecodeError> try_from(
      std::string_view bytes);
  explicit Document(std::string_view text) : tokenizer_(text) {}

  TokenResult next();
  std::optional<StartEl> next_start_element();
  // The first start element wrapped in a scoped decoder; `Custom` "no root element".
  [[nodiscard]] base_error::Result<ScopedDecoder, XmlDecodeError> root_element();
  ScopedDecoder scoped_to(StartEl start_el);

 private:
  tokenizer::Tokenizer tokenizer_;
  Depth depth_ = 0;
};

// The tokens of one element. Releasing it reads and discards the rest of the element, so
// the document continues after the element's end tag.
class ScopedDecoder {
 public:
  ScopedDecoder(Document& doc, StartEl start_el) : doc_(&doc), start_el_(std::move(start_el)) {}
  ScopedDecoder(ScopedDecoder&& other) noexcept
      : doc_(std::exchange(other.doc_, nullptr)),
        start_el_(std::move(other.start_el_)),
        terminated_(other.terminated_) {}
  ScopedDecoder& operator=(ScopedDecoder&&) = delete;
  ScopedDecoder(const ScopedDecoder&) = delete;
  ~ScopedDecoder();

  const StartEl& start_el() const { return start_el_; }
  // The document's tokens up to, not including, this element's end tag.
  TokenResult next();
  // The next child element; the parent must not be used while the child lives.
  std::optional<ScopedDecoder> next_tag();

 private:
  Document* doc_;
  StartEl start_el_;
  bool terminated_ = false;
};

// The unescaped first text of the element; empty when the element has none.
[[nodiscard]] base_error::Result<CowStr, XmlDecodeError> try_data(ScopedDecoder& decoder);

}  // namespace tazu_vorlin_xml::decode

namespace tazu_vorlin_xml::unescape {

// Replaces the five predefined entities and decimal and hexadecimal character
// references, in one pass; borrows the input when it holds no "&".
[[nodiscard]] base_error::Result<tazu_vorlin_types::CowStr, decode::XmlDecodeError> unescape(
    std::string_view text);

}  // namespace tazu_vorlin_xml::unescape
