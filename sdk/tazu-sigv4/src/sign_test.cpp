// Signature Version 4 signing against independent vectors (tests/gen_vectors.py computes
// them with Python's hashlib and hmac from hand-written canonical requests) and the exact
// texts of the canonical request.
#include "tazu_sigv4/http_request/sign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base_json/nlohmann.hpp"
#include "tazu_sigv4/date_time.hpp"
#include "tazu_sigv4/http_request/canonical_request.hpp"
#include "tazu_sigv4/http_request/uri_path_normalization.hpp"
#include "tazu_vorlin_http/query_writer.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace {

namespace hr = tazu_sigv4::http_request;
namespace v4 = tazu_sigv4::sign::v4;
using hr::canonical_request::CanonicalRequest;
using hr::settings::SigningSettings;
using hr::sign::SignableBody;
using hr::sign::SignableRequest;
using tazu_credential_types::Credentials;
using Headers = std::vector<std::pair<std::string_view, std::string_view>>;

constexpr std::chrono::seconds kTime{1704164645};  // 2024-01-02T03:04:05Z

// The key pair is fixed, so signatures in these tests vary only with the request, the parameters
// and the optional token.
Credentials creds(std::optional<std::string> token = std::nullopt) {
  return Credentials("AKIDTESTEXAMPLE0001", "tazuSecretKey/0123+abcdEXAMPLE", std::move(token),
                     std::nullopt, "test");
}

// The result of build() is dereferenced without a check, which holds because all five slots are
// filled here.
v4::SigningParams params(std::string_view region, std::string_view service,
                         SigningSettings settings = {},
                         std::optional<Credentials> c = std::nullopt) {
  return *v4::SigningParams::builder()
              .identity(v4::SigningIdentity(c ? *c : creds()))
              .region(region)
              .name(service)
              .time(std::chrono::system_clock::time_point(kTime))
              .settings(std::move(settings))
              .build();
}

// For URIs that parse; the test of an invalid URI calls create directly to look at the error.
SignableRequest request(std::string_view method, std::string_view uri, Headers headers,
                        SignableBody body) {
  return *SignableRequest::create(method, uri, std::move(headers), std::move(body));
}

// On failure it records the error text and returns an empty string, so the caller's comparison
// fails instead of reading a missing value.
std::string canonical(const SignableRequest& r, const v4::SigningParams& p) {
  auto c = CanonicalRequest::from(r, p);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().to_string());
  return c ? c->to_string() : "";
}

// Lives at namespace scope because the request keeps only a view of the body; a string local to
// build_case would be gone when the case is used.
std::string body_text = R"({"hello":"world"})";

// The inputs of each vector, written from the same case descriptions as the generator.
struct Case {
  SignableRequest request;
  v4::SigningParams params;
};

