#pragma once

// The error shapes of the streaming chat services, written once for both clients. Each
// template takes the client's tag, so `ThrottlingErrorOf<A>` and `ThrottlingErrorOf<B>` are
// different types with the same fields, values and renderings; each client names its own
// (`using ThrottlingError = ThrottlingErrorOf<Tag>;`).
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

template <class Client>
class AccessDeniedExceptionReasonOf final : public tazu_client_frame::json10::EnumValue<AccessDeniedExceptionReasonOf<Client>> {
 public:
  enum Kind : std::uint8_t { UnauthorizedCustomizationResourceAccess, UnauthorizedWorkspaceContextFeatureAccess, Unknown };
  static constexpr std::array<std::string_view, 2> kWire{"UNAUTHORIZED_CUSTOMIZATION_RESOURCE_ACCESS",
                                                         "UNAUTHORIZED_WORKSPACE_CONTEXT_FEATURE_ACCESS"};
  static constexpr std::array<std::string_view, 2> kNames{"UnauthorizedCustomizationResourceAccess",
                                                          "UnauthorizedWorkspaceContextFeatureAccess"};
  AccessDeniedExceptionReasonOf(Kind kind) : AccessDeniedExceptionReasonOf::EnumValue(kind) {}  // NOLINT: every value converts
  Kind kind() const { return static_cast<Kind>(this->index()); }
};

template <class Client>
class ConflictExceptionReasonOf final : public tazu_client_frame::json10::EnumValue<ConflictExceptionReasonOf<Client>> {
 public:
  enum Kind : std::uint8_t { CustomerKmsKeyDisabled, CustomerKmsKeyInvalidKeyPolicy, MismatchedKmsKey, Unknown };
  static constexpr std::array<std::string_view, 3> kWire{"CUSTOMER_KMS_KEY_DISABLED", "CUSTOMER_KMS_KEY_INVALID_KEY_POLICY",
                                                         "MISMATCHED_KMS_KEY"};
  static constexpr std::array<std::string_view, 3> kNames{"CustomerKmsKeyDisabled", "CustomerKmsKeyInvalidKeyPolicy", "MismatchedKmsKey"};
  ConflictExceptionReasonOf(Kind kind) : ConflictExceptionReasonOf::EnumValue(kind) {}  // NOLINT: every value converts
  Kind kind() const { return static_cast<Kind>(this->index()); }
};

template <class Client>
class InternalServerExceptionReasonOf final : public tazu_client_frame::json10::EnumValue<InternalServerExceptionReasonOf<Client>> {
 public:
  enum Kind : std::uint8_t { ModelTemporarilyUnavailable, Unknown };
  static constexpr std::array<std::string_view, 1> kWire{"MODEL_TEMPORARILY_UNAVAILABLE"};
  static constexpr std::array<std::string_view, 1> kNames{"ModelTemporarilyUnavailable"};
  InternalServerExceptionReasonOf(Kind kind) : InternalServerExceptionReasonOf::EnumValue(kind) {}  // NOLINT: every value converts
  Kind kind() const { return static_cast<Kind>(this->index()); }
};

template <class Client>
class ServiceQuotaExceededExceptionReasonOf final
    : public tazu_client_frame::json10::EnumValue<ServiceQuotaExceededExceptionReasonOf<Client>> {
 public:
  enum Kind : std::uint8_t { ConversationLimitExceeded, MonthlyRequestCount, Unknown };
  static constexpr std::array<std::string_view, 2> kWire{"CONVERSATION_LIMIT_EXCEEDED", "MONTHLY_REQUEST_COUNT"};
  static constexpr std::array<std::string_view, 2> kNames{"ConversationLimitExceeded", "MonthlyRequestCount"};
  ServiceQuotaExceededExceptionReasonOf(Kind kind) : ServiceQuotaExceededExceptionReasonOf::EnumValue(kind) {}  // NOLINT
  Kind kind() const { return static_cast<Kind>(this->index()); }
};

template <class Client>
class ThrottlingExceptionReasonOf final : public tazu_client_frame::json10::EnumValue<ThrottlingExceptionReasonOf<Client>> {
 public:
  enum Kind : std::uint8_t { DailyRequestCount, InsufficientModelCapacity, MonthlyRequestCount, Unknown };
  static constexpr std::array<std::string_view, 3> kWire{"DAILY_REQUEST_COUNT", "INSUFFICIENT_MODEL_CAPACITY", "MONTHLY_REQUEST_COUNT"};
  static constexpr std::array<std::string_view, 3> kNames{"DailyRequestCount", "InsufficientModelCapacity", "MonthlyRequestCount"};
  ThrottlingExceptionReasonOf(Kind kind) : ThrottlingExceptionReasonOf::EnumValue(kind) {}  // NOLINT: every value converts
  Kind kind() const { return static_cast<Kind>(this->index()); }
};

