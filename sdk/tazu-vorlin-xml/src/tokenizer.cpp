/*
 * Turns XML text into a flat stream of tokens, one per call of next(), without building a tree.
 * Token text is a view into the input, so the input has to outlive the tokens. The state picks the
 * handler: Start and Prolog lead to InTag and Content and then to AfterRoot, with Dtd as a detour
 * from the prolog. The handlers share the byte position, the state and the stack of open element
 * names, which matches end tags and shows when the root has closed. Errors go through fail(),
 * which ends the stream. Entities are neither expanded nor unescaped here.
 */
#include "tazu_vorlin_xml/tokenizer.hpp"

#include <base_error/result.hpp>

#include "debug_render/debug_render.hpp"

namespace tazu_vorlin_xml::tokenizer {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Every byte from 0x80 up is accepted, so names in multi-byte UTF-8 pass without being decoded.
// The parameter must be unsigned, since a plain char may be negative and fail that test. The colon
// is let through too; read_qname() does the splitting.
bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Only a is lowered, and only in ASCII, so b has to be given in lower case.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

Token make(Token::Kind kind, std::size_t at) {
  Token t;
  t.kind = kind;
  t.position = at;
  return t;
}

}  // namespace

bool debug_fmt(debug_render::Formatter& f, const Token& t) {
  // Indexed by the numeric value of the kind, so the order must follow Token::Kind, and a new kind
  // needs its name at the same place.
  static constexpr const char* kNames[] = {"Declaration", "ProcessingInstruction",
                                           "Comment",     "DtdStart",
                                           "EmptyDtd",    "EntityDeclaration",
                                           "DtdEnd",      "ElementStart",
                                           "Attribute",   "ElementEnd",
                                           "Text",        "Cdata"};
  auto s = f.debug_struct(kNames[static_cast<int>(t.kind)]);
  switch (t.kind) {
    case Token::Kind::ElementStart:
    case Token::Kind::Attribute:
      s.field("prefix", t.prefix).field("local", t.local);
      if (t.kind == Token::Kind::Attribute) s.field("value", t.value);
      break;
    case Token::Kind::ElementEnd: {
      static constexpr const char* kEnds[] = {"Open", "Close", "Empty"};
      // Open and Empty are written as bare words, while Close carries the name, as in Close("",
      // "r"). The wrapper lets this mixed form be used as a field value.
      auto end = debug_render::With{[&t](debug_render::Formatter& g) {
        if (t.end != Token::End::Close) return g.write(kEnds[static_cast<int>(t.end)]);
        return g.debug_tuple("Close").field(t.prefix).field(t.local).finish();
      }};
      s.field("end", end);
      break;
    }
    case Token::Kind::ProcessingInstruction:
    case Token::Kind::DtdStart:
    case Token::Kind::EmptyDtd:
    case Token::Kind::EntityDeclaration:
      s.field("name", t.local);
      if (t.kind != Token::Kind::DtdStart && t.kind != Token::Kind::EmptyDtd)
        s.field("value", t.value);
      break;
    case Token::Kind::DtdEnd:
      break;
    // Declarations, comments, text and CDATA have just one piece of text, kept in value.
    default:
      s.field("text", t.value);
      break;
  }
  s.field("position", t.position);
  return s.finish();
}

bool TokenizerError::fmt_display(debug_render::Formatter& f) const {
  return f.write(message_) && f.write(" at byte ") && f.write(std::to_string(position_));
}

bool TokenizerError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("TokenizerError")
      .field("message", message_)
      .field("position", position_)
      .finish();
}

// Done makes every later call of next() return nothing, so a document yields at most one error and
// it is the last item.
Tokenizer::Result Tokenizer::fail(std::string message, std::size_t at) {
  state_ = State::Done;
  return std::unexpected(TokenizerError(std::move(message), at));
}

// The result says whether any space was there, which callers use where XML demands a separator.
bool Tokenizer::skip_space() {
  const std::size_t start = pos_;
  while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  return pos_ != start;
}

