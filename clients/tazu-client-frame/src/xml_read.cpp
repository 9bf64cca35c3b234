#include "tazu_client_frame/xml_read.hpp"

#include <base_error/result.hpp>

#include "tazu_vorlin_types/primitive.hpp"
#include "tazu_vorlin_xml/tokenizer.hpp"

namespace tazu_client_frame::xml {

using tazu_vorlin_xml::tokenizer::Token;

namespace {

// What a syntax error means to a search for the next start element.
enum class OnSyntaxError {
  Fail,  // the error is returned
  End,   // the document ends there: nothing is found
};

// The next start element among the tokens `next` gives, with its unescaped attributes, or
// nothing at their end; an undecodable attribute is returned, a syntax error as `on_syntax`
// says.
template <class Next>
base_error::Result<std::optional<StartEl>, XmlDecodeError> find_start(
    Next&& next, OnSyntaxError on_syntax = OnSyntaxError::Fail) {
  std::optional<StartEl> el;
  for (;;) {
    tazu_vorlin_xml::decode::TokenResult r = next();
    if (!r) return std::nullopt;
    if (!*r) {
      if (on_syntax == OnSyntaxError::End) return std::nullopt;
      return std::unexpected(std::move(r->error()));
    }
    const auto& [xml, depth] = **r;
    const Token& t = xml.token;
    if (t.kind == Token::Kind::ElementStart) {
      el.emplace();
      el->name = tazu_vorlin_xml::decode::Name{t.prefix, t.local};
      el->depth = depth;
    } else if (t.kind == Token::Kind::Attribute && el) {
      auto value = tazu_vorlin_xml::unescape::unescape(t.value);
      if (!value) return std::unexpected(std::move(value.error()));
      el->attributes.push_back(tazu_vorlin_xml::decode::Attr{
          tazu_vorlin_xml::decode::Name{t.prefix, t.local}, std::move(*value)});
    } else if (t.kind == Token::Kind::ElementEnd && el && t.end != Token::End::Close) {
      el->closed = t.end == Token::End::Empty;
      return el;
    }
  }
}

}  // namespace

base_error::Result<std::optional<ScopedDecoder>, XmlDecodeError> next_child(Document& doc,
                                                                            ScopedDecoder& parent) {
  auto el = find_start([&parent] { return parent.next(); });
  if (!el) return std::unexpected(std::move(el.error()));
  if (!*el) return std::nullopt;
  return std::optional<ScopedDecoder>(std::in_place, doc, std::move(**el));
}

base_error::Result<void, XmlDecodeError> finish(ScopedDecoder& element) {
  while (auto r = element.next()) {
    if (!*r) return std::unexpected(std::move(r->error()));
  }
  return {};
}

base_error::Result<std::string, XmlDecodeError> text(ScopedDecoder& element) {
  auto data = tazu_vorlin_xml::decode::try_data(element);
  if (!data) return std::unexpected(std::move(data.error()));
  std::string out = std::move(*data).into_owned();
  if (auto rest = finish(element); !rest) return std::unexpected(std::move(rest.error()));
  return out;
}

base_error::Result<std::int32_t, XmlDecodeError> i32(ScopedDecoder& element,
                                                     std::string_view shape_id) {
  auto value = text(element);
  if (!value) return std::unexpected(std::move(value.error()));
  auto parsed = tazu_vorlin_types::primitive::parse_vorlin_primitive_i32(*value);
  if (!parsed)
    return std::unexpected(
        XmlDecodeError::custom("expected (integer: `" + std::string(shape_id) + "`)"));
  return *parsed;
}

base_error::Result<tazu_vorlin_types::date_time::DateTime, XmlDecodeError> date_time(
    ScopedDecoder& element, std::string_view shape_id) {
  namespace dt = tazu_vorlin_types::date_time;
  auto value = text(element);
  if (!value) return std::unexpected(std::move(value.error()));
  auto parsed = dt::format::rfc3339::parse(*value, dt::AllowOffsets::OffsetsAllowed);
  if (!parsed)
    return std::unexpected(
        XmlDecodeError::custom("expected (timestamp: `" + std::string(shape_id) + "`)"));
  return *parsed;
}

namespace detail {

base_error::Result<ScopedDecoder, XmlDecodeError> open_result(Document& doc,
                                                              std::string_view root_name,
                                                              std::string_view result_name,
                                                              std::optional<ScopedDecoder>& root) {
  // A syntax error before the root or before the result element ends the document there,
  // so the root or the result is missing. After the result element has begun, one fails
  // the read (see read_result).
  auto root_el = find_start([&doc] { return doc.next(); }, OnSyntaxError::End);
  if (!root_el) return std::unexpected(std::move(root_el.error()));
  if (!*root_el) return std::unexpected(XmlDecodeError::custom("no root element"));
  if (!(*root_el)->matches(root_name)) {
    return std::unexpected(XmlDecodeError::custom("invalid root, expected " +
                                                  std::string(root_name) + " got " +
                                                  debug_render::to_debug(**root_el)));
  }
  root.emplace(doc, std::move(**root_el));
  auto result_el = find_start([&root] { return root->next(); }, OnSyntaxError::End);
  if (!result_el) return std::unexpected(std::move(result_el.error()));
  if (!*result_el)
    return std::unexpected(XmlDecodeError::custom("expected " + std::string(result_name) + " tag"));
  if (!(*result_el)->matches(result_name)) {
    return std::unexpected(XmlDecodeError::custom("invalid result, expected " +
                                                  std::string(result_name) + " got " +
                                                  debug_render::to_debug(**result_el)));
  }
  return ScopedDecoder(doc, std::move(**result_el));
}

}  // namespace detail

// ---- wrapped errors ----------------------------------------------------------------------

base_error::Result<tazu_vorlin_types::error::metadata::Builder, XmlDecodeError>
parse_error_metadata(std::string_view body) {
  auto doc = Document::try_from(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto root = doc->root_element();
  if (!root) return std::unexpected(std::move(root.error()));
  tazu_vorlin_types::error::metadata::Builder builder;
  while (auto child = root->next_tag()) {
    if (!child->start_el().matches("Error")) continue;
    while (auto member = child->next_tag()) {
      const bool code = member->start_el().matches("Code");
      if (!code && !member->start_el().matches("Message")) continue;
      auto value = tazu_vorlin_xml::decode::try_data(*member);
      if (!value) return std::unexpected(std::move(value.error()));
      if (code) {
        builder.code(std::move(*value).into_owned());
      } else {
        builder.message(std::move(*value).into_owned());
      }
    }
  }
  return builder;
}

base_error::Result<ScopedDecoder, XmlDecodeError> error_scope(Document& doc) {
  auto root = doc.next_start_element();
  if (!root) return std::unexpected(XmlDecodeError::custom("no root found searching for an Error"));
  if (!root->matches("ErrorResponse"))
    return std::unexpected(XmlDecodeError::custom("expected ErrorResponse as root"));
  while (auto el = doc.next_start_element()) {
    if (el->depth == 1 && el->matches("Error")) return doc.scoped_to(std::move(*el));
  }
  return std::unexpected(XmlDecodeError::custom("no error found inside of ErrorResponse"));
}

base_error::Result<std::optional<std::string>, XmlDecodeError> exception_message(
    std::string_view body) {
  std::optional<std::string> message;
  if (body.empty()) return message;
  auto doc = Document::try_from(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto scope = error_scope(*doc);
  if (!scope) return std::unexpected(std::move(scope.error()));
  while (auto child = scope->next_tag()) {
    if (!child->start_el().matches("message")) continue;
    auto value = tazu_vorlin_xml::decode::try_data(*child);
    if (!value) return std::unexpected(std::move(value.error()));
    message = std::move(*value).into_owned();
  }
  return message;
}

}  // namespace tazu_client_frame::xml
