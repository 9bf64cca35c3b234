#include "platform_utf8/utf8.hpp"
#include "tazu_vorlin_runtime_api/http/error.hpp"
#include "tazu_vorlin_types/body.hpp"

namespace tazu_vorlin_runtime_api::http::error {

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  const auto prefix = platform_utf8::valid_prefix(bytes);
  if (prefix.valid_up_to == bytes.size()) return std::nullopt;
  if (prefix.error_len == 0) return Utf8Error{prefix.valid_up_to, std::nullopt};
  return Utf8Error{prefix.valid_up_to, static_cast<std::uint8_t>(prefix.error_len)};
}

namespace {

std::string_view kind_name(KindTag k) {
  switch (k) {
    case KindTag::InvalidExtensions:
      return "InvalidExtensions";
    case KindTag::InvalidHeaderName:
      return "InvalidHeaderName";
    case KindTag::InvalidHeaderValue:
      return "InvalidHeaderValue";
    case KindTag::InvalidStatusCode:
      return "InvalidStatusCode";
    case KindTag::InvalidUri:
      return "InvalidUri";
    case KindTag::InvalidUriParts:
      return "InvalidUriParts";
    case KindTag::MissingAuthority:
      return "MissingAuthority";
    case KindTag::MissingScheme:
      return "MissingScheme";
    case KindTag::NonUtf8Header:
      break;
  }
  return "NonUtf8Header";
}

}  // namespace

bool HttpError::fmt_display(debug_render::Formatter& f) const {
  switch (kind_) {
    case KindTag::InvalidExtensions:
      return f.write(
          "Extensions were provided during initialization. This prevents the request format from "
          "being converted.");
    case KindTag::InvalidHeaderName:
      return f.write("invalid header name");
    case KindTag::InvalidHeaderValue:
      return f.write("invalid header value");
    case KindTag::InvalidStatusCode:
      return f.write("invalid HTTP status code");
    case KindTag::InvalidUri:
      return f.write("endpoint is not a valid URI");
    case KindTag::InvalidUriParts:
      return f.write("endpoint parts are not valid");
    case KindTag::MissingAuthority:
      return f.write("endpoint must contain authority");
    case KindTag::MissingScheme:
      return f.write("endpoint must contain scheme");
    case KindTag::NonUtf8Header:
      break;
  }
  const auto& h = *non_utf8_;
  return f.write("header `") && f.write(h.name ? std::string_view(*h.name) : "<unknown>") &&
         f.write("=") && f.write(platform_utf8::lossy(h.value)) &&
         f.write("` contains non-UTF8 octet at index ") &&
         f.write(std::to_string(h.error.valid_up_to));
}

bool HttpError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("HttpError")
      .field("kind", debug_render::With{[this](debug_render::Formatter& inner) {
               if (!non_utf8_) return inner.write(kind_name(kind_));
               const auto& h = *non_utf8_;
               return inner.debug_tuple("NonUtf8Header")
                   .field(debug_render::With{[&h](debug_render::Formatter& rec) {
                     return rec.debug_struct("NonUtf8Header")
                         .field("error", debug_render::With{[&h](debug_render::Formatter& e) {
                                  return e.debug_struct("Utf8Error")
                                      .field("valid_up_to", h.error.valid_up_to)
                                      .field("error_len", h.error.error_len)
                                      .finish();
                                }})
                         .field("value", tazu_vorlin_types::body::Bytes::copy_from(h.value))
                         .field("name", h.name)
                         .finish();
                   }})
                   .finish();
             }})
      .field("source", tazu_vorlin_types::error::OptionalError{source_.get()})
      .finish();
}

}  // namespace tazu_vorlin_runtime_api::http::error
