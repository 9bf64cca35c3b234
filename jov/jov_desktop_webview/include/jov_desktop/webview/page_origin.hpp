// Who may speak to the web API from a window: only the window's top-level document, and only
// while it is at the origin (scheme, host and port) the window was opened at, its resource
// origin or the developer or environment address it was given. Requests run programs and
// read and write files as the user, while the navigation policy lets a page go to any port
// of the loopback host and a page may hold frames of any origin: none of those may ask.
//
// The origin is that of the document the window shows, not of the address it was last sent
// to: a window sent to a new address keeps serving the page it has until a document at that
// address commits in it, so a navigation that the policy refuses (or that never loads) leaves
// the page on screen served, and answers that were on their way still reach it.
//
// One per window, shared by its page channel (main thread), its "api" scheme (runtime tasks),
// its window state, which names each new address the window is sent to, and its webview, which
// reports each document it commits. A refusal is logged at WARN the first time a channel of
// the window meets that sender origin (later ones at DEBUG), so a page that keeps trying cannot
// flood the log.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jov_desktop/url.hpp"
#include "jov_desktop/webview/window_id.hpp"
#include "platform_windowing/types.hpp"

namespace jov_desktop::webview {

// "scheme://host" or "scheme://host:port" of an address (its default port dropped); none for
// an address without a host ("about:blank", "data:...") or text that is no URL ("null").
std::optional<std::string> origin_of(std::string_view address);

class PageOrigin {
 public:
  enum class Channel { Ipc, Api };

  PageOrigin(window_id::WindowId window, const url::Url& address);

  // The window is sent to `address`: its origin becomes the window's once a document there
  // commits (`committed`); until then the origin stays as it is.
  void set(const url::Url& address);
  // The window's top-level document is now the one at `document_url`. At the origin of the
  // address the window was last sent to, that origin becomes the window's; a document of any
  // other origin (one the page itself went to) changes nothing, and is not admitted.
  void committed(std::string_view document_url);
  // The window's origin; none when its address has no host (then nothing is admitted).
  std::optional<std::string> origin() const;

  // Whether a page message posted by the top-level document at `document_url` may reach the
  // web API (an empty address, a message whose sender is unknown, never does); a refusal is
  // logged.
  bool admits_document(std::string_view document_url) const;
  // Whether a request of the "api" scheme comes from the window's origin: its Origin header
  // names it exactly. A request without one is refused (a page's fetch of the scheme always
  // carries it); so is "null", the origin of sandboxed frames and data: documents.
  bool admits_request(const std::vector<platform_windowing::Header>& headers) const;

 private:
  // `sender` is what the log names: the sender's origin, or why it has none.
  bool admits(Channel channel, const std::string& sender,
              const std::optional<std::string>& sender_origin) const;

  window_id::WindowId window_;
  mutable std::mutex mutex_;
  // The origin admitted: that of the window's document.
  std::optional<std::string> origin_;
  // The origin of the address the window was last sent to.
  std::optional<std::string> address_origin_;
  // Sender origins already refused and logged at WARN, per channel; bounded, since a page can
  // name as many origins as there are ports.
  mutable std::set<std::pair<Channel, std::string>> warned_;
};

}  // namespace jov_desktop::webview
