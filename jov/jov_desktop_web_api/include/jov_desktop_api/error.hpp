// The web API's one error: why a page's request got an `error` answer instead of its
// result. The display text is what the page receives in `ServerOriginatedMessage.error`.
#pragma once

#include <string>

#include "jov_os_shim/error.hpp"

namespace jov_desktop_api {

class Error : public jov_os_shim::StdError {
 public:
  enum class Kind {
    // The page's text is not canonical padded base64.
    Base64,
    // The bytes are not a `ClientOriginatedMessage`.
    Protobuf,
    // The message carries no request.
    NoRequest,
    // A request kind the application does not serve.
    Unsupported,
    // The request did not finish within its time limit.
    Timeout,
    // A failure with a text of the operation's own.
    Custom,
  };

  static Error base64();
  static Error protobuf(std::string detail);
  static Error no_request();
  static Error unsupported(std::string request_name);
  static Error timeout();
  static Error custom(std::string text);

  Kind kind() const { return kind_; }
  std::string display() const override;
  std::string debug() const override;

 private:
  Error(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace jov_desktop_api
