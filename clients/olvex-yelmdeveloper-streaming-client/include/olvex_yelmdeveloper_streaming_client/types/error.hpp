#pragma once

// The modelled errors of the Yelm developer streaming chat service, their reason enumerations
// (unknown texts kept), and the error of its response stream: this client's own types of the
// shared streaming error shapes.

#include "olvex_streaming_error_shapes/errors.hpp"

namespace olvex_yelmdeveloper_streaming_client::types {

// Keeps this client's types apart from the other streaming client's.
struct Client;
namespace shapes = olvex_streaming_error_shapes;

using AccessDeniedExceptionReason = shapes::ReasonOf<Client, shapes::AccessDeniedReasons>;
using ConflictExceptionReason = shapes::ReasonOf<Client, shapes::ConflictReasons>;
using InternalServerExceptionReason = shapes::ReasonOf<Client, shapes::InternalServerReasons>;
using ServiceQuotaExceededExceptionReason =
    shapes::ReasonOf<Client, shapes::ServiceQuotaExceededReasons>;
using ThrottlingExceptionReason = shapes::ReasonOf<Client, shapes::ThrottlingReasons>;
using ValidationExceptionReason = shapes::ReasonOf<Client, shapes::ValidationReasons>;

}  // namespace olvex_yelmdeveloper_streaming_client::types

namespace olvex_yelmdeveloper_streaming_client::types::error {

using AccessDeniedError =
    shapes::ErrorOf<Client, shapes::AccessDeniedNames, AccessDeniedExceptionReason>;
using ConflictError = shapes::ErrorOf<Client, shapes::ConflictNames, ConflictExceptionReason>;
using DryRunOperationError = shapes::ErrorOf<Client, shapes::DryRunOperationNames>;
using InternalServerError =
    shapes::ErrorOf<Client, shapes::InternalServerNames, InternalServerExceptionReason>;
using ResourceNotFoundError = shapes::ErrorOf<Client, shapes::ResourceNotFoundNames>;
using ServiceQuotaExceededError =
    shapes::ErrorOf<Client, shapes::ServiceQuotaExceededNames, ServiceQuotaExceededExceptionReason>;
using ThrottlingError = shapes::ErrorOf<Client, shapes::ThrottlingNames, ThrottlingExceptionReason>;
using ValidationError = shapes::ErrorOf<Client, shapes::ValidationNames, ValidationExceptionReason>;
using RawMessage = shapes::RawMessageOf<Client>;
using ChatResponseStreamError = shapes::ChatResponseStreamErrorOf<Client>;

}  // namespace olvex_yelmdeveloper_streaming_client::types::error
