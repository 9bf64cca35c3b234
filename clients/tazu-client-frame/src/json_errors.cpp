#include "tazu_client_frame/json_errors.hpp"

#include <base_error/result.hpp>

namespace tazu_client_frame::json_errors {

namespace de = tazu_vorlin_json::deserialize;
using de::Token;

std::optional<std::string_view> request_id(const Headers& headers) {
  if (auto id = headers.get("x-olvex-requestid")) return id;
  return headers.get("x-zorv-request-id");
}

std::string trim_error_code(std::string_view code) {
  if (auto colon = code.find(':'); colon != std::string_view::npos) code = code.substr(0, colon);
  if (auto hash = code.find('#'); hash != std::string_view::npos) code = code.substr(hash + 1);
  return std::string(code);
}

namespace {

struct BodyFields {
  std::optional<std::string> code;
  std::optional<std::string> type;
  std::optional<std::string> message;
};

base_error::Result<BodyFields, DeserializeError> scan_body(std::string_view body) {
  BodyFields out;
  de::TokenStream tokens(body);
  {
    de::TokenResult first = tokens.next();
    if (first && !*first) return std::unexpected(std::move(first->error()));
    // Anything but an object contributes nothing, and nothing behind it is read.
    if (!first || (*first)->kind != Token::Kind::StartObject) return out;
  }
  for (;;) {
    de::TokenResult t = tokens.next();
    if (t && !*t) return std::unexpected(std::move(t->error()));
    if (t && (*t)->kind == Token::Kind::EndObject) break;
    if (!t || (*t)->kind != Token::Kind::ObjectKey) {
      return std::unexpected(DeserializeError::custom("expected object key or end object"));
    }
    // Keys as written: an escaped spelling is another key here.
    const std::string_view key = (*t)->text.escaped_text();
    std::optional<std::string>* slot = nullptr;
    if (key == "code")
      slot = &out.code;
    else if (key == "__type")
      slot = &out.type;
    else if (key == "message" || key == "Message" || key == "errorMessage")
      slot = &out.message;
    if (slot != nullptr) {
      const de::TokenResult& value = tokens.peek();
      if (value && *value && (*value)->kind == Token::Kind::ValueString) {
        auto text = (*value)->text.unescape();
        if (!text) return std::unexpected(DeserializeError::from(std::move(text.error())));
        *slot = std::string(text->view());
      }
    }
    if (auto skipped = de::skip_inner(0, tokens); !skipped)
      return std::unexpected(std::move(skipped.error()));
  }
  if (tokens.next())
    return std::unexpected(
        DeserializeError::custom("found more JSON tokens after completing parsing"));
  return out;
}

}  // namespace

base_error::Result<tazu_vorlin_types::error::metadata::Builder, DeserializeError>
parse_http_error_metadata(std::uint16_t, const Headers& headers, std::string_view body) {
  return parse_error_metadata(body, headers);
}

base_error::Result<tazu_vorlin_types::error::metadata::Builder, DeserializeError>
parse_error_metadata(std::string_view payload, const Headers& headers) {
  auto fields = scan_body(payload);
  if (!fields) return std::unexpected(std::move(fields.error()));
  std::optional<std::string> candidate;
  if (auto header = headers.get("x-olvex-errortype"))
    candidate = std::string(*header);
  else if (fields->code)
    candidate = std::move(fields->code);
  else
    candidate = std::move(fields->type);
  tazu_vorlin_types::error::metadata::Builder builder;
  if (candidate) builder.code(trim_error_code(*candidate));
  if (fields->message) builder.message(std::move(*fields->message));
  return builder;
}

}  // namespace tazu_client_frame::json_errors
