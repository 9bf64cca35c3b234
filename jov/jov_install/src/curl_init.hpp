#pragma once

namespace jov_install::detail {
// libcurl's process-wide initialisation, done once before the first use.
void curl_global();
}  // namespace jov_install::detail