template <class Client>
class ValidationExceptionReasonOf final : public tazu_client_frame::json10::EnumValue<ValidationExceptionReasonOf<Client>> {
 public:
  enum Kind : std::uint8_t { ContentLengthExceedsThreshold, InvalidConversationId, InvalidKmsGrant, Unknown };
  static constexpr std::array<std::string_view, 3> kWire{"CONTENT_LENGTH_EXCEEDS_THRESHOLD", "INVALID_CONVERSATION_ID",
                                                         "INVALID_KMS_GRANT"};
  static constexpr std::array<std::string_view, 3> kNames{"ContentLengthExceedsThreshold", "InvalidConversationId",
                                                          "InvalidKmsGrant"};
  ValidationExceptionReasonOf(Kind kind) : ValidationExceptionReasonOf::EnumValue(kind) {}  // NOLINT: every value converts
  Kind kind() const { return static_cast<Kind>(this->index()); }
};

// The names of each record; the client tag keeps two clients' records apart.
template <class Client>
struct AccessDeniedTraits {
  static constexpr std::string_view kName = "AccessDeniedError";
  static constexpr std::string_view kDisplayName = "AccessDeniedError";
};
template <class Client>
struct ConflictTraits {
  static constexpr std::string_view kName = "ConflictError";
  static constexpr std::string_view kDisplayName = "ConflictError [ConflictException]";
};
template <class Client>
struct DryRunOperationTraits {
  static constexpr std::string_view kName = "DryRunOperationError";
  static constexpr std::string_view kDisplayName = "DryRunOperationError [DryRunOperationException]";
  static constexpr bool kOptionalMessage = true;
  static constexpr bool kResponseCode = true;
};
template <class Client>
struct InternalServerTraits {
  static constexpr std::string_view kName = "InternalServerError";
  static constexpr std::string_view kDisplayName = "InternalServerError";
};
template <class Client>
struct ResourceNotFoundTraits {
  static constexpr std::string_view kName = "ResourceNotFoundError";
  static constexpr std::string_view kDisplayName = "ResourceNotFoundError [ResourceNotFoundException]";
};
template <class Client>
struct ServiceQuotaExceededTraits {
  static constexpr std::string_view kName = "ServiceQuotaExceededError";
  static constexpr std::string_view kDisplayName = "ServiceQuotaExceededError";
};
template <class Client>
struct ServiceUnavailableTraits {
  static constexpr std::string_view kName = "ServiceUnavailableError";
  static constexpr std::string_view kDisplayName = "ServiceUnavailableError [ServiceUnavailableException]";
};
template <class Client>
struct ThrottlingTraits {
  static constexpr std::string_view kName = "ThrottlingError";
  static constexpr std::string_view kDisplayName = "ThrottlingError";
};
template <class Client>
struct ValidationTraits {
  static constexpr std::string_view kName = "ValidationError";
  static constexpr std::string_view kDisplayName = "ValidationError";
};

template <class Client>
using AccessDeniedErrorOf = tazu_client_frame::ModeledError<AccessDeniedTraits<Client>, AccessDeniedExceptionReasonOf<Client>>;
template <class Client>
using ConflictErrorOf = tazu_client_frame::ModeledError<ConflictTraits<Client>, ConflictExceptionReasonOf<Client>>;
template <class Client>
using DryRunOperationErrorOf = tazu_client_frame::ModeledError<DryRunOperationTraits<Client>>;
template <class Client>
using InternalServerErrorOf = tazu_client_frame::ModeledError<InternalServerTraits<Client>, InternalServerExceptionReasonOf<Client>>;
template <class Client>
using ResourceNotFoundErrorOf = tazu_client_frame::ModeledError<ResourceNotFoundTraits<Client>>;
template <class Client>
using ServiceQuotaExceededErrorOf =
    tazu_client_frame::ModeledError<ServiceQuotaExceededTraits<Client>, ServiceQuotaExceededExceptionReasonOf<Client>>;
template <class Client>
using ServiceUnavailableErrorOf = tazu_client_frame::ModeledError<ServiceUnavailableTraits<Client>>;
template <class Client>
using ThrottlingErrorOf = tazu_client_frame::ModeledError<ThrottlingTraits<Client>, ThrottlingExceptionReasonOf<Client>>;
template <class Client>
using ValidationErrorOf = tazu_client_frame::ModeledError<ValidationTraits<Client>, ValidationExceptionReasonOf<Client>>;

// One message of the response stream as received, kept as the raw response of a stream
// error: its headers in order and its payload.
template <class Client>
struct RawMessageOf {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string payload;
  friend bool debug_fmt(debug_render::Formatter& f, const RawMessageOf& m) {
    return f.debug_struct("RawMessage").field("headers", m.headers).field("payload", m.payload).finish();
  }
};

// The error of one message of the response stream.
template <class Client>
class ChatResponseStreamErrorOf final : public tazu_client_frame::ErrorEnum<true, InternalServerErrorOf<Client>> {
 public:
  using ChatResponseStreamErrorOf::ErrorEnum::ErrorEnum;
  // Any other failure: the underlying error and the metadata received with it.
  static ChatResponseStreamErrorOf unhandled(tazu_vorlin_types::error::BoxError source,
                                             tazu_vorlin_types::error::metadata::ErrorMetadata meta) {
    return ChatResponseStreamErrorOf(tazu_client_frame::Unhandled{std::move(source), std::move(meta)});
  }
};

}  // namespace olvex_streaming_error_shapes