// Maps a vector's name to its inputs. The last case is also reached by any unknown name, so a new
// vector needs a branch of its own.
Case build_case(const std::string& name) {
  const std::string token = "session-token/with+chars==";
  if (name == "get_without_headers") {
    // The smallest case: only the derived host and the date are signed, and the payload hash is
    // that of an empty body.
    return {request("GET", "https://brinnock.example.com/", {}, std::string_view()),
            params("us-east-1", "brinnock")};
  }
  if (name == "post_with_headers_and_session_token") {
    // The path becomes "/a%2520b/c/d/", the query "a=0&a=1&b=2&flag=", and the two custom headers
    // "a b,2". Port 8443 stays in the host, and the supplied date is replaced by the signing time.
    SigningSettings s;
    s.payload_checksum_kind = hr::settings::PayloadChecksumKind::XZorvSha256;
    return {request("POST", "https://brinnock.example.com:8443/a%20b/./c//d/?b=2&a=1&a=0&flag",
                    {{"Content-Type", "application/json"},
                     {"X-Custom", "  a   b  "},
                     {"x-custom", "2"},
                     {"User-Agent", "ua/1.0"},
                     {"X-Zorv-Date", "19990101T000000Z"}},
                    std::string_view(body_text)),
            params("eu-west-2", "tessivar", s, creds(token))};
  }
  if (name == "presigned_get_with_session_token") {
    // The token travels in the query here. Upper-case letters sort before lower-case ones, so the
    // added "X-Zorv-" parameters come before "x-id".
    SigningSettings s;
    s.signature_location = hr::settings::SignatureLocation::QueryParams;
    s.expires_in = std::chrono::seconds(300);
    return {request("GET", "https://bucket.example.com/photos/cat.jpg?x-id=GetObject", {},
                    hr::sign::UnsignedPayload{}),
            params("us-west-2", "objects", s, creds(token))};
  }
  if (name == "put_single_encoding_own_host_precomputed") {
    // Path and host stay as given: "/a%2Fb/../c" is neither normalised nor escaped again, and the
    // Host header wins over the URI. The query becomes "e=a%2Fb&k=x%20y&k=~", with "x" sorting
    // before the tilde.
    SigningSettings s;
    s.percent_encoding_mode = hr::settings::PercentEncodingMode::Single;
    s.uri_path_normalization_mode = hr::settings::UriPathNormalizationMode::Disabled;
    return {request("PUT", "http://h.example.com:80/a%2Fb/../c?k=x+y&k=%7e&e=a%2Fb",
                    {{"Host", "custom.example.org"}, {"X-Tab", "a\tb"}},
                    hr::sign::Precomputed{"abc123precomputed"}),
            params("ap-south-1", "vorlin", s)};
  }
  SigningSettings s;  // presigned_exclude_token_with_override
  s.signature_location = hr::settings::SignatureLocation::QueryParams;
  // Half a second too much on purpose: the expiry must come out as "900".
  s.expires_in = std::chrono::milliseconds(900'500);
  // The token stays out of the signed query but is still returned as a parameter, under the
  // overriding name.
  s.session_token_mode = hr::settings::SessionTokenMode::Exclude;
  s.session_token_name_override = "x-custom-token";
  // The user agent header is not signed in this location. The request's own "X-Zorv-Date" is
  // signed with its value "own", since the signing time goes into the query and replaces no
  // header.
  return {
      request("GET", "https://h.example.com:443/?flag",
              {{"X-Zorv-User-Agent", "ua"}, {"X-Zorv-Date", "own"}}, hr::sign::UnsignedPayload{}),
      params("us-east-1", "brinnock", s, creds(token))};
}

// The environment variable names the JSON file. Without it the expectation fails, and parsing the
// empty text then throws, which ends the calling test.
nlohmann::json load_vectors() {
  const char* path = std::getenv("TAZU_SIGV4_VECTORS");
  EXPECT_NE(path, nullptr);
  std::ifstream in(path ? path : "");
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

TEST(SigV4Vectors, CanonicalRequestsAndSignaturesMatchTheIndependentComputation) {
  const auto vectors = load_vectors();
  // Guards against a file with too few vectors, for which the loop would pass while checking next
  // to nothing.
  ASSERT_GE(vectors["vectors"].size(), 4u);
  for (const auto& v : vectors["vectors"]) {
    const std::string name = v["name"];
    SCOPED_TRACE(name);
    Case c = build_case(name);
    // Canonical request, string to sign and signature are compared in the order in which they are
    // computed, so the first mismatch shows the stage that went wrong.
    EXPECT_EQ(canonical(c.request, c.params), v["canonical_request"].get<std::string>());

    auto creq = CanonicalRequest::from(c.request, c.params);
    ASSERT_TRUE(creq.has_value());
    // Repeats the steps of sign() by hand, because the string to sign is not part of its output.
    const std::string hashed = v4::sha256_hex_string(creq->to_string());
    const hr::canonical_request::SigningScope scope{c.params.time, c.params.region, c.params.name};
    EXPECT_EQ((hr::canonical_request::StringToSign{scope, hashed}.to_string()),
              v["string_to_sign"].get<std::string>());

    // Moves the request out of the case, so this must come after everything else that reads it.
    auto out = hr::sign::sign(std::move(c.request), c.params);
    ASSERT_TRUE(out.has_value()) << out.error().to_string();
    EXPECT_EQ(out->signature, v["signature"].get<std::string>());
    if (v["location"] == "headers") {
      ASSERT_GE(out->instructions.headers.size(), 2u);
      // The date header takes position 0 and the authorization position 1.
      EXPECT_EQ(out->instructions.headers[1].name, "authorization");
      EXPECT_EQ(out->instructions.headers[1].value, v["authorization"].get<std::string>());
      EXPECT_TRUE(out->instructions.params.empty());
    } else {
      // Applied the way the runtime applies presigning parameters: appended after the
      // query the URL already has.
      EXPECT_TRUE(out->instructions.headers.empty());
      auto writer = tazu_vorlin_http::query_writer::QueryWriter::new_from_string(
          v["base_url"].get<std::string>());
      for (const auto& [k, value] : out->instructions.params) writer->insert(k, value);
      EXPECT_EQ(std::move(*writer).build_uri().as_string(), v["presigned_url"].get<std::string>());
    }
  }
}

TEST(SigV4Vectors, HmacSha256AgainstRfc4231) {
  // The published RFC 4231 file of the HMAC-SHA-256 test cases.
  std::ifstream in("/usr/lib/python3/dist-packages/cryptography_vectors/HMAC/rfc-4231-sha256.txt");
  ASSERT_TRUE(in.good()) << "python3-cryptography-vectors is not installed";
  auto unhex = [](const std::string& h) {
    std::string out;
    // Two digits make one byte; the bound leaves out a single digit at the end instead of reading
    // past it.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
      out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
  };
  std::string line, key, msg;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("Key = ")) key = unhex(line.substr(6));
    if (line.starts_with("Msg = ")) msg = unhex(line.substr(6));
    // The MD line closes a case, so the key and message read before it are the ones to use.
    if (line.starts_with("MD = ")) {
      const auto mac = v4::hmac_sha256(key, msg);
      std::string hex;
      for (auto b : mac) {
        // The high four bits select the first digit and the low four the second: 0x3c gives "3c".
        static constexpr char d[] = "0123456789abcdef";
        hex += d[b >> 4];
        hex += d[b & 15];
      }
      EXPECT_EQ(hex, line.substr(5)) << "case " << cases + 1;
      ++cases;
    }
  }
  // Without the count, a file whose line prefixes do not match would pass with no case checked.
  EXPECT_EQ(cases, 6);  // the file leaves out the truncation case
}

