// The store of the sign-in secrets: one text per key, kept where the platform keeps secrets.
// `SecretStore` is a small value that forwards each operation to its backend:
//   - the file store (Linux): one 0600 file per key in the folder "keychain" of the data
//     folder, replaced atomically on every write;
//   - the keychain tool (macOS): reads and removals through "/usr/bin/security", writes with the
//     value on the tool's standard input, never in its arguments;
//   - an in-memory store for tests.
// No backend caches or locks anything of its own: the storage is the state.
#pragma once

#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "jov_auth/error.hpp"

namespace debug_render {
class Formatter;
}

namespace jov_auth::secret_store {

// The item of the sign-in token and that of the OIDC client registration.
inline constexpr std::string_view TOKEN_KEY = "egbcslcbekqly:bruu:aeouy";
inline constexpr std::string_view REGISTRATION_KEY = "lanternscribe:odic:device-registration";

// A secret text. Its debug form is the word "Secret", whatever it holds.
struct Secret {
  std::string value;
  bool operator==(const Secret&) const = default;
};
bool debug_fmt(debug_render::Formatter& f, const Secret& secret);

template <class T>
using Result = base_error::Result<T, error::Error>;

class Backend {
 public:
  virtual ~Backend() = default;
  // The value under `key`; none when nothing is stored there.
  virtual boost::asio::awaitable<Result<std::optional<Secret>>> get(std::string key) = 0;
  // Creates or replaces the value under `key`.
  virtual boost::asio::awaitable<Result<void>> set(std::string key, std::string value) = 0;
  // Removes the value under `key`; a key that holds nothing is a `Security` error whose text
  // contains "could not be found".
  virtual boost::asio::awaitable<Result<void>> remove(std::string key) = 0;
};

class SecretStore {
 public:
  explicit SecretStore(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

  boost::asio::awaitable<Result<std::optional<Secret>>> get(std::string_view key) const {
    return backend_->get(std::string(key));
  }
  boost::asio::awaitable<Result<void>> set(std::string_view key, std::string_view value) const {
    return backend_->set(std::string(key), std::string(value));
  }
  boost::asio::awaitable<Result<void>> remove(std::string_view key) const {
    return backend_->remove(std::string(key));
  }
  // The store's delete (`delete` is a C++ keyword, hence the trailing underscore): the same
  // as `remove`; a key that holds nothing is a `Security` error.
  boost::asio::awaitable<Result<void>> delete_(std::string_view key) const {
    return backend_->remove(std::string(key));
  }

 private:
  std::shared_ptr<Backend> backend_;
};

// The file store in `folder` (created 0700 when missing; refused unless it is a real folder,
// not a link, owned by this user and closed to others).
std::shared_ptr<Backend> file_backend(std::filesystem::path folder);
// The keychain tool's form; `program` is "/usr/bin/security" on macOS.
std::shared_ptr<Backend> tool_backend(std::filesystem::path program = "/usr/bin/security");
// Values in memory, for tests.
std::shared_ptr<Backend> memory_backend();

// The file name of a key: letters, digits and ".-_:" stay, every other byte is "%XX".
std::string file_name_of(std::string_view key);

}  // namespace jov_auth::secret_store
