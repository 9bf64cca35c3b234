#include "jov_desktop_api/error.hpp"

#include "jov_os_shim/error.hpp"

namespace jov_desktop_api {

Error Error::base64() { return Error(Kind::Base64, {}); }
Error Error::protobuf(std::string detail) { return Error(Kind::Protobuf, std::move(detail)); }
Error Error::no_request() { return Error(Kind::NoRequest, {}); }
Error Error::unsupported(std::string request_name) {
  return Error(Kind::Unsupported, std::move(request_name));
}
Error Error::timeout() { return Error(Kind::Timeout, {}); }
Error Error::custom(std::string text) { return Error(Kind::Custom, std::move(text)); }

std::string Error::display() const {
  switch (kind_) {
    case Kind::Base64:
      return "Failed to decode request: invalid base64";
    case Kind::Protobuf:
      return "Failed to decode request: " + detail_;
    case Kind::NoRequest:
      return "Missing submessage";
    case Kind::Unsupported:
      return "Unsupported request: " + detail_;
    case Kind::Timeout:
      return "Request timed out";
    case Kind::Custom:
      return detail_;
  }
  return detail_;
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::Base64:
      return "Base64";
    case Kind::Protobuf:
      return "Protobuf(" + jov_os_shim::debug_quoted(detail_) + ")";
    case Kind::NoRequest:
      return "NoRequest";
    case Kind::Unsupported:
      return "Unsupported(" + jov_os_shim::debug_quoted(detail_) + ")";
    case Kind::Timeout:
      return "Timeout";
    case Kind::Custom:
      return "Custom(" + jov_os_shim::debug_quoted(detail_) + ")";
  }
  return "Custom";
}

}  // namespace jov_desktop_api
