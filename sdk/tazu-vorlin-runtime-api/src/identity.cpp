#include "tazu_vorlin_runtime_api/client/identity.hpp"

#include <atomic>
#include <base_error/result.hpp>
#include <cstring>

#include "tazu_vorlin_runtime_api/client/auth.hpp"
#include "tazu_vorlin_runtime_api/client/identity/http.hpp"

namespace tazu_vorlin_runtime_api::client {

namespace identity {

namespace {
// Partitions are unique in the process; nothing else is published through the counter.
std::atomic<std::size_t> NEXT_CACHE_PARTITION{0};
}  // namespace

IdentityCachePartition IdentityCachePartition::new_partition() {
  return IdentityCachePartition{NEXT_CACHE_PARTITION.fetch_add(1, std::memory_order_relaxed)};
}

bool BuildError::fmt_display(debug_render::Formatter& f) const {
  return f.write("required field `") && f.write(field_) && f.write("` was not set");
}

bool BuildError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("BuildError")
      .field("kind", debug_render::With{[this](debug_render::Formatter& i) {
               return i.debug_tuple("MissingRequiredField").field(field_).finish();
             }})
      .finish();
}

base_error::Result<Identity, BuildError> Builder::build() && {
  if (!has_data_) return std::unexpected(BuildError("data"));
  if (identity_.data_debug_ == nullptr)
    tazu_vorlin_types::fatal_assertion("should always be set when `data` is set");
  return std::move(identity_);
}

bool debug_fmt(debug_render::Formatter& f, const Identity& id) {
  auto s = f.debug_struct("Identity");
  s.field("data", debug_render::With{[&id](debug_render::Formatter& i) {
            if (id.data_debug_ == nullptr) tazu_vorlin_types::fatal_assertion("type-checked");
            return id.data_debug_(id.data_.get(), i);
          }});
  s.field("expiration", debug_render::With{[&id](debug_render::Formatter& i) {
            if (!id.expiration_) return i.write("None");
            return i.debug_tuple("Some").field(id.expiration_->time_since_epoch()).finish();
          }});
  std::size_t index = 0;
  std::vector<std::string> names;
  names.reserve(id.properties_.size());
  for (std::size_t i = 0; i < id.properties_.size(); ++i)
    names.push_back("property_" + std::to_string(i));
  for (const auto& entry : id.properties_) s.field(names[index++], *entry.second);
  return s.finish();
}

namespace http::detail {

void wipe(std::string& text) noexcept {
  if (text.capacity() == 0) return;
  // The whole buffer (capacity plus the terminator), through a volatile pointer so that
  // the stores survive the buffer being freed right after.
  volatile char* p = text.data();
  for (std::size_t i = 0; i <= text.capacity(); ++i) p[i] = 0;
}

}  // namespace http::detail

}  // namespace identity

namespace auth {

AuthSchemeOptionsFuture ResolveAuthSchemeOptions::resolve_auth_scheme_options_v2(
    const AuthSchemeOptionResolverParams& params, const ConfigBag&,
    const RuntimeComponents&) const {
  auto ids = resolve_auth_scheme_options(params);
  if (!ids) return AuthSchemeOptionsFuture::ready(std::unexpected(std::move(ids.error())));
  std::vector<AuthSchemeOption> options;
  options.reserve(ids->size());
  for (auto& id : *ids) options.emplace_back(std::move(id));
  return AuthSchemeOptionsFuture::ready(std::move(options));
}

}  // namespace auth

}  // namespace tazu_vorlin_runtime_api::client
