#include "jov_auth/sign_in.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <mutex>

#include "jov_auth/oidc.hpp"
#include "jov_log/log.hpp"
#include "jov_util/directories.hpp"

namespace jov_auth {

namespace {

constexpr std::string_view kSignInTarget = "jov_auth::keystone_id";

// A store that cannot be reached: every operation fails with `why`.
class Unreachable final : public secret_store::Backend {
 public:
  explicit Unreachable(std::string why) : why_(std::move(why)) {}
  boost::asio::awaitable<secret_store::Result<std::optional<secret_store::Secret>>> get(
      std::string) override {
    co_return std::unexpected(failure());
  }
  boost::asio::awaitable<secret_store::Result<void>> set(std::string, std::string) override {
    co_return std::unexpected(failure());
  }
  boost::asio::awaitable<secret_store::Result<void>> remove(std::string) override {
    co_return std::unexpected(failure());
  }

 private:
  error::Error failure() const {
    return error::Error::io(base_error::IoError::custom(base_error::IoErrorKind::NotFound, why_));
  }
  std::string why_;
};

}  // namespace

boost::asio::awaitable<bool> SignIn::is_logged_in() {
  auto token = co_await keystone_id_token();
  if (!token) {
    JOV_LOG_WARN(kSignInTarget, "failed to try to load a keystone id token",
                 jov_log::debug_field("err", token.error()));
    co_return false;
  }
  if (!*token) {
    JOV_LOG_INFO(kSignInTarget, "not logged in - no valid token found");
    co_return false;
  }
  co_return true;
}

namespace keystone_id {
boost::asio::awaitable<base_error::Result<void, error::Error>> KeystoneIdToken::delete_(
    const secret_store::SecretStore& store) const {
  return store.delete_(secret_store::TOKEN_KEY);
}
}  // namespace keystone_id

boost::asio::awaitable<SignOutResult> sign_out(secret_store::SecretStore store) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Both items at once. Named, not temporaries of the co_await expression (g++ 12 destroys
  // those twice).
  auto token = store.remove(secret_store::TOKEN_KEY);
  auto registration = store.remove(secret_store::REGISTRATION_KEY);
  auto both = std::move(token) && std::move(registration);
  auto [token_result, registration_result] = co_await std::move(both);
  co_return SignOutResult{std::move(token_result), std::move(registration_result)};
}

secret_store::SecretStore product_secret_store(const std::filesystem::path& data_dir) {
  return secret_store::SecretStore(secret_store::file_backend(data_dir / "keychain"));
}

std::shared_ptr<SignIn> product_sign_in(
    std::shared_ptr<jov_telemetry_core::TelemetryEmitter> telemetry) {
  auto settings = keystone_id::product_oidc_settings(std::move(telemetry));
  auto data_dir = jov_util::directories::jov_data_dir();
  if (!data_dir) {
    return make_sign_in(secret_store::SecretStore(std::make_shared<Unreachable>(
                            "no data folder: " + data_dir.error().display())),
                        std::move(settings));
  }
  return make_sign_in(product_secret_store(*data_dir), std::move(settings));
}

std::shared_ptr<SignIn> product_sign_in() { return product_sign_in(nullptr); }

namespace {
struct Installed {
  std::mutex mutex;
  std::shared_ptr<SignIn> sign_in;
};
// Never destroyed: readers may run on the runtime's threads while the process ends.
Installed& installed() {
  static auto* one = new Installed;
  return *one;
}
}  // namespace

void install_sign_in(std::shared_ptr<SignIn> sign_in) {
  auto& one = installed();
  std::lock_guard lock(one.mutex);
  one.sign_in = std::move(sign_in);
}

std::shared_ptr<SignIn> installed_sign_in() {
  auto& one = installed();
  std::lock_guard lock(one.mutex);
  if (!one.sign_in) one.sign_in = product_sign_in();
  return one.sign_in;
}

}  // namespace jov_auth