// An empty result means no name starts here, and the position is then unchanged.
std::string_view Tokenizer::read_name() {
  const std::size_t start = pos_;
  if (pos_ >= s_.size() || !is_name_start(static_cast<unsigned char>(s_[pos_]))) return {};
  ++pos_;
  while (pos_ < s_.size() && is_name_char(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  return s_.substr(start, pos_ - start);
}

// Splits at the first colon, so "a:b:c" leaves "b:c" as the local part and is refused, as are ":a"
// and "a:". The position is already past the name by then, and callers that report pos_ point
// behind it.
bool Tokenizer::read_qname(std::string_view& prefix, std::string_view& local, std::string& why) {
  const std::string_view name = read_name();
  if (name.empty()) {
    why = "expected a name";
    return false;
  }
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    prefix = {};
    local = name;
    return true;
  }
  prefix = name.substr(0, colon);
  local = name.substr(colon + 1);
  if (prefix.empty() || local.empty() || local.find(':') != std::string_view::npos) {
    why = "invalid qualified name '" + std::string(name) + "'";
    return false;
  }
  return true;
}

// On failure the position stays at the opening quote, so the caller's error points there. The
// value may already have been set when a "<" is what made it fail, so it is not to be used after
// false.
bool Tokenizer::read_quoted(std::string_view& value, bool forbid_lt) {
  if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return false;
  const char quote = s_[pos_];
  const std::size_t end = s_.find(quote, pos_ + 1);
  if (end == std::string_view::npos) return false;
  value = s_.substr(pos_ + 1, end - pos_ - 1);
  if (forbid_lt && value.find('<') != std::string_view::npos) return false;
  pos_ = end + 1;
  return true;
}

std::optional<base_error::Result<Token, TokenizerError>> Tokenizer::next() {
  switch (state_) {
    case State::Done:
      return std::nullopt;
    case State::Start: {
      // The state moves on before anything is read, so the byte order mark and the XML declaration
      // are looked for once, at the very start.
      state_ = State::Prolog;
      // The three bytes of the mark still count in positions: a declaration right after it is at
      // 3.
      if (starts_with("\xEF\xBB\xBF")) pos_ += 3;
      // The character after "<?xml" has to be checked, or a target such as "xml-stylesheet" would
      // be taken for the declaration instead of a processing instruction.
      if (starts_with("<?xml") && pos_ + 5 < s_.size() &&
          (is_space(s_[pos_ + 5]) || s_[pos_ + 5] == '?')) {
        const std::size_t at = pos_;
        const std::size_t end = s_.find("?>", pos_ + 5);
        if (end == std::string_view::npos) return fail("unterminated XML declaration", at);
        Token t = make(Token::Kind::Declaration, at);
        // The text keeps its leading space: "<?xml version='1.0'?>" gives " version='1.0'".
        t.value = s_.substr(pos_ + 5, end - pos_ - 5);
        pos_ = end + 2;
        return t;
      }
      return misc(true);
    }
    case State::Prolog:
      return misc(true);
    case State::AfterRoot:
      return misc(false);
    case State::InTag:
      return in_tag();
    case State::Content:
      return content();
    case State::Dtd:
      return dtd();
  }
  return std::nullopt;
}

// Serves both sides of the root element; the flag decides whether a document type or a root may
// still come. Input that ends here ends the stream without an error, even if no root was seen.
Tokenizer::Result Tokenizer::misc(bool before_root) {
  skip_space();
  if (at_end()) {
    state_ = State::Done;
    return std::nullopt;
  }
  const std::size_t at = pos_;
  if (starts_with("<!--")) return comment(at);
  if (starts_with("<?")) return processing_instruction(at);
  if (starts_with("<!DOCTYPE")) {
    if (!before_root) return fail("document type declaration after the root element", at);
    return doctype(at);
  }
  if (s_[pos_] == '<' && pos_ + 1 < s_.size() &&
      is_name_start(static_cast<unsigned char>(s_[pos_ + 1]))) {
    if (!before_root) return fail("more than one root element", at);
    return element_start(at);
  }
  return fail("unexpected content outside the root element", at);
}

Tokenizer::Result Tokenizer::element_start(std::size_t at) {
  ++pos_;
  Token t = make(Token::Kind::ElementStart, at);
  std::string why;
  if (!read_qname(t.prefix, t.local, why)) return fail("invalid element name: " + why, pos_);
  // The name stays on the stack through the attributes, until "/>" or the end tag removes it.
  open_.emplace_back(t.prefix, t.local);
  seen_root_ = true;
  state_ = State::InTag;
  return t;
}

// Handles one item of a start tag per call and leaves the state alone after an attribute, so the
// next call comes back here. Space is optional before ">" and "/>" but required before an
// attribute: "<a b='1'c='2'/>" fails at byte 8, where c begins.
Tokenizer::Result Tokenizer::in_tag() {
  const bool had_space = skip_space();
  if (at_end()) return fail("unexpected end of input in a start tag", pos_);
  const std::size_t at = pos_;
  if (s_[pos_] == '>') {
    ++pos_;
    state_ = State::Content;
    Token t = make(Token::Kind::ElementEnd, at);
    t.end = Token::End::Open;
    return t;
  }
  if (starts_with("/>")) {
    pos_ += 2;
    open_.pop_back();
    // An empty stack means the root itself has just ended, as with a document that is only "<a/>".
    state_ = open_.empty() ? State::AfterRoot : State::Content;
    Token t = make(Token::Kind::ElementEnd, at);
    t.end = Token::End::Empty;
    return t;
  }
  if (!had_space) return fail("expected whitespace, '>' or '/>' in a start tag", at);
  Token t = make(Token::Kind::Attribute, at);
  std::string why;
  if (!read_qname(t.prefix, t.local, why)) return fail("invalid attribute name: " + why, at);
  skip_space();
  if (at_end() || s_[pos_] != '=') return fail("expected '=' after an attribute name", pos_);
  ++pos_;
  skip_space();
  if (!read_quoted(t.value, true)) return fail("invalid attribute value", pos_);
  return t;
}

Tokenizer::Result Tokenizer::content() {
  // Content is entered only while an element is open, so running out of input here is an error.
  // For "<a>x" the text token is still delivered first and the error follows on the next call.
  if (at_end()) return fail("unexpected end of input inside an element", pos_);
  const std::size_t at = pos_;
  if (s_[pos_] != '<') {
    std::size_t end = s_.find('<', pos_);
    if (end == std::string_view::npos) end = s_.size();
    Token t = make(Token::Kind::Text, at);
    // Raw text up to the next "<", with escapes such as "&lt;" left as written.
    t.value = s_.substr(pos_, end - pos_);
    pos_ = end;
    return t;
  }
  if (starts_with("</")) return close_tag(at);
  if (starts_with("<!--")) return comment(at);
  if (starts_with("<![CDATA[")) return cdata(at);
  if (starts_with("<?")) return processing_instruction(at);
  if (pos_ + 1 < s_.size() && is_name_start(static_cast<unsigned char>(s_[pos_ + 1])))
    return element_start(at);
  return fail("unexpected '<'", at);
}

Tokenizer::Result Tokenizer::close_tag(std::size_t at) {
  pos_ += 2;
  Token t = make(Token::Kind::ElementEnd, at);
  t.end = Token::End::Close;
  std::string why;
  if (!read_qname(t.prefix, t.local, why)) return fail("invalid end tag: " + why, pos_);
  skip_space();
  if (at_end() || s_[pos_] != '>') return fail("expected '>' at the end of an end tag", pos_);
  ++pos_;
  // The stack cannot be empty here, because end tags are read only in the Content state. These are
  // references into its top entry, so the message has to be built before the entry is popped.
  // Names are compared as written, prefix included, without resolving namespaces.
  const auto& [prefix, local] = open_.back();
  if (prefix != t.prefix || local != t.local) {
    std::string open =
        prefix.empty() ? std::string(local) : std::string(prefix) + ":" + std::string(local);
    std::string close = t.prefix.empty() ? std::string(t.local)
                                         : std::string(t.prefix) + ":" + std::string(t.local);
    return fail("end tag </" + close + "> does not match start tag <" + open + ">", at);
  }
  open_.pop_back();
  state_ = open_.empty() ? State::AfterRoot : State::Content;
  return t;
}

// Leaves the state unchanged, so comments can come from the prolog, the DTD, content or after the
// root. The search begins behind the opening "<!--", so its dashes cannot double as the closing
// ones.
Tokenizer::Result Tokenizer::comment(std::size_t at) {
  const std::size_t end = s_.find("-->", pos_ + 4);
  if (end == std::string_view::npos) return fail("unterminated comment", at);
  Token t = make(Token::Kind::Comment, at);
  t.value = s_.substr(pos_ + 4, end - pos_ - 4);
  pos_ = end + 3;
  return t;
}

Tokenizer::Result Tokenizer::processing_instruction(std::size_t at) {
  pos_ += 2;
  Token t = make(Token::Kind::ProcessingInstruction, at);
  t.local = read_name();
  if (t.local.empty()) return fail("invalid processing instruction target", pos_);
  // The real declaration was handled in the Start state, so "xml" in any letter case is out of
  // place here.
  if (equals_ignore_case(t.local, "xml"))
    return fail("XML declaration not at the start of the document", at);
  if (!skip_space() && !starts_with("?>")) return fail("invalid processing instruction", pos_);
  const std::size_t end = s_.find("?>", pos_);
  if (end == std::string_view::npos) return fail("unterminated processing instruction", at);
  // The space after the target is not part of the value, so "<?pi x?>" gives "x"; space before
  // "?>" is kept.
  t.value = s_.substr(pos_, end - pos_);
  pos_ = end + 2;
  return t;
}

Tokenizer::Result Tokenizer::cdata(std::size_t at) {
  const std::size_t end = s_.find("]]>", pos_ + 9);
  if (end == std::string_view::npos) return fail("unterminated CDATA section", at);
  Token t = make(Token::Kind::Cdata, at);
  // Nine is the length of "<![CDATA[". Markup inside is not looked at; the section ends at the
  // first "]]>".
  t.value = s_.substr(pos_ + 9, end - pos_ - 9);
  pos_ = end + 3;
  return t;
}

Tokenizer::Result Tokenizer::doctype(std::size_t at) {
  pos_ += 9;
  if (!skip_space()) return fail("invalid document type declaration", pos_);
  // Assumed to have no internal subset until a "[" turns it into DtdStart and switches the state
  // to Dtd.
  Token t = make(Token::Kind::EmptyDtd, at);
  t.local = read_name();
  if (t.local.empty()) return fail("invalid document type name", pos_);
  // The external identifier (SYSTEM or PUBLIC with quoted literals) is passed over.
  for (;;) {
    skip_space();
    if (at_end()) return fail("unexpected end of input in the document type declaration", pos_);
    const char c = s_[pos_];
    if (c == '>') {
      ++pos_;
      return t;
    }
    if (c == '[') {
      ++pos_;
      state_ = State::Dtd;
      t.kind = Token::Kind::DtdStart;
      return t;
    }
    std::string_view skipped;
    if (c == '"' || c == '\'') {
      if (!read_quoted(skipped, false))
        return fail("unterminated literal in the document type declaration", pos_);
    } else if (read_name().empty()) {
      return fail("invalid document type declaration", pos_);
    }
  }
}

// Yields a token for entities, comments, processing instructions and the end of the subset. Other
// declarations, such as <!ELEMENT ...>, are consumed and the loop goes on to the next one.
Tokenizer::Result Tokenizer::dtd() {
  for (;;) {
    skip_space();
    if (at_end()) return fail("unexpected end of input in the document type declaration", pos_);
    const std::size_t at = pos_;
    if (s_[pos_] == ']') {
      ++pos_;
      skip_space();
      if (at_end() || s_[pos_] != '>') return fail("expected '>' after the internal subset", pos_);
      ++pos_;
      // Back to the prolog, since the root element is still to come. The token's position is that
      // of the "]".
      state_ = State::Prolog;
      return make(Token::Kind::DtdEnd, at);
    }
    if (starts_with("<!--")) return comment(at);
    if (starts_with("<?")) return processing_instruction(at);
    if (!starts_with("<!")) return fail("invalid markup in the document type declaration", at);
    const bool entity = starts_with("<!ENTITY");
    pos_ += entity ? 8 : 2;
    Token t = make(Token::Kind::EntityDeclaration, at);
    if (entity) {
      if (!skip_space()) return fail("invalid entity declaration", pos_);
      // The "%" of a parameter entity is dropped, so its token looks like that of a general
      // entity.
      if (!at_end() && s_[pos_] == '%') {
        ++pos_;
        skip_space();
      }
      t.local = read_name();
      if (t.local.empty()) return fail("invalid entity name", pos_);
      skip_space();
      // With an external identifier such as SYSTEM there is no quote here, and the value stays
      // empty.
      if (!at_end() && (s_[pos_] == '"' || s_[pos_] == '\'') && !read_quoted(t.value, false)) {
        return fail("unterminated entity value", pos_);
      }
    }
    // The rest of the declaration (external identifiers, element and attribute-list
    // declarations) is passed over up to its '>', quoted literals included.
    while (!at_end() && s_[pos_] != '>') {
      // Literals are skipped as a whole, so a ">" inside quotes does not end the declaration.
      if (s_[pos_] == '"' || s_[pos_] == '\'') {
        std::string_view skipped;
        if (!read_quoted(skipped, false))
          return fail("unterminated literal in the document type declaration", pos_);
      } else {
        ++pos_;
      }
    }
    if (at_end()) return fail("unexpected end of input in the document type declaration", pos_);
    ++pos_;
    if (entity) return t;
  }
}

}  // namespace tazu_vorlin_xml::tokenizer
