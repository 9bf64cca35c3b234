/*
 * Renders the provider errors for credentials and tokens from one base class. Each family supplies
 * a table of texts, and the error's kind picks the entry. The display form gives the sentence for
 * users, the debug form the kind's name with its timeout or source.
 */
#include "tazu_credential_types/provider/error.hpp"

namespace tazu_credential_types::provider::error::detail {

// The display texts are indexed by the numeric value of the kind, so their order must match that
// enum in both tables.
const Texts kCredentialsTexts{
    "CredentialsError",
    "CredentialsNotLoaded",
    {"the credential provider was not enabled", "credentials provider timed out after {} seconds",
     "the credentials provider was not properly configured",
     "an error occurred while loading credentials", "unexpected credentials error"}};
const Texts kTokenTexts{
    "TokenError",
    "TokenNotLoaded",
    {"the access token provider was not enabled",
     "access token provider timed out after {} seconds",
     "the access token provider was not properly configured",
     "an error occurred while loading an access token", "unexpected access token provider"}};

// Only the timeout texts have a "{}". The text is written in three parts around it, and the first
// failed write stops the rest: 2900 ms gives "after ", "2", " seconds" at the join.
bool ProviderErrorBase::fmt_display(debug_render::Formatter& f) const {
  const std::string_view text = texts_->display[static_cast<int>(kind_)];
  const std::size_t hole = text.find("{}");
  if (hole == std::string_view::npos) return f.write(text);
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(timeout_).count();
  return f.write(text.substr(0, hole)) && f.write(std::to_string(whole)) &&
         f.write(text.substr(hole + 2));
}

bool ProviderErrorBase::fmt_debug(debug_render::Formatter& f) const {
  // The first name stays empty because the "not loaded" name differs between the families and
  // comes from their table.
  static constexpr std::string_view kNames[] = {"", "ProviderTimedOut", "InvalidConfiguration",
                                                "ProviderError", "Unhandled"};
  const std::string_view name =
      kind_ == Kind::NotLoaded ? texts_->not_loaded_name : kNames[static_cast<int>(kind_)];
  // The name appears twice, as the tuple and as the struct inside it, as in
  // ProviderTimedOut(ProviderTimedOut { timeout_duration: 2s }).
  return f.debug_tuple(name)
      .field(debug_render::With{[&](debug_render::Formatter& g) {
        auto s = g.debug_struct(name);
        if (kind_ == Kind::ProviderTimedOut) {
          // Unlike the display form, this one keeps the fraction: 2900 ms splits into 2 whole
          // seconds and the remaining 0.9 s.
          const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout_);
          s.field("timeout_duration", debug_render::With{[&](debug_render::Formatter& h) {
                    return debug_render::write_duration(
                        h, static_cast<std::uint64_t>(secs.count()),
                        static_cast<std::uint32_t>((timeout_ - secs).count()));
                  }});
        } else if (source_ == nullptr) {
          // Only "not loaded" may come without a source.
          s.field("source", debug_render::Verbatim{"None"});
        } else {
          s.field("source", debug_render::With{
                                [&](debug_render::Formatter& h) { return source_->fmt_debug(h); }});
        }
        return s.finish();
      }})
      .finish();
}

}  // namespace tazu_credential_types::provider::error::detail