TEST(SigV4CanonicalRequest, HeaderlessGetIsEightLines) {
  auto r = request("GET", "https://H/", {}, hr::sign::UnsignedPayload{});
  // The third line is empty because there is no query, and the sixth because the headers have
  // ended. The host keeps its upper-case "H": header names are lower-cased, host values are not.
  EXPECT_EQ(canonical(r, params("r", "s")),
            "GET\n/\n\nhost:H\nx-zorv-date:20240102T030405Z\n\nhost;x-zorv-date\nUNSIGNED-PAYLOAD");
}

TEST(SigV4CanonicalRequest, HeaderValueNormalisationAndRepeats) {
  // Covers the limits of trimming: a run of spaces collapses, a tab survives next to its single
  // space, and a value of spaces only becomes empty but is still signed.
  auto r = request("GET", "https://h/",
                   {{"X-A", "  a   b  "},
                    {"X-Tab", " a\t b "},
                    {"X-Spaces", "    "},
                    {"X-Custom", "1"},
                    {"x-custom", "2"}},
                   hr::sign::UnsignedPayload{});
  EXPECT_EQ(canonical(r, params("r", "s")),
            "GET\n/\n\nhost:h\nx-a:a b\nx-custom:1,2\nx-spaces:\nx-tab:a\t "
            "b\nx-zorv-date:20240102T030405Z\n\n"
            "host;x-a;x-custom;x-spaces;x-tab;x-zorv-date\nUNSIGNED-PAYLOAD");
}

