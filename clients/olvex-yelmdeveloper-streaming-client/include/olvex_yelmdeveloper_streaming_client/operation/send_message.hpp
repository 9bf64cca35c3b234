#pragma once

// The error of the SendMessage operation: one of the service's modelled errors, or an
// unhandled error (displayed "unhandled error", with " (<code>)" when its metadata has a
// code; its source is the underlying error itself).

#include "olvex_yelmdeveloper_streaming_client/types/error.hpp"

namespace olvex_yelmdeveloper_streaming_client::operation::send_message {

class SendMessageError final
    : public tazu_client_frame::ErrorEnum<
          true, types::error::ServiceQuotaExceededError, types::error::ThrottlingError,
          types::error::DryRunOperationError, types::error::ValidationError,
          types::error::AccessDeniedError, types::error::ConflictError,
          types::error::InternalServerError, types::error::ResourceNotFoundError> {
 public:
  using ErrorEnum::ErrorEnum;
  static SendMessageError unhandled(tazu_vorlin_types::error::BoxError source,
                                    tazu_vorlin_types::error::metadata::ErrorMetadata meta);
};

}  // namespace olvex_yelmdeveloper_streaming_client::operation::send_message
