// The browser sign-ins pending between their start and finish requests (the sign-in's request
// kinds themselves are jov_auth's: jov_auth/requests.hpp).
#include "jov_desktop/request.hpp"

namespace jov_desktop::request {

std::shared_ptr<PkceSignIns> PkceSignIns::global() {
  static const auto sign_ins = std::make_shared<PkceSignIns>();
  return sign_ins;
}

std::shared_ptr<PkceSignIns::SignIn> PkceSignIns::begin(std::string id) {
  auto sign_in = std::make_shared<SignIn>();
  sign_in->id = std::move(id);
  std::shared_ptr<SignIn> before;
  {
    std::lock_guard lock(mutex_);
    before = std::exchange(pending_, sign_in);
  }
  if (before) before->cancel.fire();
  return sign_in;
}

std::shared_ptr<PkceSignIns::SignIn> PkceSignIns::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return pending_ && pending_->id == id ? pending_ : nullptr;
}

void PkceSignIns::forget(const std::shared_ptr<SignIn>& sign_in) {
  std::lock_guard lock(mutex_);
  if (pending_ == sign_in) pending_.reset();
}

void PkceSignIns::cancel() {
  std::shared_ptr<SignIn> pending;
  {
    std::lock_guard lock(mutex_);
    pending = std::exchange(pending_, nullptr);
  }
  if (pending) pending->cancel.fire();
}

}  // namespace jov_desktop::request
