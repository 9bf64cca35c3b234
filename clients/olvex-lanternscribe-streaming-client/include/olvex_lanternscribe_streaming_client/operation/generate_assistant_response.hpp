#pragma once

// The error of the GenerateAssistantResponse operation: one of the service's modelled errors,
// or an unhandled error (displayed "unhandled error", with " (<code>)" when its metadata has
// a code; its source is the underlying error itself).

#include "olvex_lanternscribe_streaming_client/types/error.hpp"

namespace olvex_lanternscribe_streaming_client::operation::generate_assistant_response {

class GenerateAssistantResponseError final
    : public tazu_client_frame::ErrorEnum<
          true, types::error::ServiceQuotaExceededError, types::error::ServiceUnavailableError,
          types::error::ThrottlingError, types::error::ValidationError,
          types::error::AccessDeniedError, types::error::InternalServerError> {
 public:
  using ErrorEnum::ErrorEnum;
  static GenerateAssistantResponseError unhandled(
      tazu_vorlin_types::error::BoxError source,
      tazu_vorlin_types::error::metadata::ErrorMetadata meta);
};

}  // namespace olvex_lanternscribe_streaming_client::operation::generate_assistant_response
