// The URL-scheme handlers: icons, completion specifications, page bundles and the binary
// API endpoint.
#include <atomic>
#include <base_error/result.hpp>
#include <charconv>
#include <chrono>
#include <unordered_set>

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
#include "platform_async/blocking_pool.hpp"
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

// One index as a folder's index.json gives it: the list of spec names, or why not.
using Index = base_error::Result<std::vector<std::string>, std::string>;

// The cache and its asynchronous mutex: one token in a channel; holding the token is
// holding the lock, so a task waiting for it suspends instead of blocking its worker.
struct IndexCache {
  IndexCache() {
    auto [tx, rx] = platform_async::unbounded_channel<bool>();
    (void)tx.send(true);
    token_tx.emplace(std::move(tx));
    token_rx.emplace(std::move(rx));
  }
  std::optional<platform_async::Sender<bool>> token_tx;
  std::optional<platform_async::Receiver<bool>> token_rx;
  // Shared with the answers being written, which need not copy the names.
  std::shared_ptr<const std::vector<Index>> index;
};
IndexCache INDEX_CACHE;

namespace {

class Guard {
 public:
  static asio::awaitable<Guard> lock() {
    (void)co_await INDEX_CACHE.token_rx->recv();
    co_return Guard();
  }
  Guard(Guard&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  Guard(const Guard&) = delete;
  ~Guard() {
    if (held_) (void)INDEX_CACHE.token_tx->send(true);
  }

 private:
  Guard() = default;
  bool held_ = true;
};

// Collects the completion names of an index as the parser meets them, so that a long index is
// never held as a document as well: the plain form is an array of names; an object keeps
// them under "completions" (the last such member counts). Any other element is skipped.
class IndexNames final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The names, or none when the text is not an index.
  std::optional<std::vector<std::string>> take() {
    if (top_ == Top::Array || (top_ == Top::Object && completions_are_list_))
      return std::move(names_);
    return std::nullopt;
  }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& text) override {
    if ((depth_ == 1 && top_ == Top::Array) || (depth_ == 2 && in_completions_)) {
      names_.push_back(std::move(text));
      return true;
    }
    return scalar();
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_ = Top::Object;
    completions_value(false);
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1 && top_ == Top::Object) completions_next_ = name == "completions";
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) top_ = Top::Array;
    if (completions_next_ && depth_ == 1) in_completions_ = true;
    completions_value(true);
    ++depth_;
    return true;
  }
  bool end_array() override {
    if (--depth_ == 1) in_completions_ = false;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Top { None, Array, Object };
  bool scalar() {
    completions_value(false);
    return true;
  }
  // A value starts; when it is that of "completions", it replaces any earlier one.
  void completions_value(bool is_list) {
    if (!completions_next_ || depth_ != 1) return;
    completions_next_ = false;
    completions_are_list_ = is_list;
    names_.clear();
  }

  std::vector<std::string> names_;
  int depth_ = 0;
  Top top_ = Top::None;
  bool completions_next_ = false;
  bool in_completions_ = false;
  bool completions_are_list_ = false;
};

Index parse_index(std::string_view text) {
  IndexNames reader;
  const bool read =
      nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
  auto names = read ? reader.take() : std::nullopt;
  if (!names) return std::unexpected(std::string("index is not a list of spec names"));
  return std::move(*names);
}

