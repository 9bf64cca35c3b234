/*
 * Turns the tokenizer's flat token stream into nested, scoped reading of XML elements, and renders
 * the errors and values involved. Document::next pulls each token and attaches a depth; a shared
 * search gathers a start tag with its unescaped attributes into a StartEl, which a ScopedDecoder
 * then bounds. Scoped decoders hold no position of their own: parent and child advance the same
 * Document. A child therefore has to be released, which reads it to its end tag, before its parent
 * is read again. Tokenizer errors come out once as InvalidXml, after which the stream ends.
 */
#include "tazu_vorlin_xml/decode.hpp"

#include <base_error/result.hpp>

#include "debug_render/debug_render.hpp"
#include "platform_utf8/utf8.hpp"

namespace tazu_vorlin_xml::decode {

using tokenizer::Token;

// ---- errors and renderings ---------------------------------------------------------------

bool XmlDecodeError::fmt_display(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidXml:
      // The cause is not written here; callers reach it through source().
      return f.write("XML parse error");
    case Kind::InvalidEscape:
      return f.write("invalid XML escape: ") && f.write(text_);
    case Kind::Custom:
      return f.write("error parsing XML: ") && f.write(text_);
    case Kind::Unhandled:
      return f.write("error parsing XML");
  }
  return true;
}

bool XmlDecodeError::fmt_debug(debug_render::Formatter& f) const {
  // Wrapped as a deferred rendering so that the variant, with its payload, nests as the value of
  // the "kind" field.
  auto kind = debug_render::With{[this](debug_render::Formatter& g) {
    switch (kind_) {
      case Kind::InvalidXml:
        // Dereferencing needs a non-null source_; this kind is created only by invalid_xml, which
        // sets it.
        return g.debug_tuple("InvalidXml").field(*source_).finish();
      case Kind::InvalidEscape:
        return g.debug_struct("InvalidEscape").field("esc", text_).finish();
      case Kind::Custom:
        return g.debug_tuple("Custom").field(text_).finish();
      case Kind::Unhandled:
        return g.debug_tuple("Unhandled").field(*source_).finish();
    }
    return true;
  }};
  return f.debug_struct("XmlDecodeError").field("kind", kind).finish();
}

bool debug_fmt(debug_render::Formatter& f, const XmlToken& t) {
  return f.debug_tuple("XmlToken").field(t.token).finish();
}

bool debug_fmt(debug_render::Formatter& f, const Name& n) {
  return f.debug_struct("Name").field("prefix", n.prefix).field("local", n.local).finish();
}

bool debug_fmt(debug_render::Formatter& f, const Attr& a) {
  return f.debug_struct("Attr").field("name", a.name).field("value", a.value.view()).finish();
}

bool debug_fmt(debug_render::Formatter& f, const StartEl& s) {
  return f.debug_struct("StartEl")
      .field("name", s.name)
      .field("attributes", s.attributes)
      .field("closed", s.closed)
      .field("depth", s.depth)
      .finish();
}

// ---- names -------------------------------------------------------------------------------

bool Name::matches(std::string_view tag) const {
  // Splits at the first colon, so "a:b:c" asks for prefix "a" and local part "b:c", while ":Arn"
  // matches only an element without a prefix.
  const std::size_t colon = tag.find(':');
  if (colon == std::string_view::npos) return tag == local;
  return tag.substr(0, colon) == prefix && tag.substr(colon + 1) == local;
}

std::optional<std::string_view> StartEl::attr(std::string_view tag) const {
  for (const auto& a : attributes) {
    // The view comes from the value held in this StartEl, so use it only while the StartEl lives.
    if (a.name.matches(tag)) return a.value.view();
  }
  return std::nullopt;
}

// ---- document ----------------------------------------------------------------------------

base_error::Result<Document, XmlDecodeError> Document::try_from(
    std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t valid = platform_utf8::valid_prefix(text).valid_up_to;
  // A valid prefix shorter than the input marks the first bad byte; its offset goes into the
  // error. Empty input passes, since both lengths are 0.
  if (valid != bytes.size()) {
    return std::unexpected(
        XmlDecodeError::unhandled(tazu_vorlin_types::error::box_error(Utf8Error(valid))));
  }
  return Document(text);
}

base_error::Result<Document, XmlDecodeError> Document::try_from(std::string_view bytes) {
  return try_from(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                bytes.size()));
}

TokenResult Document::next() {
  auto token = tokenizer_.next();
  if (!token) return std::nullopt;
  if (!*token) return std::unexpected(XmlDecodeError::invalid_xml(std::move(token->error())));
  const Token& t = **token;
  if (t.kind == Token::Kind::ElementStart) {
    // Post-increment reports the start at its own depth and puts what follows one deeper. For
    // <a><b/></a>, the start of a gets 0, its ">" 1, the start of b 1, "/>" 1 and </a> 0, so a
    // start and its end share a depth.
    return std::pair{XmlToken{t}, depth_++};
  }
  if (t.kind == Token::Kind::ElementEnd && t.end != Token::End::Open) {
    // Only reachable after a matching start, so the depth never goes below zero.
    if (depth_ > 0) --depth_;
    return std::pair{XmlToken{t}, depth_};
  }
  return std::pair{XmlToken{t}, depth_};
}

