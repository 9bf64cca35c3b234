// HTTP for the installer, through the product's shared client (its roots, user agent,
// connections and cookies): one GET at a time, http and https only (also after redirects, at
// most 10 in a row), the status code never examined (an error page is read like any body).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "jov_install/error.hpp"
#include "jov_install/status.hpp"
#include "jov_install/url.hpp"

namespace jov_install::http {

// Set by whoever gave up on a transfer; the transfer then ends soon (within about a second of
// waiting on the network) with the error "request cancelled". None: never cancelled.
using Cancel = std::shared_ptr<const std::atomic<bool>>;

// Ends every transfer of the process, running and future, as if its cancel flag were set:
// the process is quitting and waits for no download.
void cancel_all_transfers();
bool transfers_cancelled();

// Builds the shared client the transfers go through, when nothing has built it yet, and its
// root store (which reads and parses every certificate of the system) unless the release
// server is asked over plain HTTP. A thread that calls it early lets the first transfer find
// them ready; a TLS transfer that starts meanwhile waits for the root store, a plain HTTP one
// does not.
void prepare_client();

struct Limits {
  std::chrono::seconds connect{30};
  // From sending the request to the last byte of the body.
  std::chrono::seconds total{60};
  // The body is refused once it grows past this; 0 for no limit.
  uint64_t max_body = 0;
};

// The release index: 60 s in all, at most 16 MiB.
inline constexpr Limits kIndexLimits{std::chrono::seconds(30), std::chrono::seconds(60), 16u << 20};
// An update package: 30 minutes in all, streamed to disk.
inline constexpr Limits kDownloadLimits{std::chrono::seconds(30), std::chrono::seconds(1800), 0};

// The whole body of a GET.
[[nodiscard]] Result<std::string> get_text(const Url& url, const Limits& limits = kIndexLimits,
                                           const Cancel& cancel = {});

// Streams the body of a GET into `dst` (created or truncated once the answer has begun),
// hashing it as it arrives; returns the SHA-256 as 64 lower-case hex digits. With `tx`,
// sends Progress and "Downloading (x.xx/y.yy MB)" after each chunk and Progress 100 at the
// end. `size` is the package's declared length: a body longer than it ends the download with
// the size-mismatch error (`UpdateFailed`) as soon as it passes it. A download that fails
// removes the file it created.
[[nodiscard]] Result<std::string> download_file(const Url& src, const std::filesystem::path& dst,
                                                uint64_t size,
                                                const std::optional<StatusSender>& tx,
                                                const Limits& limits = kDownloadLimits,
                                                const Cancel& cancel = {});

}  // namespace jov_install::http
