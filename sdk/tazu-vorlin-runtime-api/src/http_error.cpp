#include "tazu_vorlin_runtime_api/http/error.hpp"

#include "tazu_vorlin_types/body.hpp"

namespace tazu_vorlin_runtime_api::http::error {

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char b0 = at(i);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80;
    unsigned char hi = 0xbf;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
      len = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
      len = 3;
      if (b0 == 0xe0) lo = 0xa0;
      if (b0 == 0xed) hi = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
      len = 4;
      if (b0 == 0xf0) lo = 0x90;
      if (b0 == 0xf4) hi = 0x8f;
    } else {
      return Utf8Error{i, 1};
    }
    // Count how many bytes of the sequence are well-formed, as the decoder's error length.
    std::size_t good = 1;
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= n) return Utf8Error{i, std::nullopt};
      const unsigned char b = at(i + k);
      const unsigned char l = k == 1 ? lo : 0x80;
      const unsigned char h = k == 1 ? hi : 0xbf;
      if (b < l || b > h) return Utf8Error{i, static_cast<std::uint8_t>(good)};
      ++good;
    }
    i += len;
  }
  return std::nullopt;
}

namespace {

// Decodes with each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    const auto err = check_utf8(bytes);
    if (!err) {
      out += bytes;
      break;
    }
    out += bytes.substr(0, err->valid_up_to);
    out += "\xEF\xBF\xBD";
    const std::size_t skip = err->error_len ? *err->error_len : bytes.size() - err->valid_up_to;
    bytes.remove_prefix(err->valid_up_to + skip);
  }
  return out;
}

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
          "Extensions were provided during initialization. This prevents the request format from being converted.");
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
  return f.write("header `") && f.write(h.name ? std::string_view(*h.name) : "<unknown>") && f.write("=") &&
         f.write(lossy_utf8(h.value)) && f.write("` contains non-UTF8 octet at index ") &&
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