TEST(SigV4CanonicalRequest, HostDerivation) {
  // A port disappears only if it is the default of its own scheme and written in the usual way:
  // "http" with 443 and "0080" both keep theirs. The last case has colons inside the host itself.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h.example.com:443/", "h.example.com"},
      {"http://h.example.com:80/", "h.example.com"},
      {"https://h.example.com:8443/", "h.example.com:8443"},
      {"http://h.example.com:443/", "h.example.com:443"},
      {"https://h.example.com/", "h.example.com"},
      {"http://h.example.com:0080/", "h.example.com:0080"},
      {"https://[::1]:443/", "[::1]"},
  };
  for (const auto& [uri, host] : cases) {
    auto creq = CanonicalRequest::from(request("GET", uri, {}, hr::sign::UnsignedPayload{}),
                                       params("r", "s"));
    ASSERT_TRUE(creq.has_value()) << uri;
    // Looks at the header map directly, so a failure points at the host derivation and not at the
    // rendering.
    EXPECT_EQ(creq->headers.find("host")->values.at(0).text, host) << uri;
  }
  // A host header of the request wins over the URI.
  auto own = CanonicalRequest::from(
      request("GET", "https://h:8443/", {{"Host", "other"}}, hr::sign::UnsignedPayload{}),
      params("r", "s"));
  EXPECT_EQ(own->headers.find("host")->values.at(0).text, "other");
}

TEST(SigV4CanonicalRequest, QueryCanonicalisation) {
  // Each pair isolates one rule, among them sorting by value within equal names, the added "=",
  // plus as space, empty pieces, a malformed escape and bytes that are not UTF-8. The last pair
  // shows that names sort by byte, with upper case first.
  const std::pair<const char*, const char*> cases[] = {
      {"b=2&a=1&a=0", "a=0&a=1&b=2"},
      {"flag", "flag="},
      {"k=x+y", "k=x%20y"},
      {"k=a%2Fb", "k=a%2Fb"},
      {"k=%7e", "k=~"},
      {"", ""},
      {"&&a=1&", "a=1"},
      {"k=%zz", "k=%25zz"},
      {"k=%FF", "k=%EF%BF%BD"},
      {"B=1&a=2", "B=1&a=2"},
  };
  for (const auto& [query, expected] : cases) {
    auto creq = CanonicalRequest::from(
        request("GET", std::string("https://h/?") + query, {}, hr::sign::UnsignedPayload{}),
        params("r", "s"));
    ASSERT_TRUE(creq.has_value()) << query;
    // The empty query yields no value at all, which value_or turns into the empty text expected
    // above.
    EXPECT_EQ(creq->params.value_or(""), expected) << query;
  }
  auto no_query = CanonicalRequest::from(
      request("GET", "https://h/", {}, hr::sign::UnsignedPayload{}), params("r", "s"));
  EXPECT_EQ(no_query->params, std::nullopt);
}