namespace {

// The start-element search shared by the document and scoped decoders.
template <class Source>
std::optional<StartEl> find_start_element(Source&& next) {
  StartEl el;
  for (;;) {
    TokenResult r = next();
    if (!r) return std::nullopt;
    if (!*r) continue;  // errors are skipped here; the source ends after one anyway
    const auto& [xml, depth] = **r;
    const Token& t = xml.token;
    switch (t.kind) {
      case Token::Kind::ElementStart:
        el.name = Name{t.prefix, t.local};
        el.depth = depth;
        break;
      case Token::Kind::Attribute: {
        // The tokenizer hands out values raw; unescaping here lets attr() return them ready for
        // use.
        auto value = unescape::unescape(t.value);
        if (!value) return std::nullopt;
        el.attributes.push_back(Attr{Name{t.prefix, t.local}, std::move(*value)});
        break;
      }
      case Token::Kind::ElementEnd:
        // The ">" is consumed by now, so the next token read is the first of the element's
        // content.
        if (t.end == Token::End::Open) return el;
        if (t.end == Token::End::Empty) {
          // Records that no separate end tag will follow, which ScopedDecoder::next relies on.
          el.closed = true;
          return el;
        }
        // An end tag met between elements is passed over and the search goes on to the next start.
        break;
      default:
        break;
    }
  }
}

}  // namespace

std::optional<StartEl> Document::next_start_element() {
  return find_start_element([this] { return next(); });
}

base_error::Result<ScopedDecoder, XmlDecodeError> Document::root_element() {
  auto el = next_start_element();
  if (!el) return std::unexpected(XmlDecodeError::custom("no root element"));
  // The decoder keeps a pointer to this Document, which must stay in place until the decoder is
  // released.
  return ScopedDecoder(*this, std::move(*el));
}

ScopedDecoder Document::scoped_to(StartEl start_el) {
  return ScopedDecoder(*this, std::move(start_el));
}

// ---- scoped decoder ----------------------------------------------------------------------

ScopedDecoder::~ScopedDecoder() {
  // A moved-from decoder has a null doc_ and must not read tokens that now belong to its
  // successor.
  if (doc_ == nullptr) return;
  // An error also counts as a result here, so the loop takes one more turn and stops when the
  // tokenizer reports the end.
  while (next()) {
  }
  terminated_ = true;
}

TokenResult ScopedDecoder::next() {
  // The "/>" was consumed with the start tag; reading on would swallow tokens of the parent or of
  // later siblings.
  if (start_el_.closed) terminated_ = true;
  if (terminated_ || doc_ == nullptr) return std::nullopt;
  TokenResult r = doc_->next();
  if (!r || !*r) return r;
  const auto& [xml, depth] = **r;
  const Token& t = xml.token;
  // Depth tells apart nested elements of the same name: in <a><a></a></a> the inner end tag has
  // depth 1 and the outer 0, so only the latter ends the outer decoder. The end tag is consumed
  // but not handed out.
  if (t.kind == Token::Kind::ElementEnd && t.end == Token::End::Close && depth == start_el_.depth &&
      t.prefix == start_el_.name.prefix && t.local == start_el_.name.local) {
    terminated_ = true;
    return std::nullopt;
  }
  return r;
}

std::optional<ScopedDecoder> ScopedDecoder::next_tag() {
  auto el = find_start_element([this] { return next(); });
  if (!el) return std::nullopt;
  // doc_ is non-null here, because next() yields no tokens without it and the search would have
  // found nothing.
  return ScopedDecoder(*doc_, std::move(*el));
}

base_error::Result<CowStr, XmlDecodeError> try_data(ScopedDecoder& decoder) {
  for (;;) {
    TokenResult r = decoder.next();
    // The element ended before any text, which gives an empty value and not an error.
    if (!r) return CowStr();
    if (!*r) return std::unexpected(std::move(r->error()));
    const Token& t = (*r)->first.token;
    if (t.kind == Token::Kind::Text) return unescape::unescape(t.value);
    // A child element ahead of any text is an error. Its start token is already consumed, but
    // releasing the decoder still reads through to the right end tag, as that is matched by depth.
    if (t.kind == Token::Kind::ElementStart) {
      return std::unexpected(XmlDecodeError::custom("looking for a data element, found: " +
                                                    debug_render::to_debug((*r)->first)));
    }
  }
}

}  // namespace tazu_vorlin_xml::decode
