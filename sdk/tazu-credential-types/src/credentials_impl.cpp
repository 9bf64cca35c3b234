/*
 * Keeps a set of credentials in one shared record, with the key texts in strings that overwrite
 * their memory before letting go of it. The public constructor and the builder each fill a fresh
 * record and hand it to a Credentials handle, whose copies point to that same record. A handle is
 * also its own provider and answers at once with a copy of itself. Debug output reads the record
 * but masks the secret key and leaves the session token out.
 */
#include "tazu_credential_types/credentials_impl.hpp"

#include "tazu_credential_types/provider/future.hpp"
#include "tazu_lc/mem.h"
#include "tazu_vorlin_types/date_time.hpp"
#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_credential_types::credentials_impl {

// Copies and then wipes instead of moving the string, since a moved-from short string may keep its
// characters in its own inline buffer.
SecretString::SecretString(SecretString&& other) noexcept : text_(other.text_) { other.wipe(); }

// The wipe comes first because assigning a longer text can make the string free its old buffer
// with the secret still in it. The parameter is a separate object, so moving a string onto itself
// keeps the text.
SecretString& SecretString::operator=(SecretString other) noexcept {
  wipe();
  text_ = other.text_;
  return *this;
}

SecretString::~SecretString() { wipe(); }

void SecretString::wipe() noexcept {
  // The whole buffer, not only the used part: a shorter text may have replaced a longer one.
  if (text_.capacity() > 0) (tazu_lc::OPENSSL_cleanse)(text_.data(), text_.capacity());
  // Must follow the cleansing: clear() alone sets the length to zero and leaves the characters in
  // memory.
  text_.clear();
}

Credentials::Credentials(std::string_view access_key_id, std::string_view secret_access_key,
                         std::optional<std::string> session_token, std::optional<SystemTime> expiry,
                         std::string_view provider_name) {
  auto inner = std::make_shared<Inner>();
  inner->access_key_id = SecretString(std::string(access_key_id));
  inner->secret_access_key = SecretString(std::string(secret_access_key));
  if (session_token) inner->session_token.emplace(std::move(*session_token));
  inner->expires_after = expiry;
  inner->provider_name = provider_name;
  inner_ = std::move(inner);
}

// The view points into the shared record, so it must not outlive the last handle to that record.
std::optional<std::string_view> Credentials::session_token() const {
  if (!inner_->session_token) return std::nullopt;
  return std::string_view(inner_->session_token->str());
}

namespace {

// The expiry as RFC 3339 text of whole seconds, or the system time's own rendering when it
// lies before the epoch or outside the years the format can hold.
bool render_expiry(debug_render::Formatter& f, SystemTime at) {
  const auto since_epoch = at.time_since_epoch();
  // Rounds down, not towards zero, so the remainder below is never negative: -5.25 s gives -6 s
  // and 750,000,000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  if (since_epoch.count() >= 0) {
    auto text = tazu_vorlin_types::date_time::format::rfc3339::format(
        tazu_vorlin_types::date_time::DateTime::from_secs(secs.count()));
    if (text) return debug_render::write_quoted(f, *text);
  }
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count();
  return f.debug_struct("SystemTime")
      .field("tv_sec", static_cast<long long>(secs.count()))
      .field("tv_nsec", static_cast<long long>(nanos))
      .finish();
}

}  // namespace

provider::future::ProvideCredentials Credentials::provide_credentials() const {
  return provider::future::ProvideCredentials::ready(*this);
}

bool Credentials::fmt_debug(debug_render::Formatter& f) const { return debug_fmt(f, *this); }

bool debug_fmt(debug_render::Formatter& f, const Credentials& c) {
  const auto& in = *c.inner_;
  auto s = f.debug_struct("Credentials");
  s.field("provider_name", in.provider_name)
      .field("access_key_id", std::string_view(in.access_key_id.str()))
      .field("secret_access_key", debug_render::Quoted{"** redacted **"})
      .field("expires_after", debug_render::With{[&](debug_render::Formatter& g) {
               if (!in.expires_after) return debug_render::write_quoted(g, "never");
               return render_expiry(g, *in.expires_after);
             }});
  if (in.account_id) s.field("account_id", std::string_view(in.account_id->as_str()));
  return s.finish();
}

// An empty optional removes a token set earlier.
CredentialsBuilder& CredentialsBuilder::set_session_token(std::optional<std::string> v) {
  if (v) {
    session_token_.emplace(std::move(*v));
  } else {
    session_token_.reset();
  }
  return *this;
}

// A missing required field ends the program. The keys are moved out of the builder, so one builder
// serves for one build.
Credentials CredentialsBuilder::build() {
  if (!access_key_id_) tazu_vorlin_types::fatal_assertion("required field `access_key_id` missing");
  if (!secret_access_key_)
    tazu_vorlin_types::fatal_assertion("required field `secret_access_key` missing");
  if (!provider_name_) tazu_vorlin_types::fatal_assertion("required field `provider_name` missing");
  auto inner = std::make_shared<Credentials::Inner>();
  inner->access_key_id = std::move(*access_key_id_);
  inner->secret_access_key = std::move(*secret_access_key_);
  inner->session_token = std::move(session_token_);
  inner->account_id = std::move(account_id_);
  inner->expires_after = expiry_;
  inner->provider_name = *provider_name_;
  return Credentials(std::move(inner));
}

}  // namespace tazu_credential_types::credentials_impl
