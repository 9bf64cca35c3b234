// Requests about the application itself: the ping, the platform it runs on, and opening a
// URL with the desktop's opener.
#include <algorithm>
#include <cctype>

#include "handlers.hpp"
#include "jov_log/log.hpp"
#include "jov_util/manifest.hpp"
#include "jov_util/open.hpp"

namespace jov_desktop::request::handlers {

namespace {

namespace asio = boost::asio;
using Submessage = jov::client_originated_message::Submessage;
constexpr std::string_view kApplicationTarget = "jov_desktop::request";

bool contains_word(std::string text, std::string_view word) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text.find(word) != std::string::npos;
}

// The session's desktop as the session manager announces it ("ubuntu:GNOME", "gnome").
std::optional<std::int32_t> desktop_environment(const jov_os_shim::env::Env& env) {
  for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "GDMSESSION"}) {
    auto value = env.get_os(name);
    if (value && contains_word(*value, "gnome")) return jov::DESKTOP_ENVIRONMENT_GNOME;
  }
  return std::nullopt;
}

// The session's display server: the session type, else the display a client would reach.
std::optional<std::int32_t> display_server(const jov_os_shim::env::Env& env) {
  if (auto type = env.get_os("XDG_SESSION_TYPE")) {
    if (*type == "wayland") return jov::DISPLAY_SERVER_PROTOCOL_WAYLAND;
    if (*type == "x11") return jov::DISPLAY_SERVER_PROTOCOL_X11;
  }
  if (env.get_os("WAYLAND_DISPLAY")) return jov::DISPLAY_SERVER_PROTOCOL_WAYLAND;
  if (env.get_os("DISPLAY")) return jov::DISPLAY_SERVER_PROTOCOL_X11;
  return std::nullopt;
}

// How the installation was packaged: its bundle metadata, else an AppImage when it runs as one.
std::optional<std::int32_t> bundle_type(const jov_os_shim::Context& ctx) {
  auto text = jov_util::manifest::bundle_metadata_json(ctx);
  if (!text)
    JOV_LOG_DEBUG(kApplicationTarget, "Failed to get bundle metadata",
                  jov_log::field("err", text.error().debug()));
  if (text && *text) {
    auto metadata = jov_util::manifest::parse_bundle_metadata(**text);
    if (metadata && *metadata) {
      using Kind = jov_util::manifest::FileType::Kind;
      switch ((*metadata)->packaged_as.kind()) {
        case Kind::AppImage:
          return jov::APP_BUNDLE_TYPE_APPIMAGE;
        case Kind::Deb:
          return jov::APP_BUNDLE_TYPE_DEB;
        default:
          return std::nullopt;
      }
    }
  }
  if (ctx.env().in_appimage()) return jov::APP_BUNDLE_TYPE_APPIMAGE;
  return std::nullopt;
}

Result platform_info(const ApiContext& c, const jov::GetPlatformInfoRequest&) {
  jov::GetPlatformInfoResponse response;
  // On macOS the answer is the default alone: an empty message.
  if (c.ctx.platform().os() == jov_os_shim::platform::Os::Linux) {
    response.os = jov::OS_LINUX;
    response.desktop_environment = desktop_environment(c.ctx.env());
    response.display_server_protocol = display_server(c.ctx.env());
    response.app_bundle_type = bundle_type(c.ctx);
  }
  return Answer(Answer::GetPlatformInfoResponse{std::move(response)});
}

Result open_in_external_application(const ApiContext&,
                                    const jov::OpenInExternalApplicationRequest& request) {
  if (!request.url) return failure("No url provided to open");
  // The opener runs detached: its failing exit comes later and is only logged.
  auto opened = jov_util::open::open_url(*request.url, [](const jov_util::open::Error& error) {
    JOV_LOG_ERROR(kApplicationTarget, "Failed to open URL", jov_log::field("err", error.display()));
  });
  if (!opened) return failure(opened.error().display());
  return std::nullopt;
}

}  // namespace

Registered register_application(RequestTable& table) {
  using S = Submessage;
  return first_refusal({
      table.on<S::PingRequest>(
          kOwner,
          [](ApiContext, const jov::PingRequest&, const Request&) -> asio::awaitable<Result> {
            co_return Answer(Answer::PingResponse{});
          }),
      add_blocking<S::GetPlatformInfoRequest>(table, &platform_info),
      add_blocking<S::OpenInExternalApplicationRequest>(table, &open_in_external_application),
  });
}

}  // namespace jov_desktop::request::handlers
