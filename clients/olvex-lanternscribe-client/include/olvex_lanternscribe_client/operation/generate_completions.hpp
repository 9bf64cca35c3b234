#pragma once

// The error of the service's code-generation operation, which this client does not offer:
// the service facade's error can carry it. Its variant order differs from the listings'
// (ThrottlingError before InternalServerError).

#include "olvex_lanternscribe_client/types/error.hpp"
#include "tazu_client_frame/error.hpp"

namespace olvex_lanternscribe_client::operation::generate_completions {

class GenerateCompletionsError final
    : public tazu_client_frame::ErrorEnum<
          true, types::error::ValidationError, types::error::AccessDeniedError,
          types::error::ThrottlingError, types::error::InternalServerError> {
 public:
  using ErrorEnum::ErrorEnum;
  // Any other failure: the underlying error and the metadata received with it.
  static GenerateCompletionsError unhandled(
      tazu_vorlin_types::error::BoxError source,
      tazu_vorlin_types::error::metadata::ErrorMetadata meta) {
    return GenerateCompletionsError(
        tazu_client_frame::Unhandled{std::move(source), std::move(meta)});
  }
};

}  // namespace olvex_lanternscribe_client::operation::generate_completions
