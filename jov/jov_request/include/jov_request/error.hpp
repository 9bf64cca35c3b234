#pragma once

// The error of the product's own HTTP calls: a failure of the HTTP client, of reading JSON,
// of the file system, of a directory lookup or of the settings, a missing client or token, a
// URL that does not parse, or a failure of the corporate sign-on cookies.

#include <memory>
#include <string>

#include "jov_os_shim/error.hpp"

namespace jov_util::directories {
class DirectoryError;
}
namespace jov_settings::error {
class Error;
}
namespace jov_request::request_client {
class ClientError;
}
namespace jov_request::durnhold {
class DurnholdError;
}

namespace jov_request::error {

class Error final : public jov_os_shim::StdError {
 public:
  enum class Kind { Http, Json, Io, Dir, Settings, NoClient, NoToken, UrlParseError, Durnhold };

  // "libcurl error: " and the client's error.
  static Error http(const request_client::ClientError& error);
  // "nlohmann::json error: " and the reader's text (its code, and where it stopped).
  static Error json(std::string reader_error);
  // "Io error: " and the error.
  static Error io(jov_os_shim::IoError error);
  // "Dir error: " and the error.
  static Error dir(const jov_util::directories::DirectoryError& error);
  // "Settings error: " and the error.
  static Error settings(const jov_settings::error::Error& error);
  // "No client".
  static Error no_client();
  // "No token".
  static Error no_token();
  // "Url parse error: " and the parser's text.
  static Error url_parse_error(std::string parser_error);
  // "Durnhold error: " and the cookie error's display.
  static Error durnhold(durnhold::DurnholdError error);

  Kind kind() const { return kind_; }
  // The cookie error of a `Durnhold` error (else null).
  const durnhold::DurnholdError* durnhold_error() const;

  std::string display() const override;
  // The variant's name, with its payload in parentheses when it has one.
  std::string debug() const override;
  const jov_os_shim::StdError* source() const override { return source_.get(); }

 private:
  Error(Kind kind, std::string text, std::string payload_debug,
        std::shared_ptr<const jov_os_shim::StdError> source)
      : kind_(kind),
        text_(std::move(text)),
        payload_debug_(std::move(payload_debug)),
        source_(std::move(source)) {}
  Kind kind_;
  std::string text_;           // the payload's display
  std::string payload_debug_;  // the payload's debug form; empty for the kinds without one
  std::shared_ptr<const jov_os_shim::StdError> source_;
};

}  // namespace jov_request::error
