#include "tazu_vorlin_runtime_api/client/result.hpp"

namespace tazu_vorlin_runtime_api::client::result {

bool ConnectorError::fmt_display(debug_render::Formatter& f) const {
  switch (kind_.tag) {
    case ConnectorErrorKind::Tag::Timeout:
      return f.write("timeout");
    case ConnectorErrorKind::Tag::User:
      return f.write("user error");
    case ConnectorErrorKind::Tag::Io:
      return f.write("io error");
    case ConnectorErrorKind::Tag::Other:
      break;
  }
  return f.write("other");
}

bool ConnectorError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("ConnectorError")
      .field("kind", debug_render::With{[this](debug_render::Formatter& i) {
               switch (kind_.tag) {
                 case ConnectorErrorKind::Tag::Timeout:
                   return i.write("Timeout");
                 case ConnectorErrorKind::Tag::User:
                   return i.write("User");
                 case ConnectorErrorKind::Tag::Io:
                   return i.write("Io");
                 case ConnectorErrorKind::Tag::Other:
                   break;
               }
               return i.debug_tuple("Other").field(kind_.other_kind).finish();
             }})
      .field("source", source_)
      .field("connection", debug_render::With{[this](debug_render::Formatter& i) {
               if (std::holds_alternative<ConnectionStatus::NeverConnected>(connection_.state)) {
                 return i.write("NeverConnected");
               }
               if (std::holds_alternative<ConnectionStatus::Unknown>(connection_.state))
                 return i.write("Unknown");
               return i.debug_tuple("Connected")
                   .field(std::get<ConnectionStatus::Connected>(connection_.state))
                   .finish();
             }})
      .finish();
}

}  // namespace tazu_vorlin_runtime_api::client::result