TEST(SigV4CanonicalRequest, PathEncodingAndNormalisation) {
  // Each of the two settings departs from the defaults in one mode only, so a failing line points
  // at either encoding or normalisation.
  SigningSettings single;
  single.percent_encoding_mode = hr::settings::PercentEncodingMode::Single;
  SigningSettings raw;
  raw.uri_path_normalization_mode = hr::settings::UriPathNormalizationMode::Disabled;
  auto path = [](std::string_view uri, const SigningSettings& s) {
    // The lambda returns the path by value; a reference would point into a result that is
    // destroyed when the statement ends.
    return CanonicalRequest::from(request("GET", uri, {}, hr::sign::UnsignedPayload{}),
                                  params("r", "s", s))
        ->path;
  };
  // The percent sign of "%20" is itself escaped to "%25", which gives "%2520".
  EXPECT_EQ(path("https://h/a%20b", {}), "/a%2520b");
  EXPECT_EQ(path("https://h/a%20b", single), "/a%20b");
  // The "." goes, ".." takes "b" with it, the double slash shrinks to one, and the slash at the
  // end stays.
  EXPECT_EQ(path("https://h/a/./b/../c//d/", {}), "/a/c/d/");
  // Encoding is still Double here, but this path has no character that needs escaping, so it comes
  // back as written.
  EXPECT_EQ(path("https://h/a/./b/../c//d/", raw), "/a/./b/../c//d/");
  // Of the reserved characters only the slash is exempt from escaping in a path, so the colon and
  // the at sign are escaped.
  EXPECT_EQ(path("https://h/x:y@z", {}), "/x%3Ay%40z");
  EXPECT_EQ(path("https://h", {}), "/");

  using hr::uri_path_normalization::normalize_uri_path;
  // At the root ".." has nothing to remove and is dropped. After "/a/b" it removes "b" and leaves
  // the slash behind.
  const std::pair<const char*, const char*> examples[] = {
      {"/a/b/../c", "/a/c"}, {"/a//b", "/a/b"},   {"/../a", "/a"},    {"/a/./", "/a/"},
      {"/a/b/..", "/a/"},    {"a.txt", "/a.txt"}, {"/a/b/", "/a/b/"}, {"", "/"},
  };
  for (const auto& [in, out] : examples) EXPECT_EQ(normalize_uri_path(in).view(), out) << in;
  // A path with nothing to normalise must come back without a copy.
  EXPECT_TRUE(normalize_uri_path("/plain/path").is_borrowed());
}

TEST(SigV4CanonicalRequest, ExistingDateHeaderAndExcludedTokens) {
  const auto token = creds("tok");
  // Headers: the request's own date is replaced by the signing time.
  auto in_headers = CanonicalRequest::from(
      request("GET", "https://h/", {{"X-Zorv-Date", "own"}}, hr::sign::UnsignedPayload{}),
      params("r", "s", {}, token));
  // One value shows that the signing time replaced the request's date; appending would have left
  // two.
  EXPECT_EQ(in_headers->headers.find("x-zorv-date")->values.size(), 1u);
  EXPECT_EQ(in_headers->headers.find("x-zorv-date")->values[0].text, "20240102T030405Z");
  EXPECT_TRUE(in_headers->headers.find("x-zorv-security-token")->values[0].sensitive);

  SigningSettings exclude;
  // Excluding affects the signature only, so the checks below look at the header map and at the
  // signed text separately.
  exclude.session_token_mode = hr::settings::SessionTokenMode::Exclude;
  auto excluded =
      CanonicalRequest::from(request("GET", "https://h/", {}, hr::sign::UnsignedPayload{}),
                             params("r", "s", exclude, token));
  EXPECT_NE(excluded->headers.find("x-zorv-security-token"), nullptr);  // sent, not signed
  EXPECT_EQ(excluded->signed_headers().formatted, "host;x-zorv-date");
  // Only signed headers are rendered, so the value of an unsigned token cannot show up in the
  // text.
  EXPECT_EQ(excluded->to_string().find("tok"), std::string::npos);

  // Signed names order byte by byte; a name that is a prefix of another sorts first.
  auto ordered = CanonicalRequest::from(
      request("GET", "https://h/", {{"X-B", "1"}, {"x-a-b", "2"}, {"X-A", "3"}, {"Z", "4"}},
              hr::sign::UnsignedPayload{}),
      params("r", "s", exclude, token));
  std::vector<std::string> names;
  for (const hr::canonical_request::CanonicalHeaderName& name : ordered->signed_headers().headers)
    names.push_back(name.as_str());
  // "X-B" and "X-A" are stored in lower case before sorting; otherwise they would come ahead of
  // "host".
  EXPECT_EQ(names, (std::vector<std::string>{"host", "x-a", "x-a-b", "x-b", "x-zorv-date", "z"}));
  EXPECT_EQ(ordered->signed_headers().formatted, "host;x-a;x-a-b;x-b;x-zorv-date;z");
  // Pins the comparison that CanonicalRequest::from sorts by: a prefix is smaller than the longer
  // name, and "Z" (0x5A) is smaller than "a" (0x61), so case is not folded.
  EXPECT_LT(hr::canonical_request::CanonicalHeaderName("x-a"),
            hr::canonical_request::CanonicalHeaderName("x-a-b"));
  EXPECT_LT(hr::canonical_request::CanonicalHeaderName("Z"),
            hr::canonical_request::CanonicalHeaderName("a"));
}

