/*
 * Converts the account-id endpoint mode to and from text. Parsing walks the mode table and
 * compares the input with each mode's `to_string` name, ignoring ASCII case. When nothing matches,
 * the error keeps the input and, on display, lists the valid names from that same table, so parser
 * and message cannot disagree.
 */
#include "tazu_types/endpoint_config.hpp"

#include <array>
#include <base_error/result.hpp>

namespace tazu_types::endpoint_config {
namespace {

// The order here is the order of the options in the error message. A new mode must be added here
// to become parsable, and also to both switches below, which otherwise render it as required.
constexpr std::array<AccountIdEndpointMode, 3> kModes{AccountIdEndpointMode::Preferred,
                                                      AccountIdEndpointMode::Disabled,
                                                      AccountIdEndpointMode::Required};

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, so 'P' matches 'p' while every other byte must be identical, whatever the
    // locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view to_string(AccountIdEndpointMode mode) {
  switch (mode) {
    case AccountIdEndpointMode::Preferred:
      return "preferred";
    case AccountIdEndpointMode::Disabled:
      return "disabled";
    case AccountIdEndpointMode::Required:
      // Leaves the switch for the shared return below, which gives the function a result on every
      // path.
      break;
  }
  return "required";
}

bool debug_fmt(debug_render::Formatter& f, AccountIdEndpointMode mode) {
  switch (mode) {
    case AccountIdEndpointMode::Preferred:
      return f.write("Preferred");
    case AccountIdEndpointMode::Disabled:
      return f.write("Disabled");
    case AccountIdEndpointMode::Required:
      break;
  }
  return f.write("Required");
}

bool AccountIdEndpointModeParseError::fmt_display(debug_render::Formatter& f) const {
  std::array<std::string_view, kModes.size()> names{};
  for (std::size_t i = 0; i < kModes.size(); ++i) names[i] = endpoint_config::to_string(kModes[i]);
  std::string options;
  debug_render::StringSink sink(options);
  // The list is rendered into a local string by a formatter of its own, so the settings of the
  // caller's `f` do not shape it.
  debug_render::Formatter pretty(sink, true);
  debug_render::format_debug(pretty, names);
  // The chain stops at the first write that fails and returns false.
  return f.write("error parsing string `") && f.write(mode_string_) &&
         f.write("` as `AccountIdEndpointMode`, valid options are: ") && f.write(options);
}

bool AccountIdEndpointModeParseError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("AccountIdEndpointModeParseError")
      .field("mode_string", mode_string_)
      .finish();
}

// Nothing is trimmed: "PREFERRED" gives `Preferred`, while " preferred" and empty text fail on
// length alone. The error owns a copy of the input, so it may outlive `text`.
base_error::Result<AccountIdEndpointMode, AccountIdEndpointModeParseError>
parse_account_id_endpoint_mode(std::string_view text) {
  for (const auto mode : kModes) {
    if (equals_ignore_ascii_case(text, to_string(mode))) return mode;
  }
  return std::unexpected(AccountIdEndpointModeParseError(std::string(text)));
}

}  // namespace tazu_types::endpoint_config