Index read_index(const jov_os_shim::Context& ctx, const std::filesystem::path& folder) {
  // A folder's index is bounded like the content network's: the page asks for the merged
  // index whenever it likes, and what the folder holds is held in memory until cleared.
  auto text = ctx.fs().read_to_string(folder / "index.json", kMaxContentIndexBytes);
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

// Passes a body on until more than `limit` bytes have come, then ends it early and notes
// that it was cut; dropping the source stops its transfer.
class CappedBody final : public tazu_vorlin_types::body::BodyStream {
 public:
  CappedBody(std::unique_ptr<BodyStream> source, std::size_t limit, std::shared_ptr<bool> cut)
      : source_(std::move(source)), limit_(limit), cut_(std::move(cut)) {}
  tazu_vorlin_types::body::PollData poll_data(tazu_vorlin_types::body::PollContext& cx) override {
    if (!source_) return tazu_vorlin_types::body::End{};
    auto polled = source_->poll_data(cx);
    if (const auto* bytes = std::get_if<tazu_vorlin_types::body::Bytes>(&polled)) {
      seen_ += bytes->size();
      if (seen_ > limit_) {
        *cut_ = true;
        source_.reset();
        return tazu_vorlin_types::body::End{};
      }
    }
    return polled;
  }
  tazu_vorlin_types::body::PollTrailers poll_trailers(
      tazu_vorlin_types::body::PollContext& cx) override {
    if (!source_) return std::optional<tazu_vorlin_types::body::Trailers>{};
    return source_->poll_trailers(cx);
  }
  bool is_end_stream() const override { return !source_ || source_->is_end_stream(); }
  tazu_vorlin_types::body::SizeHint size_hint() const override { return {}; }

 private:
  std::unique_ptr<BodyStream> source_;
  std::size_t limit_;
  std::size_t seen_ = 0;
  std::shared_ptr<bool> cut_;
};

// The length a response announces, when it announces one that reads as a number.
std::optional<std::uint64_t> announced_length(const rc::ResponseHead& head) {
  for (const auto& [name, value] : head.headers) {
    if (name.size() != 14 ||
        !std::equal(name.begin(), name.end(), "content-length", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
      continue;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && end == value.data() + value.size()) return n;
  }
  return std::nullopt;
}

std::string too_large(const std::string& url) {
  return "the index at " + url + " is larger than " + std::to_string(kMaxContentIndexBytes) +
         " bytes";
}

// The sign-on cookies, read on the blocking pool: the file is the user's to replace, and a
// runtime worker must not wait on it.
asio::awaitable<base_error::Result<durnhold::DurnholdCookies, durnhold::DurnholdError>>
load_cookies() {
  auto job =
      platform_async::spawn_blocking([] { return durnhold::DurnholdCookies::load_default(); });
  auto joining = job.join();
  auto joined = co_await std::move(joining);
  if (!joined) {
    co_return std::unexpected(durnhold::DurnholdError::failed_to_read(
        "the read ended without a result: " + joined.error().to_string()));
  }
  co_return std::move(*joined);
}

// The content network's index, through the sign-on client: a refusal (403) is answered once
// with the sign-on cookies from the cookie file, added to the client's jar. The answer is
// held whole and its names are kept until the cache is cleared, so it is refused past
// kMaxContentIndexBytes.
asio::awaitable<Index> fetch_index(std::string url) {
  using jov_request::error::Error;
  auto head = co_await get_through_client(url);
  if (head && head->status == 403) {
    auto loading = load_cookies();
    auto cookies = co_await std::move(loading);
    if (!cookies) co_return std::unexpected(Error::durnhold(cookies.error()).display());
    for (const auto& [at, cookie] : cookies->cookies) durnhold::JAR.add(at, cookie);
    head = co_await get_through_client(url);
  }
  if (!head) co_return std::unexpected(Error::http(head.error()).display());
  if (head->status != 200)
    co_return std::unexpected("the index at " + url + " answered HTTP " +
                              std::to_string(head->status));
  if (auto length = announced_length(*head); length && *length > kMaxContentIndexBytes) {
    JOV_LOG_WARN(kProtocolsTarget, "Refused the content network's index",
                 jov_log::field("err", too_large(url)));
    co_return std::unexpected(too_large(url));
  }
  auto cut = std::make_shared<bool>(false);
  auto reading = tazu_vorlin_runtime::client::orchestrator::http::body_to_bytes(
      tazu_vorlin_types::body::SdkBody::from_stream(
          std::make_unique<CappedBody>(std::move(head->body), kMaxContentIndexBytes, cut)));
  auto text = co_await std::move(reading);
  if (*cut) {
    JOV_LOG_WARN(kProtocolsTarget, "Refused the content network's index",
                 jov_log::field("err", too_large(url)));
    co_return std::unexpected(too_large(url));
  }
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
  INDEX_CACHE.index.reset();
}

static asio::awaitable<pw::SchemeResponse> answer(jov_os_shim::Context ctx,
                                                  const pw::SchemeRequest& request) {
  auto u = url::Url::parse(request.uri);
  if (!u) co_return status(400, "bad spec address");
  auto folders = spec_folders(ctx);
  if (u->path() == "/index.json") {
    std::shared_ptr<const std::vector<Index>> indexes;
    {
      auto guard = co_await Guard::lock();
      if (!INDEX_CACHE.index) {
        std::vector<Index> fresh;
        for (const auto& folder : folders) fresh.push_back(read_index(ctx, folder));
        if (auto url = content_index_url(ctx)) fresh.push_back(co_await fetch_index(*url));
        INDEX_CACHE.index = std::make_shared<const std::vector<Index>>(std::move(fresh));
      }
      indexes = INDEX_CACHE.index;
    }
    // Merged in folder order, the content network's last, each name once; written out name
    // by name, since an index may hold many.
    std::unordered_set<std::string_view> seen;
    std::string body = "{\"completions\":[";
    for (const auto& index : *indexes) {
      if (!index) {
        JOV_LOG_DEBUG(kProtocolsTarget, "Spec index unavailable",
                      jov_log::field("err", index.error()));
        continue;
      }
      for (const auto& name : *index) {
        if (!seen.insert(name).second) continue;
        if (seen.size() > 1) body += ',';
        body += nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
    }
    body += "]}";
    co_return pw::SchemeResponse{200, "application/json", {}, std::move(body)};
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