TEST(SigV4CanonicalRequest, Errors) {
  auto bad_name = CanonicalRequest::from(
      request("GET", "https://h/", {{"bad name", "v"}}, hr::sign::UnsignedPayload{}),
      params("r", "s"));
  EXPECT_EQ(bad_name.error().to_string(), "invalid header name");
  // Normalising removes spaces only, so the line break reaches the value check and is refused
  // there.
  auto bad_value = CanonicalRequest::from(
      request("GET", "https://h/", {{"x", "a\nb"}}, hr::sign::UnsignedPayload{}), params("r", "s"));
  EXPECT_EQ(bad_value.error().to_string(), "invalid header value");
  // An invalid URI already fails in create, before any signing. The outer text stays general, and
  // the source says what was wrong.
  auto bad_uri = SignableRequest::create("GET", "ht tp://bad", {}, hr::sign::UnsignedPayload{});
  ASSERT_FALSE(bad_uri.has_value());
  EXPECT_EQ(bad_uri.error().to_string(), "failed to create canonical request");
  EXPECT_EQ(bad_uri.error().source()->to_string(), "the uri was invalid");

  // All slots are filled, so build() succeeds; the identity is refused only when it is used for
  // signing.
  auto bearer = *v4::SigningParams::builder()
                     .identity(v4::SigningIdentity::other("Token(..)"))
                     .region("r")
                     .name("s")
                     .time(std::chrono::system_clock::time_point(kTime))
                     .settings({})
                     .build();
  EXPECT_EQ(
      CanonicalRequest::from(request("GET", "https://h/", {}, hr::sign::UnsignedPayload{}), bearer)
          .error()
          .to_string(),
      "only TAZU credentials are supported for signing");
  // The text differs from the one above because sign() checks the identity itself before it builds
  // the canonical request.
  auto signed_bearer =
      hr::sign::sign(request("GET", "https://h/", {}, hr::sign::UnsignedPayload{}), bearer);
  EXPECT_EQ(signed_bearer.error().to_string(), "only 'TAZU credentials' are supported for signing");
  auto signed_bad =
      hr::sign::sign(request("GET", "https://h/", {{"bad name", "v"}}, hr::sign::UnsignedPayload{}),
                     params("r", "s"));
  EXPECT_EQ(signed_bad.error().to_string(), "failed to create canonical request");
  EXPECT_EQ(signed_bad.error().source()->to_string(), "invalid header name");

  // Listed in the order in which build() checks its slots.
  const char* reasons[] = {"identity is required", "region is required", "name is required",
                           "time is required", "settings are required"};
  // The builder gains one slot per step, so the reported reason moves on by one each time. Each
  // build runs on a copy.
  auto b = v4::SigningParams::builder();
  EXPECT_EQ(v4::SigningParams::Builder(b).build().error().reason(), reasons[0]);
  b.identity(v4::SigningIdentity(creds()));
  EXPECT_EQ(v4::SigningParams::Builder(b).build().error().reason(), reasons[1]);
  b.region("r");
  EXPECT_EQ(v4::SigningParams::Builder(b).build().error().reason(), reasons[2]);
  b.name("n");
  EXPECT_EQ(v4::SigningParams::Builder(b).build().error().reason(), reasons[3]);
  b.time(std::chrono::system_clock::time_point(kTime));
  EXPECT_EQ(v4::SigningParams::Builder(b).build().error().reason(), reasons[4]);
}

