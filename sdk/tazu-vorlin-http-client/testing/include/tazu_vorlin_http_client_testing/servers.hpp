#pragma once

// Test support for the HTTPS clients, for tests and benchmarks only. Everything listens on
// 127.0.0.1 and is reached as "localhost":
//   * TestPki: a test CA and a server certificate (P-256, for "localhost" and 127.0.0.1)
//     made when first asked for, and the CA written to a PEM file;
//   * TestServer: an HTTPS (or plain HTTP) server on threads of its own, HTTP/1.1 over
//     OpenSSL or HTTP/2 over libnghttp2 as ALPN decides, answering from a handler with
//     scripted replies: delays, cut bodies, closing before the head, GOAWAY, stream resets;
//     it counts connections, records requests and, for HTTP/2, the response bytes sent and
//     the times it waited for the client's flow-control window;
//   * HelloListener: reads the first ClientHello sent to it and closes;
//   * SilentListener: accepts TCP connections and never answers a handshake.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tazu_vorlin_http_client_testing {

// A server's certificate and private key, PEM.
struct Credential {
  std::string cert_pem;
  std::string key_pem;
};

// Server certificates of other kinds, for "localhost" and 127.0.0.1 unless the kind says
// otherwise, issued by the test CA (with SHA-256) unless it says otherwise.
enum class LeafKind {
  EcdsaP256,
  EcdsaP384,
  EcdsaP521,
  Rsa2048,
  Ed25519,
  Rsa1024,     // below the smallest modulus the crypto library verifies
  Sha1Signed,  // the CA's signature over SHA-1
  Expired,     // valid until yesterday
  OtherHost,   // for "other.example" only
  Untrusted,   // issued by another CA of the same name
};

struct TestPki {
  std::string ca_pem;
  std::string ca_key_pem;
  std::string cert_pem;
  std::string key_pem;
  std::string ca_file;  // the CA as a PEM file (in a private temporary folder)
  static const TestPki& get();
  // A new leaf of the kind (a fresh key each call).
  static Credential leaf(LeafKind kind);
};

struct ServedRequest {
  std::string protocol;  // "http/1.1" or "h2"
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case
  std::string body;
  std::string header(std::string_view name) const;
};

enum class Fault {
  None,
  CloseBeforeHead,  // reads the request, then closes without a word
  CutBody,          // promises the whole body, sends `cut_after` bytes, closes
  GoAway,           // (HTTP/2) GOAWAY that leaves the request's stream out
  ResetRefused,     // (HTTP/2) RST_STREAM REFUSED_STREAM
  ResetInternal,    // (HTTP/2) RST_STREAM INTERNAL_ERROR
};

struct ScriptedReply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds head_delay{0};  // before the head
  std::chrono::milliseconds body_delay{0};  // between the two halves of the body
  Fault fault = Fault::None;
  std::size_t cut_after = 0;
};

struct ServerOptions {
  bool tls = true;
  bool offer_h2 = true;  // select "h2" when the client offers it
  // OpenSSL settings of the server, for handshakes that must fail.
  int min_version = 0;  // 0: library default
  int max_version = 0;
  std::string tls13_suites;  // empty: default
  std::string tls12_ciphers;
  int security_level = -1;
  std::string groups;                    // empty: default
  std::optional<Credential> credential;  // none: the test PKI's P-256 certificate
  // HTTP/2: how many stream resets from the client the server takes (a token bucket: the
  // burst, refilled by the rate per second) before it ends the connection with GOAWAY.
  // 0: the library's defaults (1000, 33 per second).
  std::uint64_t h2_reset_burst = 0;
  std::uint64_t h2_reset_rate = 0;
};

// The options of a plain-HTTP server (no TLS), otherwise the defaults.
inline ServerOptions plain_http() {
  ServerOptions options;
  options.tls = false;
  return options;
}

class TestServer {
 public:
  using Handler = std::function<ScriptedReply(const ServedRequest&)>;
  TestServer(ServerOptions options, Handler handler);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const;
  // "https://localhost:<port>" or "http://localhost:<port>".
  std::string url() const;
  std::size_t connections() const;
  std::vector<ServedRequest> requests() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds deadline) const;
  // TLS handshakes that failed on the server's side.
  std::size_t failed_handshakes() const;
  // HTTP/2: the response bytes handed to the connection in DATA frames so far; whether, when
  // the server last looked, an open response had bytes left that the client's window did not
  // let it send (of the last connection that looked); and how often that began.
  std::size_t h2_body_bytes_sent() const;
  bool h2_waiting_for_window() const;
  std::size_t h2_window_stalls() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

struct ClientHello {
  std::vector<std::uint16_t> versions;  // supported_versions
  std::vector<std::uint16_t> suites;
  std::vector<std::uint16_t> groups;
  std::vector<std::uint16_t> signature_schemes;
  std::vector<std::string> alpn;
  std::optional<std::string> server_name;
  struct KeyShare {
    std::uint16_t group;
    std::size_t length;
    friend bool operator==(const KeyShare&, const KeyShare&) = default;
  };
  std::vector<KeyShare> key_shares;
};

// Parses the ClientHello at the start of a TLS byte stream; none when it is not one.
std::optional<ClientHello> parse_client_hello(const std::string& bytes);

class HelloListener {
 public:
  HelloListener();
  ~HelloListener();
  std::uint16_t port() const { return port_; }
  // The first ClientHello that arrived, waiting for it up to the deadline.
  std::optional<ClientHello> wait(std::chrono::milliseconds deadline);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tazu_vorlin_http_client_testing
