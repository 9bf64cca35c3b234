#pragma once

// A modelled service error record for clients that hold such errors without reading them
// from answers (the streaming clients): a message, an optional reason, for some an optional
// response code, and the error metadata as received.
//
//   struct ThrottlingTraits {
//     static constexpr std::string_view kName = "ThrottlingError";
//     static constexpr std::string_view kDisplayName = "ThrottlingError";
//   };
//   using ThrottlingError = ModeledError<ThrottlingTraits, ThrottlingExceptionReason>;
//
// Display: the display name, then ": " and the message (also when empty). A traits type
// with `kOptionalMessage` makes the message optional (nothing after the name when it is
// absent); with `kResponseCode` the record carries a response code. Reason, response code
// and metadata show only in the debug form. Distinct traits make distinct types, so two
// clients' records of one name never mix.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"
#include "tazu_vorlin_types/error/metadata.hpp"

namespace tazu_client_frame {

// The reason of a record that has none.
struct NoReason {};

template <class Traits, class Reason = NoReason>
class ModeledError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  static constexpr std::string_view kName = Traits::kName;
  static constexpr bool kHasReason = !std::is_same_v<Reason, NoReason>;
  static constexpr bool kOptionalMessage = requires { Traits::kOptionalMessage; };
  static constexpr bool kHasResponseCode = requires { Traits::kResponseCode; };

  struct Parts {
    std::optional<std::string> message;  // required unless the traits make it optional
    std::optional<Reason> reason;
    std::optional<std::int32_t> response_code;
    tazu_vorlin_types::error::metadata::ErrorMetadata meta;
  };
  // A required message that is absent is taken as the empty text; a reason or response code
  // the record does not have is dropped.
  explicit ModeledError(Parts parts) : parts_(std::move(parts)) {
    if (!kOptionalMessage && !parts_.message) parts_.message.emplace();
    if (!kHasReason) parts_.reason.reset();
    if (!kHasResponseCode) parts_.response_code.reset();
  }

  const std::optional<std::string>& message() const { return parts_.message; }
  const std::optional<Reason>& reason() const { return parts_.reason; }
  const std::optional<std::int32_t>& response_code() const { return parts_.response_code; }
  const tazu_vorlin_types::error::metadata::ErrorMetadata& meta() const { return parts_.meta; }

  bool fmt_display(debug_render::Formatter& f) const override {
    if (!f.write(Traits::kDisplayName)) return false;
    return !parts_.message || (f.write(": ") && f.write(*parts_.message));
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    auto record = f.debug_struct(kName);
    if constexpr (kOptionalMessage) {
      record.field("message", parts_.message);
    } else {
      record.field("message", *parts_.message);
    }
    if constexpr (kHasReason) record.field("reason", parts_.reason);
    if constexpr (kHasResponseCode) record.field("response_code", parts_.response_code);
    return record
        .field("meta", static_cast<const tazu_vorlin_types::error::ErrorObject&>(parts_.meta))
        .finish();
  }

 private:
  Parts parts_;
};

}  // namespace tazu_client_frame
