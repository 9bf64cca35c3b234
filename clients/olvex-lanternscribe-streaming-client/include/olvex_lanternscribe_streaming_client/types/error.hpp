#pragma once

// The modelled errors of the LanternScribe streaming assistant-response service, their reason
// enumerations (unknown texts kept), and the error of its response stream: this client's own types
// of the shared streaming error shapes.

#include "olvex_streaming_error_shapes/errors.hpp"

namespace olvex_lanternscribe_streaming_client::types {

// Keeps this client's types apart from the other streaming client's.
struct Client;
namespace shapes = olvex_streaming_error_shapes;

using AccessDeniedExceptionReason = shapes::ReasonOf<Client, shapes::AccessDeniedReasons>;
using InternalServerExceptionReason = shapes::ReasonOf<Client, shapes::InternalServerReasons>;
using ServiceQuotaExceededExceptionReason =
    shapes::ReasonOf<Client, shapes::ServiceQuotaExceededReasons>;
using ThrottlingExceptionReason = shapes::ReasonOf<Client, shapes::ThrottlingReasons>;
using ValidationExceptionReason = shapes::ReasonOf<Client, shapes::ValidationReasons>;

}  // namespace olvex_lanternscribe_streaming_client::types

namespace olvex_lanternscribe_streaming_client::types::error {

using AccessDeniedError =
    shapes::ErrorOf<Client, shapes::AccessDeniedNames, AccessDeniedExceptionReason>;
using InternalServerError =
    shapes::ErrorOf<Client, shapes::InternalServerNames, InternalServerExceptionReason>;
using ServiceQuotaExceededError =
    shapes::ErrorOf<Client, shapes::ServiceQuotaExceededNames, ServiceQuotaExceededExceptionReason>;
using ServiceUnavailableError = shapes::ErrorOf<Client, shapes::ServiceUnavailableNames>;
using ThrottlingError = shapes::ErrorOf<Client, shapes::ThrottlingNames, ThrottlingExceptionReason>;
using ValidationError = shapes::ErrorOf<Client, shapes::ValidationNames, ValidationExceptionReason>;
using RawMessage = shapes::RawMessageOf<Client>;
using ChatResponseStreamError = shapes::ChatResponseStreamErrorOf<Client>;

}  // namespace olvex_lanternscribe_streaming_client::types::error
