// The sign-in error's renderings (display, verbose, debug) and causes, kind by kind.
#include "jov_auth/error.hpp"

#include <gtest/gtest.h>

#include "jov_auth/testing/fake_sign_in.hpp"

namespace jov_auth::error {
namespace {

using base_error::IoError;
using base_error::IoErrorKind;

TEST(SignInError, RenderingsAndCausesOfEveryKind) {
  const auto service = testing::sdk_failure(
      "service error", {"AccessDeniedException: denied", "AccessDeniedException: denied"},
      "ServiceError(ServiceError { source: AccessDeniedException })");
  const auto dispatch =
      testing::sdk_failure("dispatch failure", {"io error", "connection refused"},
                           "DispatchFailure(DispatchFailure { source: ConnectorError })");
  const auto inner = std::make_shared<IoError>(IoError::custom(
      IoErrorKind::Other, "inner", std::make_shared<IoError>(IoError::from_errno(2))));
  struct Case {
    const char* what;
    Error error;
    std::string display;
    std::string verbose;
    std::string debug;
    std::optional<std::string> cause;
  } cases[] = {
      {"create token, service error", Error::sdk_create_token(service), "service error",
       "service error: AccessDeniedException: denied: AccessDeniedException: denied "
       "(ServiceError(ServiceError { "
       "source: AccessDeniedException }))",
       "SdkCreateToken(ServiceError(ServiceError { source: AccessDeniedException }))",
       "AccessDeniedException: denied"},
      {"register, dispatch failure", Error::sdk_register_client(dispatch), "dispatch failure",
       "dispatch failure: io error: connection refused (DispatchFailure(DispatchFailure { source: "
       "ConnectorError }))",
       "SdkRegisterClient(DispatchFailure(DispatchFailure { source: ConnectorError }))",
       "io error"},
      {"start, no cause",
       Error::sdk_start_device_authorization(
           testing::sdk_failure("request has timed out", {}, "TimeoutError")),
       "request has timed out", "request has timed out (TimeoutError)",
       "SdkStartDeviceAuthorization(TimeoutError)", std::nullopt},
      {"io", Error::io(IoError::from_errno(13)), "Permission denied (os error 13)",
       "Permission denied (os error 13)",
       "Io(Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" })", std::nullopt},
      {"io wrapping an inner error gives the inner error's cause",
       Error::io(IoError::custom(IoErrorKind::Other, "outer", inner)), "outer", "outer",
       "Io(Custom { kind: Other, error: \"outer\" })", "No such file or directory (os error 2)"},
      {"json with a line", Error::json("expected value", 1, 5), "expected value at line 1 column 5",
       "expected value at line 1 column 5", "Json(Error(\"expected value\", line: 1, column: 5))",
       std::nullopt},
      {"json without a line", Error::json("missing field `oauth_flow`"),
       "missing field `oauth_flow`", "missing field `oauth_flow`",
       "Json(Error(\"missing field `oauth_flow`\", line: 0, column: 0))", std::nullopt},
      {"security, empty", Error::security(""),
       "Security error: ", "Security error: ", "Security(\"\")", std::nullopt},
      {"security", Error::security("locked\n"), "Security error: locked\n",
       "Security error: locked\n", "Security(\"locked\\n\")", std::nullopt},
      {"utf-8, invalid byte", Error::str_from_utf8(0, 1),
       "invalid utf-8 sequence of 1 bytes from index 0",
       "invalid utf-8 sequence of 1 bytes from index 0",
       "StrFromUtf8(Utf8Error { valid_up_to: 0, error_len: Some(1) })", std::nullopt},
      {"utf-8, incomplete", Error::str_from_utf8(5, std::nullopt),
       "incomplete utf-8 byte sequence from index 5", "incomplete utf-8 byte sequence from index 5",
       "StrFromUtf8(Utf8Error { valid_up_to: 5, error_len: None })", std::nullopt},
      {"no token", Error::no_token(), "No token", "No token", "NoToken", std::nullopt},
      {"state mismatch", Error::oauth_state_mismatch("abc", "ABC"),
       "OAuth state mismatch. Actual: abc | Expected: ABC",
       "OAuth state mismatch. Actual: abc | Expected: ABC",
       "OAuthStateMismatch { actual: \"abc\", expected: \"ABC\" }", std::nullopt},
      {"state mismatch, empty actual", Error::oauth_state_mismatch("", "x"),
       "OAuth state mismatch. Actual:  | Expected: x",
       "OAuth state mismatch. Actual:  | Expected: x",
       "OAuthStateMismatch { actual: \"\", expected: \"x\" }", std::nullopt},
      {"time-out", Error::oauth_timeout(), "Timeout waiting for authentication to complete",
       "Timeout waiting for authentication to complete", "OAuthTimeout", std::nullopt},
      {"missing code", Error::oauth_missing_code(), "No code received on redirect",
       "No code received on redirect", "OAuthMissingCode", std::nullopt},
      {"custom", Error::oauth_custom_error("query parameters are missing"),
       "OAuth error: query parameters are missing", "OAuth error: query parameters are missing",
       "OAuthCustomError(\"query parameters are missing\")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.to_verbose_string(), c.verbose);
    EXPECT_EQ(c.error.debug(), c.debug);
    const auto* cause = c.error.source();
    EXPECT_EQ(cause ? std::optional<std::string>(cause->display()) : std::nullopt, c.cause);
    // A copy renders the same and hands on the same causes.
    Error copy = c.error;
    EXPECT_EQ(copy.to_verbose_string(), c.verbose);
    EXPECT_EQ(base_error::error_chain(copy), base_error::error_chain(c.error));
  }
}

}  // namespace
}  // namespace jov_auth::error
