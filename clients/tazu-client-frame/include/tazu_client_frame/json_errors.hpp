#pragma once

// Error responses of the REST-JSON protocol: the error code and message of a failed
// response (from the "x-olvex-errortype" header and the body's "code", "__type" and message
// keys), the cleaning of the code, and the dispatch of a response to an operation's error.

#include <base_error/result.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tazu_client_frame/json_read.hpp"
#include "tazu_types/request_id.hpp"
#include "tazu_vorlin_runtime_api/http/headers.hpp"
#include "tazu_vorlin_types/error/metadata.hpp"

namespace tazu_client_frame::json_errors {

using tazu_vorlin_json::deserialize::DeserializeError;
using tazu_vorlin_runtime_api::http::headers::Headers;
using tazu_vorlin_types::error::metadata::ErrorMetadata;

// The service's request id: "x-olvex-requestid", else "x-zorv-request-id".
std::optional<std::string_view> request_id(const Headers& headers);

// "ns.svc#SlowDownException:detail" -> "SlowDownException": the text before the first ':',
// then the text after the first '#'.
std::string trim_error_code(std::string_view code);

// The code (header first, then the body's "code", then "__type"; cleaned) and the body's
// message. Keys are compared as written in the body; only the top-level object counts. The
// status is not consulted.
[[nodiscard]] base_error::Result<tazu_vorlin_types::error::metadata::Builder, DeserializeError>
parse_error_metadata(std::string_view payload, const Headers& headers);
// The same, with the response status first (accepted, not consulted).
[[nodiscard]] base_error::Result<tazu_vorlin_types::error::metadata::Builder, DeserializeError>
parse_http_error_metadata(std::uint16_t status, const Headers& headers, std::string_view body);

// The builder fields every exception of the service reads from an error body.
template <class B>
concept ExceptionBuilder = requires(B b, std::optional<std::string> text, ErrorMetadata meta) {
  b.set_error(text);
  b.set_error_description(text);
  b.set_message(text);
  std::move(b).meta(std::move(meta));
};

// Reads the "error", "error_description" and "Message" members of an exception body into
// the builder.
template <ExceptionBuilder B>
[[nodiscard]] base_error::Result<B, DeserializeError> read_exception_body(std::string_view body,
                                                                          B builder) {
  auto read = json::read_object(
      body,
      [&](std::string_view key,
          json::TokenStream& tokens) -> base_error::Result<bool, DeserializeError> {
        void (B::*setter)(std::optional<std::string>) = nullptr;
        if (key == "error")
          setter = &B::set_error;
        else if (key == "error_description")
          setter = &B::set_error_description;
        else if (key == "Message")
          setter = &B::set_message;
        if (setter == nullptr) return false;
        auto text = json::token_to_str(tokens.next());
        if (!text) return std::unexpected(std::move(text.error()));
        (builder.*setter)(std::move(*text));
        return true;
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return builder;
}

// Reads the "message" member (a string, or null to clear it) of an exception body into the
// builder, for services whose exception bodies carry nothing else.
template <class B>
[[nodiscard]] base_error::Result<B, DeserializeError> read_message_body(std::string_view body,
                                                                        B builder) {
  auto read = json::read_object(
      body,
      [&](std::string_view key,
          json::TokenStream& tokens) -> base_error::Result<bool, DeserializeError> {
        if (key != "message") return false;
        auto text = json::token_to_str(tokens.next());
        if (!text) return std::unexpected(std::move(text.error()));
        builder.set_message(std::move(*text));
        return true;
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return builder;
}

// The dispatch every operation's error reader runs. `E` is the operation's error; `match`
// is called with the code, the metadata and the body and answers the modelled exception's
// error, a read failure of its body, or nothing when the code names none of the
// operation's exceptions.
template <class E, class Match>
E dispatch_error(const Headers& headers, std::string_view body, Match&& match) {
  auto builder = parse_error_metadata(body, headers);
  if (!builder) return E::unhandled(std::move(builder.error()));
  ErrorMetadata meta =
      tazu_types::request_id::apply_request_id(std::move(*builder), headers).build();
  if (!meta.code()) return E::unhandled(std::move(meta));
  const std::string code = *meta.code();
  std::optional<base_error::Result<E, DeserializeError>> modelled = match(code, meta, body);
  if (!modelled) return E::generic(std::move(meta));
  if (!*modelled) return E::unhandled(std::move(modelled->error()));
  return std::move(**modelled);
}

// The modelled exception of a declared code: its body read into a fresh builder, the
// metadata attached, and the metadata's message as the message when the body gave none.
template <class Exception, class E>
base_error::Result<E, DeserializeError> read_exception(std::string_view body,
                                                       const ErrorMetadata& meta) {
  auto builder = read_exception_body(body, typename Exception::Builder{});
  if (!builder) return std::unexpected(std::move(builder.error()));
  Exception exception = std::move(*builder).meta(meta).build();
  if (!exception.message() && meta.message()) exception.set_message(*meta.message());
  return E(std::move(exception));
}

// The modelled exception of a declared code for services whose exception bodies carry only
// "message" (a string, or null to clear it); the metadata is attached and its message taken
// when the body gave none.
template <class Exception, class E>
base_error::Result<E, DeserializeError> read_message_exception(std::string_view body,
                                                               const ErrorMetadata& meta) {
  auto builder = read_message_body(body, typename Exception::Builder{});
  if (!builder) return std::unexpected(std::move(builder.error()));
  Exception exception = std::move(*builder).meta(meta).build();
  if (!exception.message() && meta.message()) exception.set_message(*meta.message());
  return E(std::move(exception));
}

}  // namespace tazu_client_frame::json_errors
