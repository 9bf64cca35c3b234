// The URL-scheme handlers: icons, completion specifications, page bundles and the binary
// API endpoint.
#include <atomic>
#include <base_error/result.hpp>
#include <chrono>
#include <set>

#include "base_json/nlohmann.hpp"
#include "jov_desktop/platform/state.hpp"
#include "jov_desktop/protocol.hpp"
#include "jov_desktop/url.hpp"
#include "jov_desktop/webview/page_origin.hpp"
#include "jov_log/log.hpp"
#include "jov_request/durnhold.hpp"
#include "jov_request/error.hpp"
#include "jov_util/directories.hpp"
#include "jov_util/markup.hpp"
#include "platform_async/mpsc.hpp"
#include "tazu_vorlin_runtime/client/orchestrator/http.hpp"

namespace jov_desktop::protocol {

namespace {

namespace asio = boost::asio;
namespace pw = platform_windowing;
constexpr std::string_view kProtocolsTarget = "jov_desktop::protocol";

pw::SchemeResponse status(int code, std::string text) {
  return pw::SchemeResponse{code, "text/plain", {}, std::move(text)};
}

std::string content_type(std::string_view path) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".png", "image/png"},
      {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},    {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  for (const auto& t : kTypes) {
    if (path.ends_with(t.ext)) return std::string(t.type);
  }
  return "application/octet-stream";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-escapes decoded; none for a broken escape.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<std::string> query_param(const url::Url& u, std::string_view name) {
  if (!u.query()) return std::nullopt;
  std::string_view q = *u.query();
  while (!q.empty()) {
    auto amp = q.find('&');
    auto pair = q.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      std::string value(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
      for (auto& c : value) {
        if (c == '+') c = ' ';
      }
      return percent_decode(value);
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> header(const pw::SchemeRequest& request, std::string_view name) {
  for (const auto& h : request.headers) {
    if (h.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(h.name[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return h.value;
  }
  return std::nullopt;
}

// The schemes are told apart by origin, so the page (served by "yelmcliresource" or a
// developer host) reads "api", "icon" and "spec" answers as a cross-origin fetch; only our
// own pages are ever loaded in these webviews (the navigation policy), so the answer admits
// the asking origin.
pw::SchemeResponse admit_origin(const pw::SchemeRequest& request, pw::SchemeResponse response) {
  if (auto origin = header(request, "Origin")) {
    response.headers.push_back({"Access-Control-Allow-Origin", *origin});
    response.headers.push_back({"Vary", "Origin"});
  }
  return response;
}

}  // namespace

pw::SchemeResponse serve_file(const jov_os_shim::Context& ctx, const std::filesystem::path& root,
                              std::string_view relative) {
  auto decoded = percent_decode(relative);
  if (!decoded || decoded->find('\0') != std::string::npos) return status(403, "forbidden");
  std::string path = *decoded;
  while (path.starts_with("/")) path.erase(0, 1);
  if (path.empty() || path.ends_with("/")) path += "index.html";
  std::filesystem::path file = root;
  std::string_view rest = path;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find('\\') != std::string_view::npos) {
      JOV_LOG_WARN(kProtocolsTarget, "Refused a path outside the bundle",
                   jov_log::debug_field("path", std::string(relative)));
      return status(403, "forbidden");
    }
    file /= std::string(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // A link inside the bundle must not lead out of it.
  if (ctx.fs().is_real() || ctx.fs().is_chroot()) {
    std::error_code ec;
    auto real_root = std::filesystem::canonical(ctx.fs().chroot_path(root), ec);
    if (ec) return status(404, "not found");
    auto real_file = std::filesystem::canonical(ctx.fs().chroot_path(file), ec);
    if (ec) return status(404, "not found");
    auto [r, f] =
        std::mismatch(real_root.begin(), real_root.end(), real_file.begin(), real_file.end());
    if (r != real_root.end() || f == real_file.end()) {
      JOV_LOG_WARN(kProtocolsTarget, "Refused a link that leads outside the bundle",
                   jov_log::debug_field("path", std::string(relative)));
      return status(403, "forbidden");
    }
  }
  auto bytes = ctx.fs().read(file);
  if (!bytes) return status(404, "not found");
  return pw::SchemeResponse{200, content_type(path), {}, std::string(bytes->begin(), bytes->end())};
}

namespace icons {
namespace {
pw::SchemeResponse answer(const pw::SchemeRequest& request) {
  auto u = url::Url::parse(request.uri);
  if (!u) return status(400, "bad icon address");
  std::optional<platform::IconRequest> lookup;
  if (auto type = query_param(*u, "type")) {
    lookup = platform::IconRequest{platform::IconRequest::Kind::FileType, *type};
  } else if (auto path = query_param(*u, "path")) {
    lookup = platform::IconRequest{platform::IconRequest::Kind::Path, *path};
  } else if (auto path = percent_decode(u->path()); path && path->size() > 1) {
    lookup = platform::IconRequest{platform::IconRequest::Kind::Path, *path};
  }
  if (!lookup) return status(400, "bad icon address");
  auto asset = platform::PlatformState::icon_lookup(*lookup);
  if (!asset) return status(404, "no icon");
  std::string type = asset->kind == platform::IconAsset::Kind::Png ? "image/png" : "image/svg+xml";
  return pw::SchemeResponse{200, type, {}, std::string(asset->bytes->begin(), asset->bytes->end())};
}
}  // namespace

asio::awaitable<pw::SchemeResponse> handle(jov_os_shim::Context, pw::SchemeRequest request) {
  co_return admit_origin(request, answer(request));
}
}  // namespace icons

namespace spec {

namespace {

// One index as a folder's index.json gives it: the list of spec names, or why not.
using Index = base_error::Result<std::vector<std::string>, std::string>;

// The cache and its asynchronous mutex: one token in a channel; holding the token is
// holding the lock, so a task waiting for it suspends instead of blocking its worker.
struct Cache {
  Cache() {
    auto [tx, rx] = platform_async::unbounded_channel<bool>();
    (void)tx.send(true);
    token_tx.emplace(std::move(tx));
    token_rx.emplace(std::move(rx));
  }
  std::optional<platform_async::Sender<bool>> token_tx;
  std::optional<platform_async::Receiver<bool>> token_rx;
  std::optional<std::vector<Index>> index;
};
Cache& cache() {
  static Cache c;
  return c;
}

class Guard {
 public:
  static asio::awaitable<Guard> lock() {
    (void)co_await cache().token_rx->recv();
    co_return Guard();
  }
  Guard(Guard&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  Guard(const Guard&) = delete;
  ~Guard() {
    if (held_) (void)cache().token_tx->send(true);
  }

 private:
  Guard() = default;
  bool held_ = true;
};

Index parse_index(std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  // The plain form is an array of names; an object keeps them under "completions".
  if (json.is_object() && json.contains("completions")) json = json["completions"];
  if (!json.is_array()) return std::unexpected(std::string("index is not a list of spec names"));
  std::vector<std::string> names;
  for (const auto& n : json) {
    if (n.is_string()) names.push_back(n.get<std::string>());
  }
  return names;
}

Index read_index(const jov_os_shim::Context& ctx, const std::filesystem::path& folder) {
  auto text = ctx.fs().read_to_string(folder / "index.json");
  if (!text) return std::unexpected(jov_os_shim::error_chain(text.error()));
  return parse_index(*text);
}

namespace rc = jov_request::request_client;
namespace durnhold = jov_request::durnhold;

constexpr std::chrono::seconds kContentIndexTimeout{30};

asio::awaitable<base_error::Result<rc::ResponseHead, rc::ClientError>> get_through_client(
    const std::string& url) {
  rc::Request request;
  request.url = url;
  // The index cache stays locked while its parts are fetched: a content network that never
  // answers must not hold every later index request with it.
  request.total_timeout = kContentIndexTimeout;
  auto sending = durnhold::CLIENT->execute(std::move(request));
  co_return co_await std::move(sending);
}

// The content network's index, through the sign-on client: a refusal (403) is answered once
// with the sign-on cookies from the cookie file, added to the client's jar.
asio::awaitable<Index> fetch_index(std::string url) {
  using jov_request::error::Error;
  auto head = co_await get_through_client(url);
  if (head && head->status == 403) {
    auto cookies = durnhold::DurnholdCookies::load_default();
    if (!cookies) co_return std::unexpected(Error::durnhold(cookies.error()).display());
    for (const auto& [at, cookie] : cookies->cookies) durnhold::JAR.add(at, cookie);
    head = co_await get_through_client(url);
  }
  if (!head) co_return std::unexpected(Error::http(head.error()).display());
  if (head->status != 200)
    co_return std::unexpected("the index at " + url + " answered HTTP " +
                              std::to_string(head->status));
  auto reading = tazu_vorlin_runtime::client::orchestrator::http::body_to_bytes(
      tazu_vorlin_types::body::SdkBody::from_stream(std::move(head->body)));
  auto text = co_await std::move(reading);
  if (!text) {
    if (const auto* e = dynamic_cast<const rc::ClientError*>(text.error().get()))
      co_return std::unexpected(Error::http(*e).display());
    co_return std::unexpected(text.error()->to_string());
  }
  co_return parse_index(text->view());
}

}  // namespace

std::vector<std::filesystem::path> spec_folders(const jov_os_shim::Context& ctx) {
  std::vector<std::filesystem::path> out;
  if (auto data = jov_util::directories::jov_data_dir()) out.push_back(*data / "specs");
  if (auto resources = jov_util::directories::resources_path_ctx(ctx))
    out.push_back(*resources / "specs");
  return out;
}

std::optional<std::string> content_index_url(const jov_os_shim::Context& ctx) {
  auto url = ctx.env().get("YELM_SPEC_INDEX_URL");
  if (!url || url->empty()) return std::nullopt;
  return *url;
}

asio::awaitable<void> clear_index_cache() {
  auto guard = co_await Guard::lock();
  cache().index.reset();
}

static asio::awaitable<pw::SchemeResponse> answer(jov_os_shim::Context ctx,
                                                  const pw::SchemeRequest& request) {
  auto u = url::Url::parse(request.uri);
  if (!u) co_return status(400, "bad spec address");
  auto folders = spec_folders(ctx);
  if (u->path() == "/index.json") {
    std::vector<Index> indexes;
    {
      auto guard = co_await Guard::lock();
      if (!cache().index) {
        std::vector<Index> fresh;
        for (const auto& folder : folders) fresh.push_back(read_index(ctx, folder));
        if (auto url = content_index_url(ctx)) fresh.push_back(co_await fetch_index(*url));
        cache().index = std::move(fresh);
      }
      indexes = *cache().index;
    }
    // Merged in folder order, the content network's last, each name once.
    std::set<std::string> seen;
    nlohmann::json names = nlohmann::json::array();
    for (const auto& index : indexes) {
      if (!index) {
        JOV_LOG_DEBUG(kProtocolsTarget, "Spec index unavailable",
                      jov_log::field("err", index.error()));
        continue;
      }
      for (const auto& name : *index) {
        if (seen.insert(name).second) names.push_back(name);
      }
    }
    co_return pw::SchemeResponse{
        200, "application/json", {}, nlohmann::json{{"completions", names}}.dump()};
  }
  for (const auto& folder : folders) {
    auto response = serve_file(ctx, folder, u->path());
    if (response.status != 404) co_return response;
  }
  co_return status(404, "not found");
}

asio::awaitable<pw::SchemeResponse> handle(jov_os_shim::Context ctx, pw::SchemeRequest request) {
  auto pending = answer(std::move(ctx), request);
  auto response = co_await std::move(pending);
  co_return admit_origin(request, std::move(response));
}

}  // namespace spec

namespace resource {
namespace {

// In place of the start page of a window whose bundle is not installed (a build run from the
// source tree): a short page that names the page and the folder looked in. `warned` is the
// window's handler's own, so the warning is logged once per window.
pw::SchemeResponse missing_bundle(const webview::window_id::WindowId& window,
                                  const std::filesystem::path& folder, std::atomic<bool>& warned) {
  if (!warned.exchange(true)) {
    JOV_LOG_WARN(kProtocolsTarget, "Page bundle is not installed",
                 jov_log::field("window", window.text()),
                 jov_log::debug_field("folder", folder.string()));
  }
  const std::string name = jov_util::markup::escape(window.text()),
                    where = jov_util::markup::escape(folder.string());
  std::string page =
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Missing page: " + name +
      "</title></head>\n<body style=\"font-family: sans-serif; margin: 2em\">\n<h1>The " + name +
      " page is not installed</h1>\n<p>No page bundle was found in <code>" + where +
      "</code>.</p>\n<p>Install the product's pages there, or point the setting developer." + name +
      ".host at a page server.</p>\n</body></html>\n";
  return pw::SchemeResponse{404, "text/html; charset=utf-8", {}, std::move(page)};
}

bool is_start_page(std::string_view path) {
  return path.empty() || path == "/" || path == "/index.html";
}

}  // namespace

utils::ProtocolHandler handler(webview::window_id::WindowId window) {
  auto warned = std::make_shared<std::atomic<bool>>(false);
  return [window, warned](jov_os_shim::Context ctx,
                          pw::SchemeRequest request) -> asio::awaitable<pw::SchemeResponse> {
    auto u = url::Url::parse(request.uri);
    auto root = jov_util::directories::resources_path_ctx(ctx);
    if (!u || !root) co_return status(404, "not found");
    const auto folder = *root / "web" / window.text();
    auto response = serve_file(ctx, folder, u->path());
    if (response.status == 404 && is_start_page(u->path()) &&
        !ctx.fs().exists(folder / "index.html")) {
      co_return missing_bundle(window, folder, *warned);
    }
    co_return response;
  };
}
}  // namespace resource

namespace api {
namespace {

// Only the window's own origin is ever named as allowed, and only to a request of it.
pw::SchemeResponse admit_window_origin(const webview::PageOrigin& origin,
                                       pw::SchemeResponse response) {
  if (auto allowed = origin.origin()) {
    response.headers.push_back({"Access-Control-Allow-Origin", *allowed});
    response.headers.push_back({"Vary", "Origin"});
  }
  return response;
}

}  // namespace

utils::ProtocolHandler handler(webview::window_id::WindowId window, request::ApiContext states,
                               std::shared_ptr<const webview::PageOrigin> origin) {
  states.window_id = std::move(window);
  return [states, origin](jov_os_shim::Context ctx,
                          pw::SchemeRequest request) -> asio::awaitable<pw::SchemeResponse> {
    // A frame or page of another origin learns nothing, not even whether the request was
    // well formed, and runs nothing.
    if (!origin->admits_request(request.headers)) co_return status(403, "forbidden");
    if (request.method == "OPTIONS") {
      auto preflight = admit_window_origin(*origin, pw::SchemeResponse{204, "text/plain", {}, {}});
      preflight.headers.push_back({"Access-Control-Allow-Methods", "POST"});
      preflight.headers.push_back({"Access-Control-Allow-Headers", "Content-Type"});
      co_return preflight;
    }
    if (request.method != "POST")
      co_return admit_window_origin(*origin, status(405, "method not allowed"));
    auto type = header(request, "Content-Type");
    if (!type || !type->starts_with(kContentType))
      co_return admit_window_origin(*origin, status(415, "unsupported media type"));
    auto context = states;
    context.ctx = std::move(ctx);
    std::vector<std::uint8_t> body(request.body.begin(), request.body.end());
    auto decoded = request::Request::decode(body);
    base_error::Result<request::Request, request::Error> r =
        decoded ? base_error::Result<request::Request, request::Error>(std::move(*decoded))
                : std::unexpected(request::Error::protobuf(decoded.error().to_string()));
    auto pending = request::handle(std::move(context), std::move(r));
    auto answer = co_await std::move(pending);
    auto bytes = answer.encode_to_vec();
    co_return admit_window_origin(
        *origin, pw::SchemeResponse{
                     200, std::string(kContentType), {}, std::string(bytes.begin(), bytes.end())});
  };
}
}  // namespace api

}  // namespace jov_desktop::protocol
