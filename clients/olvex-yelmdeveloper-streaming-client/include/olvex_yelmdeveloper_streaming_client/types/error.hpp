#pragma once

// The modelled errors of the Yelm developer streaming chat service, their reason enumerations
// (unknown texts kept), and the error of its response stream: this client's own types of the
// shared streaming error shapes.

#include "olvex_streaming_error_shapes/errors.hpp"

namespace olvex_yelmdeveloper_streaming_client::types {

// Keeps this client's types apart from the other streaming client's.
struct Client;

using AccessDeniedExceptionReason = olvex_streaming_error_shapes::AccessDeniedExceptionReasonOf<Client>;
using ConflictExceptionReason = olvex_streaming_error_shapes::ConflictExceptionReasonOf<Client>;
using InternalServerExceptionReason = olvex_streaming_error_shapes::InternalServerExceptionReasonOf<Client>;
using ServiceQuotaExceededExceptionReason = olvex_streaming_error_shapes::ServiceQuotaExceededExceptionReasonOf<Client>;
using ThrottlingExceptionReason = olvex_streaming_error_shapes::ThrottlingExceptionReasonOf<Client>;
using ValidationExceptionReason = olvex_streaming_error_shapes::ValidationExceptionReasonOf<Client>;

}  // namespace olvex_yelmdeveloper_streaming_client::types

namespace olvex_yelmdeveloper_streaming_client::types::error {

using AccessDeniedError = olvex_streaming_error_shapes::AccessDeniedErrorOf<Client>;
using ConflictError = olvex_streaming_error_shapes::ConflictErrorOf<Client>;
using DryRunOperationError = olvex_streaming_error_shapes::DryRunOperationErrorOf<Client>;
using InternalServerError = olvex_streaming_error_shapes::InternalServerErrorOf<Client>;
using ResourceNotFoundError = olvex_streaming_error_shapes::ResourceNotFoundErrorOf<Client>;
using ServiceQuotaExceededError = olvex_streaming_error_shapes::ServiceQuotaExceededErrorOf<Client>;
using ThrottlingError = olvex_streaming_error_shapes::ThrottlingErrorOf<Client>;
using ValidationError = olvex_streaming_error_shapes::ValidationErrorOf<Client>;
using RawMessage = olvex_streaming_error_shapes::RawMessageOf<Client>;
using ChatResponseStreamError = olvex_streaming_error_shapes::ChatResponseStreamErrorOf<Client>;

}  // namespace olvex_yelmdeveloper_streaming_client::types::error
