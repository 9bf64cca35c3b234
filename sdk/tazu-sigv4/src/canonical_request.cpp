/*
 * Turns a request and its signing parameters into the canonical text whose hash is signed.
 * CanonicalRequest::from does the work in one pass: path, payload hash, headers, list of signed
 * names, then the signature values and the query. It reports bad input as an error instead of
 * signing it. Rendering walks the list of signed names and looks each one up in the header map, so
 * list and map must come from the same pass. SigningScope and StringToSign then produce the short
 * texts that tie the hash to a date, region and service.
 */
#include "tazu_sigv4/http_request/canonical_request.hpp"

#include <algorithm>
#include <base_error/result.hpp>

#include "platform_utf8/utf8.hpp"
#include "tazu_sigv4/date_time.hpp"
#include "tazu_sigv4/http_request/uri_path_normalization.hpp"
#include "tazu_vorlin_http/query_writer.hpp"
#include "tazu_vorlin_runtime_api/http/headers.hpp"
#include "tazu_vorlin_types/percent_encoding.hpp"

namespace tazu_sigv4::http_request::canonical_request {

namespace {

using error::CanonicalRequestError;
using settings::PayloadChecksumKind;
using settings::PercentEncodingMode;
using settings::SessionTokenMode;
using settings::SignatureLocation;
using settings::UriPathNormalizationMode;
namespace hdr = tazu_vorlin_runtime_api::http::headers;
namespace pe = tazu_vorlin_types::percent_encoding;

// The slash stays literal so that segments remain separated. The percent sign is not in the set,
// so an escape that is already in the path gets escaped again.
constexpr pe::AsciiSet kPathSet = pe::kQueryUnreserved.with("/");
constexpr std::string_view kDefaultTokenHeader = "x-zorv-security-token";
constexpr std::string_view kDefaultTokenParam = "X-Zorv-Security-Token";

// Spaces (only U+0020) trimmed from both ends; runs of spaces inside become one space.
std::string normalize_header_value(std::string_view value) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  // Only two adjacent spaces call for a rewrite. Tabs do not count, so "a<tab> b" written with one
  // tab and one space stays as it is.
  if (value.find("  ") == std::string_view::npos) return std::string(value);
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // Keeps the first space of a run and drops the rest: in "a   b" the second and third space
    // find a space at the end of out, which leaves "a b".
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

// The port as written in an authority ("host:0443" gives "0443"), or none.
std::optional<std::string_view> port_text(std::string_view authority) {
  // An IPv6 host has colons inside its brackets, so a colon counts only after the last bracket.
  // "[::1]" has its last colon at 2 and its bracket at 4 and yields none; "[::1]:443" yields
  // "443".
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::size_t bracket = authority.rfind(']');
  if (bracket != std::string_view::npos && bracket > colon) return std::nullopt;
  return authority.substr(colon + 1);
}

// Derives the host header for a request that brings none. It fails if the URI lacks an authority
// or a host, since the host must be signed.
base_error::Result<std::string, CanonicalRequestError> host_value(const sign::Uri& uri) {
  auto authority = uri.authority();
  auto host = uri.host();
  if (!authority || !host) {
    return std::unexpected(CanonicalRequestError::invalid_uri(tazu_vorlin_types::error::box_message(
        "the request has no host header and its URI has no host")));
  }
  const auto scheme = uri.scheme();
  const auto port = port_text(*authority);
  // The port is compared as text and against its own scheme: "https" with "443" loses the port,
  // while "http" with "443" or with "0080" keeps it.
  if (scheme && port &&
      ((*scheme == "http" && *port == "80") || (*scheme == "https" && *port == "443"))) {
    return std::string(*host);
  }
  return std::string(*authority);
}

// Only the verdict matters here; the header value built for the check is dropped.
base_error::Result<void, CanonicalRequestError> check_value(const std::string& value) {
  auto checked = hdr::make_header_value(value);
  if (!checked)
    return std::unexpected(CanonicalRequestError::invalid_header_value(
        tazu_vorlin_types::error::box_error(std::move(checked.error()))));
  return {};
}

// Returns -1 for anything but a hexadecimal digit, so callers test for >= 0 before using the
// result.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding of one name or value.
std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      // A plus stands for a space in form encoding. "x+y" becomes "x y" here and is written as
      // "x%20y" in the canonical query.
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      // "%7e" gives 7 * 16 + 14 = 126, a tilde. The two digits are then skipped. An incomplete or
      // malformed escape such as "%zz" takes the last branch and stays literal.
      bytes.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Escapes can produce bytes that are not UTF-8. "%FF" decodes to one such byte, which becomes
  // the replacement character and ends up as "%EF%BF%BD".
  if (platform_utf8::is_valid(bytes)) return bytes;
  return platform_utf8::lossy(bytes);
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. An empty query runs it once, with
  // an empty piece that is skipped.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    // A name without "=" gets an empty value, so "flag" is later written as "flag=". Otherwise the
    // first "=" splits, and later ones belong to the value.
    if (eq == std::string_view::npos) {
      out.emplace_back(form_decode(piece), std::string());
    } else {
      out.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
  }
  return out;
}

}  // namespace

