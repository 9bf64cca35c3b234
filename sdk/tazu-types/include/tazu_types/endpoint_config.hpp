#pragma once

// Endpoint settings that a client configuration carries: whether endpoints may be chosen
// by account id, and the items copied from an SdkConfig into a client's configuration bag.

#include <base_error/result.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_types::endpoint_config {

enum class AccountIdEndpointMode : std::uint8_t { Preferred, Disabled, Required };

// "preferred", "disabled", "required".
std::string_view to_string(AccountIdEndpointMode mode);
bool debug_fmt(debug_render::Formatter& f, AccountIdEndpointMode mode);

class AccountIdEndpointModeParseError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  explicit AccountIdEndpointModeParseError(std::string mode_string)
      : mode_string_(std::move(mode_string)) {}
  const std::string& mode_string() const { return mode_string_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;

 private:
  std::string mode_string_;
};

// The whole text, ASCII case ignored, nothing trimmed.
[[nodiscard]] base_error::Result<AccountIdEndpointMode, AccountIdEndpointModeParseError>
parse_account_id_endpoint_mode(std::string_view text);

// Bag items of a client configuration (replace mode). An SdkConfig value that is absent is
// stored as explicitly unset.
struct UseFips {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<UseFips>;
  bool value = false;
  friend bool operator==(const UseFips&, const UseFips&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const UseFips& v) {
    return f.debug_tuple("UseFips").field(v.value).finish();
  }
};

struct UseDualStack {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<UseDualStack>;
  bool value = false;
  friend bool operator==(const UseDualStack&, const UseDualStack&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const UseDualStack& v) {
    return f.debug_tuple("UseDualStack").field(v.value).finish();
  }
};

struct EndpointUrl {
  using Storable = tazu_vorlin_types::config_bag::storable::ReplaceMode<EndpointUrl>;
  std::string url;
  friend bool operator==(const EndpointUrl&, const EndpointUrl&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const EndpointUrl& v) {
    return f.debug_tuple("EndpointUrl").field(v.url).finish();
  }
};

}  // namespace tazu_types::endpoint_config
