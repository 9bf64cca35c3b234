#include "olvex_lanternscribe_streaming_client/operation/generate_assistant_response.hpp"

namespace olvex_lanternscribe_streaming_client {

operation::generate_assistant_response::GenerateAssistantResponseError
operation::generate_assistant_response::GenerateAssistantResponseError::unhandled(
    tazu_vorlin_types::error::BoxError source,
    tazu_vorlin_types::error::metadata::ErrorMetadata meta) {
  return GenerateAssistantResponseError(
      tazu_client_frame::Unhandled{std::move(source), std::move(meta)});
}

}  // namespace olvex_lanternscribe_streaming_client
