#pragma once

// The XML readers of the query protocol, shared by the generated response and exception
// readers.
//
// Success documents are read strictly: the root and its result element by name, then the
// result's direct children in document order, each read whole. A syntax error ends the
// document: met before the root, there is no root ("no root element"); before the result
// element, no result ("expected <result> tag"); once the result element has begun, it fails
// the read, so a cut-off document is never taken for a complete one (credentials cut off
// before their secret would otherwise read as credentials with an empty secret). Error documents
// ("ErrorResponse" > "Error" > "Code", "Message", "message") are read leniently, as the service's
// wrapped-error form allows: whatever a syntax error cuts off is simply not there.

#include <base_error/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tazu_types/request_id.hpp"
#include "tazu_vorlin_runtime_api/http/headers.hpp"
#include "tazu_vorlin_types/date_time.hpp"
#include "tazu_vorlin_types/error/metadata.hpp"
#include "tazu_vorlin_xml/decode.hpp"

namespace tazu_client_frame::xml {

using tazu_vorlin_runtime_api::http::headers::Headers;
using tazu_vorlin_types::error::metadata::ErrorMetadata;
using tazu_vorlin_xml::decode::Document;
using tazu_vorlin_xml::decode::ScopedDecoder;
using tazu_vorlin_xml::decode::StartEl;
using tazu_vorlin_xml::decode::XmlDecodeError;

// ---- strict walking ---------------------------------------------------------------------

// The next direct child of `parent` (the children before it must have been read whole), or
// nothing at the parent's end tag; a syntax error is returned, not passed over.
[[nodiscard]] base_error::Result<std::optional<ScopedDecoder>, XmlDecodeError> next_child(
    Document& doc, ScopedDecoder& parent);
// Reads the rest of the element, failing on a syntax error.
[[nodiscard]] base_error::Result<void, XmlDecodeError> finish(ScopedDecoder& element);

// The element's first text (entities decoded, white space kept; empty when there is none;
// "looking for a data element, found: ..." when a child element comes first), with the rest
// of the element read.
[[nodiscard]] base_error::Result<std::string, XmlDecodeError> text(ScopedDecoder& element);
// A signed 32-bit decimal, else "expected (integer: `<shape id>`)".
[[nodiscard]] base_error::Result<std::int32_t, XmlDecodeError> i32(ScopedDecoder& element,
                                                                   std::string_view shape_id);
// An RFC 3339 date-time, "Z" or a numeric offset, else "expected (timestamp: `<shape id>`)".
[[nodiscard]] base_error::Result<tazu_vorlin_types::date_time::DateTime, XmlDecodeError> date_time(
    ScopedDecoder& element, std::string_view shape_id);

namespace detail {
[[nodiscard]] base_error::Result<ScopedDecoder, XmlDecodeError> open_result(
    Document& doc, std::string_view root_name, std::string_view result_name,
    std::optional<ScopedDecoder>& root);
}  // namespace detail

// Reads a success document: the root `root_name` (local name, prefix disregarded; "no root
// element" or "invalid root, expected <root> got <start element>"), its first child
// `result_name` ("expected <result> tag" or "invalid result, expected <result> got ..."),
// then hands each direct child of the result to `member(doc, child)`, which reads it (or
// leaves it, to be skipped whole). Whatever follows the result is not read.
template <class F>
[[nodiscard]] base_error::Result<void, XmlDecodeError> read_result(std::string_view body,
                                                                   std::string_view root_name,
                                                                   std::string_view result_name,
                                                                   F&& member) {
  auto doc = Document::try_from(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  std::optional<ScopedDecoder> root;
  auto result = detail::open_result(*doc, root_name, result_name, root);
  if (!result) return std::unexpected(std::move(result.error()));
  for (;;) {
    auto child = next_child(*doc, *result);
    if (!child) return std::unexpected(std::move(child.error()));
    if (!*child) return {};
    base_error::Result<void, XmlDecodeError> read = member(*doc, **child);
    if (!read) return read;
    if (auto rest = finish(**child); !rest) return rest;
  }
}

// ---- wrapped errors ----------------------------------------------------------------------

// Code and message of an error document: the last "Code" and "Message" of the root's
// "Error" children; a root of any name.
[[nodiscard]] base_error::Result<tazu_vorlin_types::error::metadata::Builder, XmlDecodeError>
parse_error_metadata(std::string_view body);

// The first "Error" directly under an "ErrorResponse" root.
[[nodiscard]] base_error::Result<ScopedDecoder, XmlDecodeError> error_scope(Document& doc);

// The exception's own "message" from the error element; an empty body leaves it unset.
[[nodiscard]] base_error::Result<std::optional<std::string>, XmlDecodeError> exception_message(
    std::string_view body);

// An exception's own members of an error body (its message) read into `builder`.
template <class Builder>
base_error::Result<Builder, XmlDecodeError> read_exception_members(std::string_view body,
                                                                   Builder builder) {
  auto message = exception_message(body);
  if (!message) return std::unexpected(std::move(message.error()));
  builder.set_message(std::move(*message));
  return builder;
}

// The modelled exception of a declared code: its message read from the body, the metadata
// attached, and the metadata's message as the message when the body gave none.
template <class Exception, class E>
base_error::Result<E, XmlDecodeError> read_exception(std::string_view body,
                                                     const ErrorMetadata& meta) {
  auto builder = read_exception_members(body, typename Exception::Builder{});
  if (!builder) return std::unexpected(std::move(builder.error()));
  Exception exception = std::move(*builder).meta(meta).build();
  if (!exception.message() && meta.message()) exception.set_message(*meta.message());
  return E(std::move(exception));
}

// The dispatch every operation's error reader runs: an unreadable body or a missing code is
// unhandled, an undeclared code generic, a declared one its exception (`match` answers it,
// a read failure, or nothing for a code the operation does not declare).
template <class E, class Match>
E dispatch_error(const Headers& headers, std::string_view body, Match&& match) {
  auto builder = parse_error_metadata(body);
  if (!builder) return E::unhandled(std::move(builder.error()));
  ErrorMetadata meta =
      tazu_types::request_id::apply_request_id(std::move(*builder), headers).build();
  if (!meta.code()) return E::unhandled(std::move(meta));
  const std::string code = *meta.code();
  std::optional<base_error::Result<E, XmlDecodeError>> modelled = match(code, meta, body);
  if (!modelled) return E::generic(std::move(meta));
  if (!*modelled) return E::unhandled(std::move(modelled->error()));
  return std::move(**modelled);
}

}  // namespace tazu_client_frame::xml
