/*
 * Tracks which origin a window's page has and admits API calls from that origin alone, whether
 * they come as page messages or as scheme requests. Two origins are kept: the one of the address
 * the window was last given, and the one in force, which follows only when a document of that
 * address is committed. Both checks end in `admits`, which compares under the mutex and logs
 * refusals.
 */
#include "jov_desktop/webview/page_origin.hpp"

#include <string>

#include "jov_log/log.hpp"

namespace jov_desktop::webview {

namespace {

constexpr std::string_view kPageOriginTarget = "jov_desktop::webview::page_origin";
// Distinct refused origins logged at WARN per window; past it refusals log at DEBUG only.
constexpr std::size_t kWarnedOrigins = 256;

std::string_view channel_name(PageOrigin::Channel channel) {
  return channel == PageOrigin::Channel::Ipc ? "ipc" : "api";
}

std::optional<std::string> origin_of_url(const url::Url& u) {
  if (!u.host()) return std::nullopt;
  std::string out = u.scheme() + "://" + *u.host();
  if (u.port()) out += ":" + std::to_string(*u.port());
  return out;
}

}  // namespace

std::optional<std::string> origin_of(std::string_view address) {
  auto u = url::Url::parse(address);
  if (!u) return std::nullopt;
  return origin_of_url(*u);
}

// address_origin_ is copied from origin_, so origin_ must be declared before it in the class.
PageOrigin::PageOrigin(window_id::WindowId window, const url::Url& address)
    : window_(std::move(window)), origin_(origin_of_url(address)), address_origin_(origin_) {}

// Leaves origin_ alone, so the document still on screen keeps its access until the new one is
// committed.
void PageOrigin::set(const url::Url& address) {
  auto origin = origin_of_url(address);
  std::lock_guard lock(mutex_);
  address_origin_ = std::move(origin);
}

void PageOrigin::committed(std::string_view document_url) {
  auto origin = origin_of(document_url);
  if (!origin) return;
  std::lock_guard lock(mutex_);
  // A commit from any other origin changes nothing, so a page cannot gain access merely by being
  // loaded.
  if (origin == address_origin_) origin_ = std::move(origin);
}

std::optional<std::string> PageOrigin::origin() const {
  std::lock_guard lock(mutex_);
  return origin_;
}

bool PageOrigin::admits_document(std::string_view document_url) const {
  if (document_url.empty()) return admits(Channel::Ipc, "unknown (not the top-level document)", {});
  auto sender = origin_of(document_url);
  // Only the origin is logged: the rest of an address may carry what the page was given.
  return admits(Channel::Ipc, sender.value_or("none"), sender);
}

bool PageOrigin::admits_request(const std::vector<platform_windowing::Header>& headers) const {
  std::optional<std::string> header;
  for (const auto& h : headers) {
    std::string name = h.name;
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Header names are compared in lower case, since HTTP does not distinguish case in them.
    if (name != "origin") continue;
    // Two Origin headers leave the sender in doubt.
    if (header) return admits(Channel::Api, "more than one Origin header", {});
    header = h.value;
  }
  if (!header) return admits(Channel::Api, "no Origin header", {});
  auto sender = origin_of(*header);
  // A header such as "null" does not parse as an address, so it has no origin and is refused. At
  // most 256 characters of it go to the log.
  return admits(Channel::Api, sender.value_or(header->substr(0, 256)), sender);
}

bool PageOrigin::admits(Channel channel, const std::string& sender,
                        const std::optional<std::string>& sender_origin) const {
  std::optional<std::string> expected;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    // The test that origin_ is set matters: two empty optionals compare equal, so a sender without
    // an origin would otherwise match a window without one.
    if (origin_ && sender_origin == origin_) return true;
    expected = origin_;
    // The size is tested first, so the set stops growing at the limit. The insertion succeeds only
    // for a new pair of channel and sender, which makes a repeated refusal log at DEBUG.
    first = warned_.size() < kWarnedOrigins && warned_.emplace(channel, sender).second;
  }
  if (first) {
    JOV_LOG_WARN(kPageOriginTarget, "Refused a web API request from another origin",
                 jov_log::field("window_id", window_.display()),
                 jov_log::field("channel", channel_name(channel)),
                 jov_log::debug_field("sender", sender),
                 jov_log::debug_field("origin", expected.value_or("none")));
  } else {
    JOV_LOG_DEBUG(kPageOriginTarget, "Refused a web API request from another origin",
                  jov_log::field("window_id", window_.display()),
                  jov_log::field("channel", channel_name(channel)),
                  jov_log::debug_field("sender", sender));
  }
  return false;
}

}  // namespace jov_desktop::webview
