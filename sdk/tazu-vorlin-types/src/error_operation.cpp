/*
 * Renders serialization, build and number conversion errors and exposes their causes. Each class
 * keeps its case in the variant kind_, and display, debug and source() all branch on it. Display
 * describes one level only and leaves the cause to source(), which write_err follows to print the
 * whole chain. Debug nests the kind as a structured record and so shows details that some display
 * texts omit. A new alternative makes the std::visit visitors fail to compile until they handle
 * it, but the get_if branches give no such warning.
 */
#include <charconv>
#include <cmath>

#include "tazu_vorlin_types/error/operation.hpp"
#include "tazu_vorlin_types/error/try_from_number.hpp"

namespace tazu_vorlin_types::error::operation {

// Writes are joined with &&, so the first refused write skips the rest and its false reaches the
// caller.
bool SerializationError::fmt_display(debug_render::Formatter& f) const {
  if (const auto* unknown = std::get_if<CannotSerializeUnknownVariant>(&kind_)) {
    return f.write("Cannot serialize `") && f.write(unknown->union_name) &&
           f.write(
               "::Unknown`. Unknown union variants cannot be serialized. This can occur when "
               "round-tripping a response from the server that was not recognized by the SDK. "
               "Consider upgrading to the latest version of the SDK.");
  }
  // A timestamp failure is reported without its reason, which a chain printer gets from source().
  return f.write("failed to serialize timestamp");
}

bool SerializationError::fmt_debug(debug_render::Formatter& f) const {
  // With hands the nested formatter to the lambda, so the kind is rendered in place as the field's
  // value without building a string first.
  return f.debug_struct("SerializationError")
      .field("kind", debug_render::With{[this](debug_render::Formatter& inner) {
               if (const auto* unknown = std::get_if<CannotSerializeUnknownVariant>(&kind_)) {
                 return inner.debug_struct("CannotSerializeUnknownVariant")
                     .field("union", unknown->union_name)
                     .finish();
               }
               // Reached only when the check above did not match; std::get throws if kind_ holds
               // anything but DateTimeFormatError, so a further alternative needs its own branch
               // before this one.
               return inner.debug_struct("DateTimeFormatError")
                   .field("cause", std::get<DateTimeFormatError>(kind_).cause)
                   .finish();
             }})
      .finish();
}

// The pointer is borrowed from the cause held in kind_, so it must not be used after this error is
// gone. An unknown variant has no cause and gives null.
const ErrorObject* SerializationError::source() const {
  if (const auto* dt = std::get_if<DateTimeFormatError>(&kind_)) return dt->cause.get();
  return nullptr;
}

// The field cases put all they know into the text, as in "f was missing: d". The other two give a
// fixed sentence, because their detail belongs to the wrapped error that source() returns.
bool BuildError::fmt_display(debug_render::Formatter& f) const {
  struct Visitor {
    debug_render::Formatter& f;
    bool operator()(const InvalidField& k) const {
      return f.write("invalid field in input: ") && f.write(k.field) && f.write(" (details: ") &&
             f.write(k.details) && f.write(")");
    }
    bool operator()(const MissingField& k) const {
      return f.write(k.field) && f.write(" was missing: ") && f.write(k.details);
    }
    bool operator()(const Serialization&) const { return f.write("failed to serialize input"); }
    bool operator()(const Other&) const { return f.write("error during request construction"); }
  };
  return std::visit(Visitor{f}, kind_);
}

// Mirrors the display visitor, but shows the wrapped errors themselves, so a nested failure
// appears as BuildError { kind: SerializationError(SerializationError { ... }) }.
bool BuildError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("BuildError")
      .field("kind", debug_render::With{[this](debug_render::Formatter& inner) {
               struct Visitor {
                 debug_render::Formatter& f;
                 bool operator()(const InvalidField& k) const {
                   return f.debug_struct("InvalidField")
                       .field("field", k.field)
                       .field("details", k.details)
                       .finish();
                 }
                 bool operator()(const MissingField& k) const {
                   return f.debug_struct("MissingField")
                       .field("field", k.field)
                       .field("details", k.details)
                       .finish();
                 }
                 bool operator()(const Serialization& k) const {
                   // The cast makes the formatter treat the error as an ErrorObject, so that its
                   // virtual debug rendering is used.
                   return f.debug_tuple("SerializationError")
                       .field(static_cast<const ErrorObject&>(k.error))
                       .finish();
                 }
                 bool operator()(const Other& k) const {
                   return f.debug_tuple("Other").field(k.source).finish();
                 }
               };
               return std::visit(Visitor{inner}, kind_);
             }})
      .finish();
}

