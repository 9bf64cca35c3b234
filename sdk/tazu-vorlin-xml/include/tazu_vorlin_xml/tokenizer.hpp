#pragma once

// A pull tokenizer for XML documents as services send them. It splits element and
// attribute names into prefix and local part, hands out attribute values and text raw
// (still escaped), reports comments, processing instructions, CDATA sections and the
// document type declaration as tokens of their own (entity declarations are reported but
// never expanded), checks that end tags match their start tags, and ends after its first
// error.

#include <base_error/result.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_xml::tokenizer {

struct Token {
  enum class Kind : std::uint8_t {
    Declaration,            // <?xml ...?>; `value` holds what stands between "xml" and "?>"
    ProcessingInstruction,  // <?target content?>; `local` is the target, `value` the content
    Comment,                // <!-- value -->
    DtdStart,               // <!DOCTYPE local ... [
    EmptyDtd,               // <!DOCTYPE local ...>
    EntityDeclaration,      // <!ENTITY local "value">
    DtdEnd,                 // ]>
    ElementStart,           // <prefix:local
    Attribute,              // prefix:local="value" (value raw)
    ElementEnd,             // >, </prefix:local> or />
    Text,                   // raw character data
    Cdata,                  // <![CDATA[ value ]]>
  };
  enum class End : std::uint8_t { Open, Close, Empty };

  Kind kind = Kind::Text;
  End end = End::Open;  // ElementEnd only
  std::string_view prefix;
  std::string_view local;
  std::string_view value;
  std::size_t position = 0;  // byte offset of the token's first byte
};

bool debug_fmt(debug_render::Formatter& f, const Token& t);

class TokenizerError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  TokenizerError(std::string message, std::size_t position)
      : message_(std::move(message)), position_(position) {}
  const std::string& message() const { return message_; }
  std::size_t position() const { return position_; }
  // "<message> at byte <position>"
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::string message_;
  std::size_t position_;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : s_(text) {}

  // The next token, an error, or the end (nullopt). After an error, always the end.
  std::optional<base_error::Result<Token, TokenizerError>> next();

 private:
  enum class State : std::uint8_t { Start, Prolog, Dtd, InTag, Content, AfterRoot, Done };
  using Result = std::optional<base_error::Result<Token, TokenizerError>>;

  Result fail(std::string message, std::size_t at);
  Result misc(bool allow_doctype);
  Result in_tag();
  Result content();
  Result dtd();
  Result element_start(std::size_t at);
  Result close_tag(std::size_t at);
  Result comment(std::size_t at);
  Result processing_instruction(std::size_t at);
  Result cdata(std::size_t at);
  Result doctype(std::size_t at);

  bool starts_with(std::string_view prefix) const { return s_.substr(pos_).starts_with(prefix); }
  bool at_end() const { return pos_ >= s_.size(); }
  bool skip_space();  // true when at least one whitespace byte was skipped
  // A name (prefix and local part split at the first colon); false when none is here.
  bool read_qname(std::string_view& prefix, std::string_view& local, std::string& why);
  std::string_view read_name();
  // A quoted value; false on a missing or unterminated quote.
  bool read_quoted(std::string_view& value, bool forbid_lt);

  std::string_view s_;
  std::size_t pos_ = 0;
  State state_ = State::Start;
  bool seen_root_ = false;
  std::vector<std::pair<std::string_view, std::string_view>> open_;  // names of open elements
};

}  // namespace tazu_vorlin_xml::tokenizer