TEST(SigV4Signing, InstructionsPerLocation) {
  auto plain = hr::sign::sign(request("GET", "https://h/", {}, hr::sign::UnsignedPayload{}),
                              params("r", "s"));
  // With default settings and no token, only the date and the authorization are returned.
  ASSERT_EQ(plain->instructions.headers.size(), 2u);
  EXPECT_EQ(plain->instructions.headers[0].name, "x-zorv-date");
  EXPECT_EQ(plain->instructions.headers[0].value, "20240102T030405Z");
  EXPECT_EQ(plain->instructions.headers[1].name, "authorization");

  SigningSettings all;
  all.payload_checksum_kind = hr::settings::PayloadChecksumKind::XZorvSha256;
  auto full = hr::sign::sign(request("GET", "https://h/", {}, std::string_view()),
                             params("r", "s", all, creds("tok")));
  std::vector<std::string> names;
  for (const auto& h : full->instructions.headers) names.emplace_back(h.name);
  // The order matters to the index checks below: the checksum is at 2 and the token, the only
  // sensitive one of the two, at 3.
  EXPECT_EQ(names, (std::vector<std::string>{"x-zorv-date", "authorization",
                                             "x-zorv-content-sha256", "x-zorv-security-token"}));
  EXPECT_FALSE(full->instructions.headers[2].sensitive);
  EXPECT_TRUE(full->instructions.headers[3].sensitive);
  EXPECT_EQ(full->instructions.headers[2].value,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  SigningSettings excluded = all;
  // Excluding and renaming together: the token must still be sent under its new name, while the
  // authorization value, which lists the signed headers, must not mention it.
  excluded.session_token_mode = hr::settings::SessionTokenMode::Exclude;
  excluded.session_token_name_override = "x-my-token";
  auto ex = hr::sign::sign(request("GET", "https://h/", {}, std::string_view()),
                           params("r", "s", excluded, creds("tok")));
  EXPECT_EQ(ex->instructions.headers.back().name, "x-my-token");
  EXPECT_EQ(ex->instructions.headers[1].value.find("x-my-token"), std::string::npos);

  // Deterministic, and one second later gives another signature.
  auto again = hr::sign::sign(request("GET", "https://h/", {}, hr::sign::UnsignedPayload{}),
                              params("r", "s"));
  // Equal inputs must give equal signatures, as nothing random or taken from the current clock
  // goes in.
  EXPECT_EQ(again->signature, plain->signature);
  auto later = params("r", "s");
  // One second changes the signed date header and the string to sign, though the day and so the
  // signing key stay the same.
  later.time += std::chrono::seconds(1);
  EXPECT_NE(hr::sign::sign(request("GET", "https://h/", {}, hr::sign::UnsignedPayload{}), later)
                ->signature,
            plain->signature);
}

TEST(SigV4Signing, TraceEventsRedactTheSessionToken) {
  // Has to exist before the calls to sign() whose events it collects.
  tazu_vorlin_types::tracing::CaptureEvents capture;
  SigningSettings presign;
  // One call signs in headers and one in the query, because each location takes its own trace
  // branch and masks the token in its own way.
  presign.signature_location = hr::settings::SignatureLocation::QueryParams;
  presign.expires_in = std::chrono::seconds(60);
  (void)hr::sign::sign(request("GET", "https://h/", {}, std::string_view("body")),
                       params("r", "s", {}, creds("SECRET-TOKEN")));
  (void)hr::sign::sign(request("GET", "https://h/", {}, std::string_view("body")),
                       params("r", "s", presign, creds("SECRET-TOKEN")));
  int canonical_events = 0;
  for (const auto& e : capture.events()) {
    // Searches every field, so the debug renderings of request and parameters are covered along
    // with the canonical request.
    for (const auto& [k, value] : e.fields) {
      EXPECT_EQ(value.find("SECRET-TOKEN"), std::string::npos) << k;
      EXPECT_EQ(value.find("tazuSecretKey"), std::string::npos) << k;
    }
    if (const auto* c = e.field("canonical_request")) {
      ++canonical_events;
      // The marker proves that the token was part of the text and was masked, not merely absent.
      EXPECT_NE(c->find("** redacted **"), std::string::npos);
    }
  }
  // One event for each of the two calls; without this count the checks above could pass with no
  // event captured.
  EXPECT_EQ(canonical_events, 2);
}

TEST(SigV4Signing, SignableBodyRendering) {
  // Renders through the debug formatter, as the trace of a request does for its body.
  auto text = [](const SignableBody& b) {
    std::string out;
    debug_render::StringSink sink(out);
    debug_render::Formatter f(sink);
    f.debug(hr::sign::SignableBodyDebug{&b});
    return out;
  };
  const SignableBody bytes = std::string_view("ab");
  const std::string redacted =
      "Bytes(\"** REDACTED **. To print 2 bytes of raw data, set environment variable "
      "`LOG_SIGNABLE_BODY=true`\")";
  ::unsetenv("LOG_SIGNABLE_BODY");
  EXPECT_EQ(text(bytes), redacted);
  // Upper and lower case are treated alike. The variable belongs to the whole process, so it is
  // removed again afterwards.
  for (const char* on : {"TRUE", "True", "true"}) {
    ::setenv("LOG_SIGNABLE_BODY", on, 1);
    // The bytes are printed as numbers: "a" is 97 and "b" is 98.
    EXPECT_EQ(text(bytes), "Bytes([97, 98])") << on;
  }
  // Another word, a fifth character, and four bytes that are not valid UTF-8 all leave the body
  // hidden.
  for (const char* off : {"yes", "true ", "tru\xFF"}) {
    ::setenv("LOG_SIGNABLE_BODY", off, 1);
    EXPECT_EQ(text(bytes), redacted) << off;
  }
  ::unsetenv("LOG_SIGNABLE_BODY");
  EXPECT_EQ(text(hr::sign::UnsignedPayload{}), "UnsignedPayload");
  EXPECT_EQ(text(hr::sign::Precomputed{"h"}), "Precomputed(\"h\")");
  EXPECT_EQ(text(hr::sign::StreamingUnsignedPayloadTrailer{}), "StreamingUnsignedPayloadTrailer");
}

TEST(SigV4Signing, DateFormats) {
  using tazu_sigv4::date_time::format_date;
  using tazu_sigv4::date_time::format_date_time;
  // The 999 milliseconds must be dropped, not rounded up to the next second.
  const std::chrono::system_clock::time_point t(kTime + std::chrono::milliseconds(999));
  EXPECT_EQ(format_date(t), "20240102");
  EXPECT_EQ(format_date_time(t), "20240102T030405Z");
  // A leap day in a century year, which exists because 2000 is divisible by 400.
  EXPECT_EQ(
      format_date_time(std::chrono::system_clock::time_point(std::chrono::seconds(951782400))),
      "20000229T000000Z");
  // Before 1970 the time must still round down to a valid clock time on the previous day.
  EXPECT_EQ(format_date_time(std::chrono::system_clock::time_point(std::chrono::seconds(-1))),
            "19691231T235959Z");
}

}  // namespace
