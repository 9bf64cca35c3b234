#pragma once

// The error shapes of the streaming chat services, written once for both clients. Each
// template takes the client's tag, so `ErrorOf<A, ThrottlingNames, ..>` and
// `ErrorOf<B, ThrottlingNames, ..>` are different types with the same fields, values and
// renderings; each client names its own
// (`using ThrottlingError = ErrorOf<Tag, ThrottlingNames, ThrottlingExceptionReason>;`).
//
// A record displays as its name, ": " and its message; the name carries the service's own in
// brackets where that differs ("ConflictError [ConflictException]"). Reasons, response code
// and metadata show only in the debug form.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tazu_client_frame/error.hpp"
#include "tazu_client_frame/json10.hpp"
#include "tazu_client_frame/modeled_error.hpp"

namespace olvex_streaming_error_shapes {

// A reason enumeration of the client `Client`: `Values` names the known values (`Kind`, up
// to `Unknown`) with their wire texts (`kWire`) and debug names (`kNames`).
template <class Client, class Values>
class ReasonOf final : public Values,
                       public tazu_client_frame::json10::EnumValue<ReasonOf<Client, Values>> {
 public:
  using Kind = typename Values::Kind;
  ReasonOf(Kind kind) : ReasonOf::EnumValue(kind) {}  // NOLINT: every value converts
  Kind kind() const { return static_cast<Kind>(this->index()); }
};

struct AccessDeniedReasons {
  enum Kind : std::uint8_t {
    UnauthorizedCustomizationResourceAccess,
    UnauthorizedWorkspaceContextFeatureAccess,
    Unknown
  };
  static constexpr std::array<std::string_view, 2> kWire{
      "UNAUTHORIZED_CUSTOMIZATION_RESOURCE_ACCESS",
      "UNAUTHORIZED_WORKSPACE_CONTEXT_FEATURE_ACCESS"};
  static constexpr std::array<std::string_view, 2> kNames{
      "UnauthorizedCustomizationResourceAccess", "UnauthorizedWorkspaceContextFeatureAccess"};
};
struct ConflictReasons {
  enum Kind : std::uint8_t {
    CustomerKmsKeyDisabled,
    CustomerKmsKeyInvalidKeyPolicy,
    MismatchedKmsKey,
    Unknown
  };
  static constexpr std::array<std::string_view, 3> kWire{
      "CUSTOMER_KMS_KEY_DISABLED", "CUSTOMER_KMS_KEY_INVALID_KEY_POLICY", "MISMATCHED_KMS_KEY"};
  static constexpr std::array<std::string_view, 3> kNames{
      "CustomerKmsKeyDisabled", "CustomerKmsKeyInvalidKeyPolicy", "MismatchedKmsKey"};
};
struct InternalServerReasons {
  enum Kind : std::uint8_t { ModelTemporarilyUnavailable, Unknown };
  static constexpr std::array<std::string_view, 1> kWire{"MODEL_TEMPORARILY_UNAVAILABLE"};
  static constexpr std::array<std::string_view, 1> kNames{"ModelTemporarilyUnavailable"};
};
struct ServiceQuotaExceededReasons {
  enum Kind : std::uint8_t { ConversationLimitExceeded, MonthlyRequestCount, Unknown };
  static constexpr std::array<std::string_view, 2> kWire{"CONVERSATION_LIMIT_EXCEEDED",
                                                         "MONTHLY_REQUEST_COUNT"};
  static constexpr std::array<std::string_view, 2> kNames{"ConversationLimitExceeded",
                                                          "MonthlyRequestCount"};
};
struct ThrottlingReasons {
  enum Kind : std::uint8_t {
    DailyRequestCount,
    InsufficientModelCapacity,
    MonthlyRequestCount,
    Unknown
  };
  static constexpr std::array<std::string_view, 3> kWire{
      "DAILY_REQUEST_COUNT", "INSUFFICIENT_MODEL_CAPACITY", "MONTHLY_REQUEST_COUNT"};
  static constexpr std::array<std::string_view, 3> kNames{
      "DailyRequestCount", "InsufficientModelCapacity", "MonthlyRequestCount"};
};
struct ValidationReasons {
  enum Kind : std::uint8_t {
    ContentLengthExceedsThreshold,
    InvalidConversationId,
    InvalidKmsGrant,
    Unknown
  };
  static constexpr std::array<std::string_view, 3> kWire{
      "CONTENT_LENGTH_EXCEEDS_THRESHOLD", "INVALID_CONVERSATION_ID", "INVALID_KMS_GRANT"};
  static constexpr std::array<std::string_view, 3> kNames{
      "ContentLengthExceedsThreshold", "InvalidConversationId", "InvalidKmsGrant"};
};

// The names of a record (`kName`, `kDisplayName` and the record's options); `Client` keeps
// two clients' records apart.
template <class Client, class Names>
struct TraitsOf : Names {};

struct AccessDeniedNames {
  static constexpr std::string_view kName = "AccessDeniedError";
  static constexpr std::string_view kDisplayName = kName;
};
struct ConflictNames {
  static constexpr std::string_view kName = "ConflictError";
  static constexpr std::string_view kDisplayName = "ConflictError [ConflictException]";
};
struct DryRunOperationNames {
  static constexpr std::string_view kName = "DryRunOperationError";
  static constexpr std::string_view kDisplayName =
      "DryRunOperationError [DryRunOperationException]";
  static constexpr bool kOptionalMessage = true;
  static constexpr bool kResponseCode = true;
};
struct InternalServerNames {
  static constexpr std::string_view kName = "InternalServerError";
  static constexpr std::string_view kDisplayName = kName;
};
struct ResourceNotFoundNames {
  static constexpr std::string_view kName = "ResourceNotFoundError";
  static constexpr std::string_view kDisplayName =
      "ResourceNotFoundError [ResourceNotFoundException]";
};
struct ServiceQuotaExceededNames {
  static constexpr std::string_view kName = "ServiceQuotaExceededError";
  static constexpr std::string_view kDisplayName = kName;
};
struct ServiceUnavailableNames {
  static constexpr std::string_view kName = "ServiceUnavailableError";
  static constexpr std::string_view kDisplayName =
      "ServiceUnavailableError [ServiceUnavailableException]";
};
struct ThrottlingNames {
  static constexpr std::string_view kName = "ThrottlingError";
  static constexpr std::string_view kDisplayName = kName;
};
struct ValidationNames {
  static constexpr std::string_view kName = "ValidationError";
  static constexpr std::string_view kDisplayName = kName;
};

// The record `Names` of the client `Client`, with its reason enumeration when it has one.
template <class Client, class Names, class Reason = tazu_client_frame::NoReason>
using ErrorOf = tazu_client_frame::ModeledError<TraitsOf<Client, Names>, Reason>;

// One message of the response stream as received, kept as the raw response of a stream
// error: its headers in order and its payload.
template <class Client>
struct RawMessageOf {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string payload;
  friend bool debug_fmt(debug_render::Formatter& f, const RawMessageOf& m) {
    return f.debug_struct("RawMessage")
        .field("headers", m.headers)
        .field("payload", m.payload)
        .finish();
  }
};

// The error of one message of the response stream.
template <class Client>
class ChatResponseStreamErrorOf final
    : public tazu_client_frame::ErrorEnum<
          true, ErrorOf<Client, InternalServerNames, ReasonOf<Client, InternalServerReasons>>> {
 public:
  using ChatResponseStreamErrorOf::ErrorEnum::ErrorEnum;
  // Any other failure: the underlying error and the metadata received with it.
  static ChatResponseStreamErrorOf unhandled(
      tazu_vorlin_types::error::BoxError source,
      tazu_vorlin_types::error::metadata::ErrorMetadata meta) {
    return ChatResponseStreamErrorOf(
        tazu_client_frame::Unhandled{std::move(source), std::move(meta)});
  }
};

}  // namespace olvex_streaming_error_shapes