// ---- header map ----------------------------------------------------------------------------

const HeaderMap::Entry* HeaderMap::find(std::string_view name) const {
  // Compares names exactly, so callers pass the name in the form in which it was stored. The
  // result points into the map's own storage.
  for (const auto& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Repeated names share one entry and keep their order of arrival: "X-Custom: 1" followed by
// "x-custom: 2" renders as "1,2".
void HeaderMap::append(std::string_view name, Value value) {
  for (auto& e : entries_) {
    if (e.name == name) {
      e.values.push_back(std::move(value));
      return;
    }
  }
  entries_.push_back(Entry{std::string(name), {std::move(value)}});
}

// Replaces all earlier values of the name. Signing uses it for headers that must have a single
// value of its own choosing.
void HeaderMap::insert(std::string_view name, Value value) {
  for (auto& e : entries_) {
    if (e.name == name) {
      e.values.clear();
      e.values.push_back(std::move(value));
      return;
    }
  }
  entries_.push_back(Entry{std::string(name), {std::move(value)}});
}

std::string encode_path(std::string_view path) { return pe::encode(path, kPathSet); }

// ---- canonical request ---------------------------------------------------------------------

base_error::Result<CanonicalRequest, CanonicalRequestError> CanonicalRequest::from(
    const sign::SignableRequest& request, const ::tazu_sigv4::sign::v4::SigningParams& params) {
  // Null means an identity without credentials, which cannot sign.
  const auto* creds = params.credentials();
  if (creds == nullptr) return std::unexpected(CanonicalRequestError::unsupported_identity_type());
  const auto& settings = params.settings;

  // Path.
  std::string_view raw_path = request.uri.path();
  if (raw_path.empty()) raw_path = "/";
  // Borrows from the request's URI; the path is copied into a string of its own only when
  // canonical_path is made.
  tazu_vorlin_types::CowStr path = tazu_vorlin_types::CowStr::borrowed(raw_path);
  if (settings.uri_path_normalization_mode == UriPathNormalizationMode::Enabled) {
    path = uri_path_normalization::normalize_uri_path(raw_path);
  }
  // Double mode escapes on top of the escapes already in the URI, so "/a%20b" becomes "/a%2520b".
  // Otherwise the path goes in as it stands.
  std::string canonical_path = settings.percent_encoding_mode == PercentEncodingMode::Double
                                   ? encode_path(path.view())
                                   : std::move(path).into_owned();

  // Payload hash.
  std::string payload_hash;
  if (auto* bytes = std::get_if<std::string_view>(&request.body)) {
    payload_hash = ::tazu_sigv4::sign::v4::sha256_hex_string(*bytes);
  } else if (std::holds_alternative<sign::UnsignedPayload>(request.body)) {
    payload_hash = "UNSIGNED-PAYLOAD";
  } else if (auto* pre = std::get_if<sign::Precomputed>(&request.body)) {
    // The given hash is taken over without being recomputed. It is checked as a header value only
    // if it is sent in one.
    payload_hash = pre->hash;
  } else {
    payload_hash = "STREAMING-UNSIGNED-PAYLOAD-TRAILER";
  }

  std::string date_time = date_time::format_date_time(params.time);

  // Headers.
  HeaderMap headers;
  // Room for the four headers that may be added below: host, date, session token and payload
  // checksum.
  headers.reserve(request.headers.size() + 4);
  for (const auto& [name, value] : request.headers) {
    auto lower = hdr::header_name(name);
    if (!lower) {
      return std::unexpected(CanonicalRequestError::invalid_header_name(
          tazu_vorlin_types::error::box_error(std::move(lower.error()))));
    }
    // Normalising comes first, so the check sees the value that will be signed. It removes spaces
    // only, so a line break still reaches the check and is refused.
    std::string normalized = normalize_header_value(value);
    if (auto ok = check_value(normalized); !ok) return std::unexpected(std::move(ok.error()));
    headers.append(*lower, HeaderMap::Value{std::move(normalized), false});
  }
  // A host header of the request takes precedence over the URI.
  if (headers.find("host") == nullptr) {
    auto host = host_value(request.uri);
    if (!host) return std::unexpected(std::move(host.error()));
    headers.insert("host", HeaderMap::Value{std::move(*host), false});
  }
  const std::string_view token_header =
      settings.session_token_name_override.value_or(kDefaultTokenHeader);
  const bool in_headers = settings.signature_location == SignatureLocation::Headers;
  if (in_headers) {
    // Inserted, not appended: a date supplied by the request would otherwise be joined to this one
    // with a comma.
    headers.insert("x-zorv-date", HeaderMap::Value{date_time, false});
    if (auto token = creds->session_token()) {
      std::string value(*token);
      if (auto ok = check_value(value); !ok) return std::unexpected(std::move(ok.error()));
      // The last member marks the value as sensitive, which is what hides it in the redacted
      // rendering.
      headers.insert(token_header, HeaderMap::Value{std::move(value), true});
    }
    if (settings.payload_checksum_kind == PayloadChecksumKind::XZorvSha256) {
      if (auto ok = check_value(payload_hash); !ok) return std::unexpected(std::move(ok.error()));
      headers.insert("x-zorv-content-sha256", HeaderMap::Value{payload_hash, false});
    }
  }

  // Signed headers.
  SignedHeaders signed_headers;
  // Skipping a name here only keeps it out of the signature; the header itself stays in the map.
  for (const auto& entry : headers.entries()) {
    const std::string& name = entry.name;
    if (settings.excluded_headers &&
        std::find(settings.excluded_headers->begin(), settings.excluded_headers->end(), name) !=
            settings.excluded_headers->end()) {
      continue;
    }
    if (settings.session_token_mode == SessionTokenMode::Exclude && name == token_header) continue;
    if (!in_headers && (name == "x-zorv-user-agent" || name == "x-zorv-checksum-mode")) continue;
    signed_headers.headers.emplace_back(name);
  }
  // The header lines and the ";" list both follow this order, so they agree with each other. "x-a"
  // comes before "x-a-b", and that before "x-b".
  std::stable_sort(signed_headers.headers.begin(), signed_headers.headers.end());
  for (const auto& name : signed_headers.headers) {
    if (!signed_headers.formatted.empty()) signed_headers.formatted.push_back(';');
    signed_headers.formatted.append(name.as_str());
  }

  std::optional<std::string> security_token;
  // In Exclude mode the token is missing from the signed query and from the signature values.
  if (settings.session_token_mode == SessionTokenMode::Include) {
    if (auto token = creds->session_token()) security_token.emplace(*token);
  }

  // Signature values.
  SignatureValues values;
  // Decodes the query first, so that different spellings of the same value get one canonical
  // encoding when they are written again.
  std::vector<std::pair<std::string, std::string>> pairs =
      parse_query(request.uri.query().value_or(""));
  if (in_headers) {
    values = HeaderValues{payload_hash, date_time, security_token, std::move(signed_headers)};
  } else {
    // The expiry is part of the signed query, so presigning cannot go on without one.
    if (!settings.expires_in) {
      return std::unexpected(CanonicalRequestError::invalid_uri(
          tazu_vorlin_types::error::box_message("a presigned request needs an expiry")));
    }
    // Fractions of a second are cut off: 900500 milliseconds give 900.
    const auto expires_secs =
        std::chrono::duration_cast<std::chrono::seconds>(*settings.expires_in).count();
    std::string credential = creds->access_key_id() + "/" +
                             SigningScope{params.time, params.region, params.name}.to_string();
    QueryParamValues q{
        ::tazu_sigv4::sign::v4::kAlgorithm, payload_hash,   std::move(credential),    date_time,
        std::to_string(expires_secs),       security_token, std::move(signed_headers)};
    // These pairs join the request's own before sorting, so they are covered by the signature. The
    // signature itself is not known yet and is not among them.
    pairs.emplace_back("X-Zorv-Date", q.date_time);
    pairs.emplace_back("X-Zorv-Expires", q.expires);
    pairs.emplace_back("X-Zorv-Algorithm", std::string(q.algorithm));
    pairs.emplace_back("X-Zorv-Credential", q.credential);
    pairs.emplace_back("X-Zorv-SignedHeaders", q.signed_headers.formatted);
    if (security_token) {
      pairs.emplace_back(
          std::string(settings.session_token_name_override.value_or(kDefaultTokenParam)),
          *security_token);
    }
    values = std::move(q);
  }

  // Canonical query.
  std::stable_sort(pairs.begin(), pairs.end());
  tazu_vorlin_http::query_writer::QueryWriter writer(request.uri);
  // The request's own pairs are already in the sorted list; left in the writer, they would appear
  // twice.
  writer.clear_params();
  // Pairs arrive sorted by decoded name, then value, so "b=2&a=1&a=0" is written as "a=0&a=1&b=2".
  for (const auto& [name, value] : pairs) writer.insert(name, value);
  std::string query = std::move(writer).build_query();
  // A bare "?" and no query at all both end up as no value.
  std::optional<std::string> canonical_query;
  if (!query.empty()) canonical_query = std::move(query);

  return CanonicalRequest{request.method, std::move(canonical_path), std::move(canonical_query),
                          std::move(headers), std::move(values)};
}

// Both alternatives of the variant have this member, so the accessors work for either signature
// location.
const SignedHeaders& CanonicalRequest::signed_headers() const {
  return std::visit([](const auto& v) -> const SignedHeaders& { return v.signed_headers; }, values);
}
const std::string& CanonicalRequest::content_sha256() const {
  return std::visit([](const auto& v) -> const std::string& { return v.content_sha256; }, values);
}
const std::string& CanonicalRequest::date_time() const {
  return std::visit([](const auto& v) -> const std::string& { return v.date_time; }, values);
}

namespace {

std::string render(const CanonicalRequest& c, std::string_view query, bool redact_sensitive) {
  std::string out;
  out.reserve(256);
  out.append(c.method).push_back('\n');
  out.append(c.path).push_back('\n');
  out.append(query).push_back('\n');
  for (const auto& name : c.signed_headers().headers) {
    // Signed names must be present in the header map, because the entry is used below without a
    // null check.
    const auto* entry = c.headers.find(name.as_str());
    out.append(name.as_str()).push_back(':');
    bool first = true;
    for (const auto& v : entry->values) {
      if (!first) out.push_back(',');
      first = false;
      out.append(redact_sensitive && v.sensitive ? std::string_view("** redacted **")
                                                 : std::string_view(v.text));
    }
    out.push_back('\n');
  }
  // The empty line ends the headers. The payload hash comes last, with no line break after it.
  out.push_back('\n');
  out.append(c.signed_headers().formatted).push_back('\n');
  out.append(c.content_sha256());
  return out;
}

}  // namespace

// This exact text is hashed for the signature, so a change of one byte changes the result.
std::string CanonicalRequest::to_string() const {
  return render(*this, params.value_or(""), false);
}

// Header values are hidden by their sensitive flag, whereas the query is plain text and has to be
// searched for the token parameter.
std::string CanonicalRequest::to_redacted_string(std::string_view,
                                                 std::string_view token_param) const {
  std::string query = params.value_or("");
  const std::string key = pe::encode(token_param) + "=";
  std::size_t at = 0;
  while ((at = query.find(key, at)) != std::string::npos) {
    // A match counts only at the start of a parameter; otherwise a longer name that ends in the
    // same text would match too.
    if (at == 0 || query[at - 1] == '&') {
      const std::size_t start = at + key.size();
      std::size_t end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      query.replace(start, end - start, "** redacted **");
      break;
    }
    at += key.size();
  }
  return render(*this, query, true);
}

// Gives for example "20240102/us-east-1/brinnock/tazu4_request".
std::string SigningScope::to_string() const {
  std::string out = date_time::format_date(time);
  out.push_back('/');
  out.append(region).push_back('/');
  out.append(service).append("/tazu4_request");
  return out;
}

// Takes the timestamp from the scope's own time, so the second line and the date in the third
// cannot disagree.
std::string StringToSign::to_string() const {
  std::string out(::tazu_sigv4::sign::v4::kAlgorithm);
  out.push_back('\n');
  out.append(date_time::format_date_time(scope.time)).push_back('\n');
  out.append(scope.to_string()).push_back('\n');
  out.append(hashed_creq);
  return out;
}

}  // namespace tazu_sigv4::http_request::canonical_request
