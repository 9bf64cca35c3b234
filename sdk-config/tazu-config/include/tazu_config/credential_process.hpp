#pragma once

// Credentials from an external command named by a profile's "credential_process": the
// command runs through "sh -c" at every request and prints one JSON document with
// "Version" 1 on its standard output. The command text may carry secrets in its arguments,
// so every printed form shows only its first word.

#include <base_error/result.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"
#include "tazu_config/json_credentials.hpp"
#include "tazu_credential_types/provider/credentials.hpp"

namespace tazu_config::sensitive_command {

// A command text whose display form is the text up to its first white space followed by
// " ** arguments redacted **" (the whole text when it has no white space); the debug form
// is the display form quoted. `raw` is for running the command only.
class CommandWithSensitiveArgs {
 public:
  explicit CommandWithSensitiveArgs(std::string command) : command_(std::move(command)) {}
  const std::string& raw() const { return command_; }
  std::string display() const;
  friend bool debug_fmt(debug_render::Formatter& f, const CommandWithSensitiveArgs& c);

 private:
  std::string command_;
};

}  // namespace tazu_config::sensitive_command

namespace tazu_config::credential_process {

using sensitive_command::CommandWithSensitiveArgs;
using tazu_credential_types::Credentials;
using tazu_credential_types::CredentialsError;
using tazu_credential_types::attributes::AccountId;

class CredentialProcessProvider final
    : public tazu_credential_types::provider::credentials::ProvideCredentials {
 public:
  CredentialProcessProvider(std::string command, std::optional<AccountId> profile_account_id)
      : command_(std::move(command)), profile_account_id_(std::move(profile_account_id)) {}

  // Runs the command anew (nothing is cached here).
  tazu_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  boost::asio::awaitable<base_error::Result<Credentials, CredentialsError>> credentials() const;
  // CredentialProcessProvider { command: "<program> ** arguments redacted **", profile_account_id:
  // .. }
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  CommandWithSensitiveArgs command_;
  std::optional<AccountId> profile_account_id_;
};

class Builder {
 public:
  Builder command(std::string command) && {
    command_ = std::move(command);
    return std::move(*this);
  }
  Builder account_id(AccountId id) && {
    account_id_ = std::move(id);
    return std::move(*this);
  }
  // The command is required; building without one is a caller's bug and stops the program.
  CredentialProcessProvider build() &&;

 private:
  std::optional<std::string> command_;
  std::optional<AccountId> account_id_;
};

// The document the command prints, as credentials named "CredentialProcess". A document
// "AccountId" wins over the profile's.
base_error::Result<Credentials, json_credentials::InvalidJsonCredentials>
parse_credential_process_json_credentials(std::string_view output,
                                          std::optional<AccountId> profile_account_id);

// RFC 3339 with "Z" or a numeric offset.
base_error::Result<std::chrono::system_clock::time_point, json_credentials::InvalidJsonCredentials>
parse_expiration(std::string_view text);

// How long a command may run (60 s) before it is killed, with the programs it started.
inline constexpr std::chrono::seconds kTimeLimit{60};

namespace testing {
// Replaces the time limit for as long as it lives (for tests of a command that runs too long).
class ScopedTimeLimit {
 public:
  explicit ScopedTimeLimit(std::chrono::seconds limit);
  ~ScopedTimeLimit();
  ScopedTimeLimit(const ScopedTimeLimit&) = delete;
  ScopedTimeLimit& operator=(const ScopedTimeLimit&) = delete;

 private:
  std::chrono::seconds previous_;
};
}  // namespace testing

}  // namespace tazu_config::credential_process
