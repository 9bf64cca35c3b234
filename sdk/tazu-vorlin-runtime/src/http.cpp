#include "tazu_vorlin_runtime/client/orchestrator/http.hpp"

#include <cstdlib>
#include <string>

#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_runtime::client::orchestrator::http {

namespace {

namespace tracing = tazu_vorlin_types::tracing;
constexpr std::string_view kTarget = "tazu_vorlin_runtime::client::orchestrator::http";

// "true" in any letter case, nothing else (no spaces).
bool sensitive_bodies_allowed() {
  const char* value = std::getenv("LOG_SENSITIVE_BODIES");
  if (value == nullptr) return false;
  std::string_view text(value);
  if (text.size() != 4) return false;
  constexpr std::string_view kTrue = "true";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

}  // namespace

void log_response_body(const tazu_vorlin_runtime_api::http::response::Response& response,
                       const tazu_vorlin_types::config_bag::ConfigBag& bag) {
  // The variable is read on every call for a marked operation, whatever the log level.
  const bool full = bag.load<SensitiveOutput>() == nullptr || sensitive_bodies_allowed();
  if (!tracing::enabled(tracing::Level::Trace, kTarget)) return;
  std::string shown =
      full ? debug_render::to_debug(response) : std::string("** REDACTED **. To print, set LOG_SENSITIVE_BODIES=true");
  tracing::emit({tracing::Level::Trace, std::string(kTarget), "read HTTP response body", {{"response", std::move(shown)}}});
}

}  // namespace tazu_vorlin_runtime::client::orchestrator::http