const ErrorObject* BuildError::source() const {
  // Serialization stores its error by value, so its address lies inside this object and becomes
  // invalid when this error is destroyed or given another kind.
  if (const auto* s = std::get_if<Serialization>(&kind_)) return &s->error;
  // Other holds its cause through a pointer, so this yields the pointee and not the holder.
  if (const auto* o = std::get_if<Other>(&kind_)) return o->source.get();
  return nullptr;
}

}  // namespace tazu_vorlin_types::error::operation

namespace tazu_vorlin_types::error {

namespace {

// Shortest text that reads back to the same value, never with an exponent.
std::string plain_float(double v) {
  // NaN and the infinities are handled first so that their spelling is fixed here and does not
  // depend on to_chars.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest magnitudes need over 320 characters of mostly zeros. 400 leaves room for both, plus a
  // sign.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "?";
  return std::string(buf, end);
}

}  // namespace

// The texts glue a type suffix to the number, so the pieces after a value start without a space:
// 0.1 gives "0.1f64" and -5 as a signed source gives "-5i64". The last two cases name no source
// type and start their tail with a space.
bool TryFromNumberError::fmt_display(debug_render::Formatter& f) const {
  struct Visitor {
    debug_render::Formatter& f;
    // Ignores the wrapped error, which remains available through source().
    bool operator()(const OutsideIntegerRange&) const { return f.write("integer too large"); }
    bool operator()(const U64ToFloatLossyConversion& k) const {
      return f.write("cannot convert ") && f.write(std::to_string(k.value)) &&
             f.write("u64 into a floating point type without precision loss");
    }
    bool operator()(const I64ToFloatLossyConversion& k) const {
      return f.write("cannot convert ") && f.write(std::to_string(k.value)) &&
             f.write("i64 into a floating point type without precision loss");
    }
    bool operator()(const F64ToF32LossyConversion& k) const {
      // plain_float keeps large values free of exponents, so 1e20 is written as
      // 100000000000000000000 before the suffix.
      return f.write("will not attempt to convert ") && f.write(plain_float(k.value)) &&
             f.write("f64 into a f32");
    }
    bool operator()(const FloatToIntegerLossyConversion& k) const {
      return f.write("cannot convert floating point number ") && f.write(plain_float(k.value)) &&
             f.write(" into an integer");
    }
    bool operator()(const NegativeToUnsignedLossyConversion& k) const {
      return f.write("cannot convert negative integer ") && f.write(std::to_string(k.value)) &&
             f.write(" into an unsigned integer type");
    }
  };
  return std::visit(Visitor{f}, kind_);
}

// Each kind prints as a tuple named after its alternative around the offending value, for example
// NegativeToUnsignedLossyConversion(-5). The values go to the formatter as numbers and do not pass
// through plain_float, so a float may be laid out differently here than in the display text.
bool TryFromNumberError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("TryFromNumberError")
      .field(
          "kind", debug_render::With{[this](debug_render::Formatter& inner) {
            struct Visitor {
              debug_render::Formatter& f;
              bool operator()(const OutsideIntegerRange& k) const {
                // Only this kind wraps another error; the cast again selects the ErrorObject
                // rendering.
                return f.debug_tuple("OutsideIntegerRange")
                    .field(static_cast<const ErrorObject&>(k.error))
                    .finish();
              }
              bool operator()(const U64ToFloatLossyConversion& k) const {
                return f.debug_tuple("U64ToFloatLossyConversion").field(k.value).finish();
              }
              bool operator()(const I64ToFloatLossyConversion& k) const {
                return f.debug_tuple("I64ToFloatLossyConversion").field(k.value).finish();
              }
              bool operator()(const F64ToF32LossyConversion& k) const {
                return f.debug_tuple("F64ToF32LossyConversion").field(k.value).finish();
              }
              bool operator()(const FloatToIntegerLossyConversion& k) const {
                return f.debug_tuple("FloatToIntegerLossyConversion").field(k.value).finish();
              }
              bool operator()(const NegativeToUnsignedLossyConversion& k) const {
                return f.debug_tuple("NegativeToUnsignedLossyConversion").field(k.value).finish();
              }
            };
            return std::visit(Visitor{inner}, kind_);
          }})
      .finish();
}

const ErrorObject* TryFromNumberError::source() const {
  // The lossy conversions are root errors that carry just a value, so only the range error has a
  // cause, and it lives inside this object.
  if (const auto* k = std::get_if<OutsideIntegerRange>(&kind_)) return &k->error;
  return nullptr;
}

}  // namespace tazu_vorlin_types::error
