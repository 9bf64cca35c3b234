/*
 * Writes the connector error in parentheses and then its source, stopping with false at the first
 * failed write; without a source the text ends after the colon.
 */
#include "jov_tazu_common/sdk_error_display.hpp"

namespace jov_tazu_common::sdk_error_display {

bool write_dispatch_failure(debug_render::Formatter& f,
                            const tazu_vorlin_runtime_api::client::result::ConnectorError& error) {
  if (!f.write("dispatch failure (") || !error.fmt_display(f) || !f.write("): ")) return false;
  const auto* cause = error.source();
  return cause == nullptr || cause->fmt_display(f);
}

}  // namespace jov_tazu_common::sdk_error_display
