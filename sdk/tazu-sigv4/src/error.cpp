/*
 * Renders the signing errors, as a message for display and as a nested structure for debugging. An
 * underlying error appears as the source in the debug form, while the message stays a fixed text.
 */
#include "tazu_sigv4/http_request/error.hpp"

namespace tazu_sigv4::http_request::error {

namespace {
// Indexed by the numeric value of the kind, so the order here must match the enumerators.
constexpr std::string_view kKindNames[] = {"InvalidHeaderName", "InvalidHeaderValue", "InvalidUri",
                                           "UnsupportedIdentityType"};
}

bool CanonicalRequestError::fmt_display(debug_render::Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidHeaderName:
      return f.write("invalid header name");
    case Kind::InvalidHeaderValue:
      return f.write("invalid header value");
    case Kind::InvalidUri:
      return f.write("the uri was invalid");
    case Kind::UnsupportedIdentityType:
      break;
  }
  return f.write("only TAZU credentials are supported for signing");
}

bool CanonicalRequestError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("CanonicalRequestError")
      .field("kind", debug_render::With{[&](debug_render::Formatter& g) {
               const std::string_view name = kKindNames[static_cast<int>(kind_)];
               // Without a source the bare name is written, with no empty structure around it.
               if (!source_) return g.write(name);
               return g.debug_struct(name).field("source", *source_).finish();
             }})
      .finish();
}

bool SigningError::fmt_display(debug_render::Formatter& f) const {
  // The presence of a source is what tells the two cases apart: with one, building the canonical
  // request failed; without one, the identity had no credentials.
  if (source_) return f.write("failed to create canonical request");
  return f.write("only 'TAZU credentials' are supported for signing");
}

bool SigningError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("SigningError")
      .field("kind", debug_render::With{[&](debug_render::Formatter& g) {
               if (!source_) return g.write("UnsupportedIdentityType");
               return g.debug_struct("FailedToCreateCanonicalRequest")
                   .field("source", *source_)
                   .finish();
             }})
      .finish();
}

}  // namespace tazu_sigv4::http_request::error
