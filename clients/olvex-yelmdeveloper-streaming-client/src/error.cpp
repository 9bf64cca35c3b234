#include "olvex_yelmdeveloper_streaming_client/operation/send_message.hpp"

namespace olvex_yelmdeveloper_streaming_client {

operation::send_message::SendMessageError operation::send_message::SendMessageError::unhandled(
    tazu_vorlin_types::error::BoxError source,
    tazu_vorlin_types::error::metadata::ErrorMetadata meta) {
  return SendMessageError(tazu_client_frame::Unhandled{std::move(source), std::move(meta)});
}

}  // namespace olvex_yelmdeveloper_streaming_client
