/*
 * Runs scripted HTTP servers and handshake listeners on loopback sockets, and makes the
 * certificates the servers present. A server's acceptor thread gives each accepted connection a
 * thread of its own, which does the TLS handshake if TLS is on, then speaks HTTP/2 when ALPN chose
 * it and HTTP/1.1 otherwise. Both protocols gather a request, ask the handler for a reply, record
 * the request and then play the reply with its pauses and faults. The threads hold plain pointers
 * to the shared state, so the destructors raise a stopping flag and join them before that state
 * goes away.
 */
#include "tazu_vorlin_http_client_testing/servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "test_support/temp_dir.hpp"

namespace tazu_vorlin_http_client_testing {

namespace {

std::string to_pem_cert(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied into the string before the
  // BIO is freed.
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

std::string to_pem_key(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the key is written unencrypted, so it can be read back without a
  // password callback.
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

// The value is in OpenSSL's configuration syntax. The context names issuer and subject, which
// "hash" and "keyid" need to find the keys they refer to. X509_add_ext appends a copy, so the
// extension made here is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The parts of a leaf that a LeafKind may change. The defaults give a certificate that is valid
// from an hour ago for the next 30 days.
struct LeafShape {
  const char* san = "DNS:localhost,IP:127.0.0.1";
  long not_before = -3600;  // seconds from now
  long not_after = 3600L * 24 * 30;
  const EVP_MD* md = EVP_sha256();
};

// Without an issuer the certificate is self-signed: its own name serves as the issuer's and its
// own key signs it. The caller owns the result and must free it.
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                long serial, const LeafShape& shape = {}) {
  X509* x = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that has extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), shape.not_before);
  X509_gmtime_adj(X509_getm_notAfter(x), shape.not_after);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : x;
  if (ca) {
    add_ext(x, iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(x, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(x, iss, NID_subject_key_identifier, "hash");
  } else {
    add_ext(x, iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(x, iss, NID_subject_alt_name, shape.san);
    add_ext(x, iss, NID_ext_key_usage, "serverAuth");
    // Copied from the issuer's subject key identifier, which is why the CA branch adds one to a CA
    // certificate.
    add_ext(x, iss, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field set above. The digest goes with
  // the signing key, so an Ed25519 leaf still carries the P-256 CA's signature over SHA-256.
  X509_sign(x, issuer_key ? issuer_key : key, shape.md);
  return x;
}

int listen_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Changes ASCII letters only, whatever the locale.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

void pause_for(std::chrono::milliseconds d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);  // the server's scripted pace
}

}  // namespace

// The static makes the first call build the keys and files, with other threads waiting for it;
// later calls return the same object.
const TestPki& TestPki::get() {
  static const TestPki pki = [] {
    TestPki p;
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* ca = make_cert(ca_key, "Yelm Test CA", nullptr, nullptr, true, 1);
    X509* cert = make_cert(key, "localhost", ca, ca_key, false, 2);
    p.ca_pem = to_pem_cert(ca);
    p.cert_pem = to_pem_cert(cert);
    p.key_pem = to_pem_key(key);
    p.ca_key_pem = to_pem_key(ca_key);
    // Static, so that the folder object lives until the program exits and not just until this
    // lambda returns.
    static test_support::TempDir dir("yelm-test-pki");
    p.ca_file = (dir / "ca.pem").string();
    test_support::write_file(dir / "ca.pem", p.ca_pem);
    X509_free(ca);
    X509_free(cert);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(key);
    return p;
  }();
  return pki;
}

// Signs with the CA that get() made, read back from its PEM text because the OpenSSL objects were
// freed there.
Credential TestPki::leaf(LeafKind kind) {
  const TestPki& pki = get();
  BIO* cb = BIO_new_mem_buf(pki.ca_pem.data(), static_cast<int>(pki.ca_pem.size()));
  X509* ca = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(pki.ca_key_pem.data(), static_cast<int>(pki.ca_key_pem.size()));
  EVP_PKEY* ca_key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  // These two stay null except for Untrusted; the OpenSSL free functions below accept null.
  EVP_PKEY* other_ca_key = nullptr;
  X509* other_ca = nullptr;
  EVP_PKEY* key = nullptr;
  LeafShape shape;
  // A case sets either the key type or the certificate's shape. Those that leave the key null get
  // a P-256 key after the switch.
  switch (kind) {
    case LeafKind::EcdsaP384:
      key = EVP_EC_gen("P-384");
      break;
    case LeafKind::EcdsaP521:
      key = EVP_EC_gen("P-521");
      break;
    case LeafKind::Rsa2048:
      key = EVP_RSA_gen(2048);
      break;
    case LeafKind::Rsa1024:
      key = EVP_RSA_gen(1024);
      break;
    case LeafKind::Ed25519:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
    case LeafKind::Sha1Signed:
      shape.md = EVP_sha1();
      break;
    case LeafKind::Expired:
      // Valid from 48 hours ago until 24 hours ago, a one-day span that has already ended.
      shape.not_before = -3600L * 48;
      shape.not_after = -3600L * 24;
      break;
    case LeafKind::OtherHost:
      shape.san = "DNS:other.example";
      break;
    case LeafKind::Untrusted:
      other_ca_key = EVP_EC_gen("P-256");
      // Same name as the real CA but another key: a client finds the issuer's name among its
      // roots, yet the signature does not verify with that root's key.
      other_ca = make_cert(other_ca_key, "Yelm Test CA", nullptr, nullptr, true, 1);
      break;
    case LeafKind::EcdsaP256:
      break;
  }
  if (key == nullptr) key = EVP_EC_gen("P-256");
  const char* cn = kind == LeafKind::OtherHost ? "other.example" : "localhost";
  X509* cert = other_ca != nullptr ? make_cert(key, cn, other_ca, other_ca_key, false, 3, shape)
                                   : make_cert(key, cn, ca, ca_key, false, 3, shape);
  Credential out{to_pem_cert(cert), to_pem_key(key)};
  X509_free(cert);
  X509_free(other_ca);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(other_ca_key);
  EVP_PKEY_free(ca_key);
  return out;
}

// Compares exactly, so ask with a lower-case name. The first of repeated headers wins, and a
// missing header looks the same as an empty one.
std::string ServedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return {};
}

// Shared by the acceptor, the connection threads and the test's own threads. The mutex guards the
// request list, the two plain counters, the descriptors and the thread list.
struct TestServer::State {
  ServerOptions options;
  Handler handler;
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  // Signalled after a request is recorded or a handshake fails; wait_for_requests sleeps on it.
  // Mutable, like the mutex, because the const accessors use them.
  mutable std::condition_variable changed;
  std::vector<ServedRequest> requests;
  std::size_t connections = 0;
  std::size_t failed_handshakes = 0;
  // The three HTTP/2 figures are atomic because connection threads update them without taking the
  // mutex.
  std::atomic<std::size_t> h2_body_bytes_sent{0};
  std::atomic<std::size_t> h2_window_stalls{0};
  std::atomic<bool> h2_waiting_for_window{false};
  // Accepted sockets, kept open until the destructor. Closed any earlier, a number could be reused
  // by the kernel and the destructor would shut down an unrelated descriptor.
  std::vector<int> fds;
  std::vector<std::thread> threads;
  std::thread acceptor;

  // Notifies after releasing the lock, so that a woken waiter does not run straight into a held
  // mutex.
  void record(ServedRequest r) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(std::move(r));
    }
    changed.notify_all();
  }

  void serve(int fd);
  void serve_h1(int fd, SSL* ssl);
  void serve_h2(SSL* ssl);
};

namespace {

// Blocking I/O over a plain socket or a TLS session.
struct Io {
  // Used only when ssl is null; the HTTP/2 side passes -1 here.
  int fd;
  SSL* ssl;
  // In both modes a result of zero or less means that no more data will be taken from this
  // connection.
  int read(char* buf, int n) {
    return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::recv(fd, buf, n, 0));
  }
  // Loops because send may take just part of the data. False means the connection failed, perhaps
  // after some bytes had gone out. MSG_NOSIGNAL turns a vanished peer into an error instead of
  // SIGPIPE.
  bool write(std::string_view data) {
    while (!data.empty()) {
      const int n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                        : static_cast<int>(::send(fd, data.data(), data.size(), MSG_NOSIGNAL));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
};

// Two passes over the client's list make "h2" win over "http/1.1" whatever order the client gave.
// With no match, NOACK lets the handshake go on without ALPN, and serve() then speaks HTTP/1.1.
// The argument points at the offer_h2 option.
int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned int inlen, void* arg) {
  const bool offer_h2 = *static_cast<bool*>(arg);
  // Each name follows a byte with its length. For "h2" and "http/1.1" the list is 12 bytes long,
  // and i goes 0, 3, 12.
  for (unsigned int i = 0; i < inlen; i += 1u + in[i]) {
    std::string_view p(reinterpret_cast<const char*>(in + i + 1), in[i]);
    if ((p == "h2" && offer_h2)) {
      *out = in + i + 1;
      *outlen = in[i];
      return SSL_TLSEXT_ERR_OK;
    }
  }
  for (unsigned int i = 0; i < inlen; i += 1u + in[i]) {
    std::string_view p(reinterpret_cast<const char*>(in + i + 1), in[i]);
    if (p == "http/1.1") {
      *out = in + i + 1;
      *outlen = in[i];
      return SSL_TLSEXT_ERR_OK;
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

// Body of a connection thread. It frees the TLS session on every way out but leaves the socket
// open, since the destructor closes it.
void TestServer::State::serve(int fd) {
  SSL* ssl = nullptr;
  if (options.tls) {
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      {
        std::lock_guard lock(mutex);
        ++failed_handshakes;
      }
      changed.notify_all();
      SSL_free(ssl);
      return;
    }
    const unsigned char* alpn = nullptr;
    unsigned int len = 0;
    SSL_get0_alpn_selected(ssl, &alpn, &len);
    // Without a protocol agreed through ALPN the length is 0, and the connection falls through to
    // HTTP/1.1.
    if (len == 2 && alpn[0] == 'h' && alpn[1] == '2') {
      serve_h2(ssl);
      SSL_free(ssl);
      return;
    }
  }
  serve_h1(fd, ssl);
  if (ssl) SSL_free(ssl);
}

// Serves requests one after another on a kept-alive connection. The buffer outlives each round
// because a read may bring in the start of the next request along with the current one.
void TestServer::State::serve_h1(int fd, SSL* ssl) {
  Io io{fd, ssl};
  std::string buffer;
  char chunk[16384];
  while (!stopping) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const int n = io.read(chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    ServedRequest req;
    req.protocol = "http/1.1";
    std::string head = buffer.substr(0, end);
    // Drops the head and its blank line, so that the buffer now begins with the body.
    buffer.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    // The method ends at the first space and the version starts after the last, so a path may
    // contain spaces: "GET /a b HTTP/1.1" has them at 3 and 8, which leaves "/a b".
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    req.method = line.substr(0, sp1);
    req.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t length = 0;
    bool chunked = false;
    bool close = false;
    // A head without any header line starts at its own end, which skips the loop.
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string field = head.substr(pos, e - pos);
      pos = e + 2;
      const auto colon = field.find(':');
      std::string name = lower(field.substr(0, colon));
      std::string value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "content-length") length = std::stoul(value);
      if (name == "transfer-encoding" && lower(value) == "chunked") chunked = true;
      if (name == "connection" && lower(value) == "close") close = true;
      req.headers.emplace_back(std::move(name), std::move(value));
    }
    // Reads until the buffer holds `want` bytes in all, not that many more. Returns at once when
    // they are already there, and false when the peer stops first.
    auto fill = [&](std::size_t want) {
      while (buffer.size() < want) {
        const int n = io.read(chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      return true;
    };
    if (chunked) {
      while (true) {
        std::size_t e;
        while ((e = buffer.find("\r\n")) == std::string::npos) {
          // Asks for at least one byte more than there is, then looks for the line end again.
          if (!fill(buffer.size() + 1)) return;
        }
        // The size is hexadecimal. Parsing stops at the first other character, so a chunk
        // extension after ";" is ignored.
        const std::size_t size = std::stoul(buffer.substr(0, e), nullptr, 16);
        // Size line, line end, data, line end: for "5\r\nhello\r\n" e is 1 and 1 + 2 + 5 + 2 = 10
        // bytes are needed.
        if (!fill(e + 2 + size + 2)) return;
        req.body += buffer.substr(e + 2, size);
        buffer.erase(0, e + 2 + size + 2);
        // Checked after the erase, so the closing "0\r\n\r\n" has left the buffer too (1 + 2 + 0 +
        // 2 = 5 bytes) before the next request is read.
        if (size == 0) break;
      }
    } else {
      if (!fill(length)) return;
      req.body = buffer.substr(0, length);
      buffer.erase(0, length);
    }
    // The handler runs on this thread with no lock held, so connections may call it at the same
    // time. The request is recorded after it returns but before any delay, so a test can see the
    // request while its reply is still held back.
    ScriptedReply reply = handler(req);
    record(req);
    if (reply.fault == Fault::CloseBeforeHead) return;
    pause_for(reply.head_delay);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
    bool has_length = false;
    for (const auto& [k, v] : reply.headers) {
      out += k + ": " + v + "\r\n";
      // A chunked reply carries its framing in its scripted body.
      if (lower(k) == "content-length" || lower(k) == "transfer-encoding") has_length = true;
    }
    // Announces the whole body even when CutBody will send less of it; that is how the client can
    // tell the body was cut.
    if (!has_length) out += "content-length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "\r\n";
    if (reply.fault == Fault::CutBody) {
      io.write(out + reply.body.substr(0, reply.cut_after));
      return;
    }
    // Without a body delay the first write takes everything and the second is skipped. With one, a
    // 5-byte body goes out as 2 bytes and then 3.
    const std::size_t half =
        reply.body_delay.count() > 0 ? reply.body.size() / 2 : reply.body.size();
    if (!io.write(out + reply.body.substr(0, half))) return;
    if (half < reply.body.size()) {
      pause_for(reply.body_delay);
      if (!io.write(reply.body.substr(half))) return;
    }
    // Set by the request's own "connection: close". Returning lets the connection thread shut the
    // socket down.
    if (close) return;
  }
}

namespace {

// One HTTP/2 connection. nghttp2 calls the callbacks on this connection's thread, from inside its
// send and receive functions, so the streams need no lock. For the same reason a scripted pause on
// one stream holds up all streams of the connection.
struct H2Server {
  TestServer::State* state = nullptr;
  SSL* ssl = nullptr;
  nghttp2_session* session = nullptr;
  struct Stream {
    ServedRequest req;
    std::string body;
    std::size_t offset = 0;
    bool answering = false;  // its body is being sent
    bool waiting = false;    // it has bytes left and no window to send them in
  };
  // Entries stay after their stream has closed. References into a map remain valid as others are
  // added, which respond() relies on.
  std::map<int32_t, Stream> streams;
  // Ends run() after its next flush, so frames already queued still go out.
  bool close_after_flush = false;

  // Sends whatever nghttp2 has ready and may send now; bytes held back by flow control stay
  // queued. Each piece is written before the next call because its memory is valid only until
  // then. False means the session or the connection failed.
  bool flush() {
    while (true) {
      const uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session, &data);
      if (n < 0) return false;
      if (n == 0) return true;
      Io io{-1, ssl};
      if (!io.write(
              std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n))))
        return false;
    }
  }

  // Called by nghttp2 when it can send body bytes; `length` already respects the flow-control
  // windows. The offset carries on between calls. An empty body copies nothing and reports its end
  // at once.
  static ssize_t read_body(nghttp2_session*, int32_t id, uint8_t* buf, size_t length,
                           uint32_t* flags, nghttp2_data_source*, void* user) {
    auto* self = static_cast<H2Server*>(user);
    auto& s = self->streams[id];
    const std::size_t n = std::min(length, s.body.size() - s.offset);
    std::memcpy(buf, s.body.data() + s.offset, n);
    s.offset += n;
    self->state->h2_body_bytes_sent += n;
    if (s.offset == s.body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  // After a flush: a response with bytes left and no window to send them in waits for the
  // client. Each stream that begins to wait counts as a stall, also when another stream stopped
  // waiting (was reset, or got its window) in the same turn.
  void note_window_stalls() {
    // All streams share the connection's window, so once it is used up every unfinished body
    // waits, even one whose own window is open.
    const bool connection_closed = nghttp2_session_get_remote_window_size(session) <= 0;
    bool waiting = false;
    for (auto& [id, s] : streams) {
      const bool now =
          s.answering && s.offset < s.body.size() &&
          (connection_closed || nghttp2_session_get_stream_remote_window_size(session, id) <= 0);
      // Counts the change from not waiting to waiting, so a stream blocked through several turns
      // adds one stall.
      if (now && !s.waiting) ++state->h2_window_stalls;
      s.waiting = now;
      waiting = waiting || now;
    }
    state->h2_waiting_for_window = waiting;
  }

  // Runs once a request has arrived whole. Replies are mostly just queued here and leave with the
  // next flush in run().
  void respond(int32_t id) {
    auto& s = streams[id];
    ScriptedReply reply = state->handler(s.req);
    state->record(s.req);
    switch (reply.fault) {
      case Fault::GoAway:
        // Names the stream before this one as the last processed: 5 gives 3, and 1 gives 0. The
        // client thereby learns that this request was not handled.
        nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE, id - 2 < 0 ? 0 : id - 2, NGHTTP2_NO_ERROR,
                              nullptr, 0);
        close_after_flush = true;
        return;
      case Fault::ResetRefused:
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
        return;
      case Fault::ResetInternal:
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
        return;
      case Fault::CloseBeforeHead:
        // Nothing is queued for the stream, so the connection ends without a response head.
        close_after_flush = true;
        return;
      default:
        break;
    }
    pause_for(reply.head_delay);
    // Names and values alternate here. The header array below points into these strings, so it is
    // built after the last push_back; a later one could move them.
    std::vector<std::string> storage;
    storage.push_back(":status");
    storage.push_back(std::to_string(reply.status));
    for (auto& [k, v] : reply.headers) {
      // HTTP/2 allows only lower-case header names.
      storage.push_back(lower(k));
      storage.push_back(v);
    }
    std::vector<nghttp2_nv> nva;
    for (std::size_t i = 0; i < storage.size(); i += 2) {
      nva.push_back({reinterpret_cast<uint8_t*>(storage[i].data()),
                     reinterpret_cast<uint8_t*>(storage[i + 1].data()), storage[i].size(),
                     storage[i + 1].size(), NGHTTP2_NV_FLAG_NONE});
    }
    s.body = reply.fault == Fault::CutBody ? reply.body.substr(0, reply.cut_after) : reply.body;
    nghttp2_data_provider provider{};
    provider.read_callback = &H2Server::read_body;
    if (reply.body_delay.count() > 0 && !s.body.empty()) {
      // The head and the first half now, the rest after the pause.
      const std::string whole = s.body;
      s.body = whole.substr(0, whole.size() / 2);
      nghttp2_submit_headers(session, NGHTTP2_FLAG_NONE, id, nullptr, nva.data(), nva.size(),
                             nullptr);
      // Submitted without END_STREAM: read_body reports the end of the first half, but the stream
      // stays open for the rest.
      nghttp2_submit_data(session, NGHTTP2_FLAG_NONE, id, &provider);
      flush();
      pause_for(reply.body_delay);
      // The offset keeps its place, so the longer body makes read_body carry on from there: after
      // 5 of 10 bytes it goes on at the sixth.
      s.body = whole;
      nghttp2_submit_data(session, NGHTTP2_FLAG_END_STREAM, id, &provider);
      return;
    }
    // Marks the body as one that can stall; on_stream_close clears it.
    s.answering = true;
    nghttp2_submit_response(session, id, nva.data(), nva.size(), &provider);
    if (reply.fault == Fault::CutBody) close_after_flush = true;
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<H2Server*>(user);
    self->streams[frame->hd.stream_id].req.protocol = "h2";
    return 0;
  }
  // Method and path get fields of their own; the other pseudo-headers, such as ":authority", land
  // among the ordinary headers.
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto* self = static_cast<H2Server*>(user);
    auto& r = self->streams[frame->hd.stream_id].req;
    std::string n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") {
      r.method = v;
    } else if (n == ":path") {
      r.path = v;
    } else {
      r.headers.emplace_back(std::move(n), std::move(v));
    }
    return 0;
  }
  static int on_data(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len,
                     void* user) {
    auto* self = static_cast<H2Server*>(user);
    self->streams[id].req.body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }
  // Also called for a reset stream, which therefore no longer counts as waiting although bytes of
  // its body are left.
  static int on_stream_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
    static_cast<H2Server*>(user)->streams[id].answering = false;
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<H2Server*>(user);
    // The end mark comes on HEADERS when the request has no body and on the last DATA frame
    // otherwise, so either may complete it.
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      self->respond(frame->hd.stream_id);
    }
    return 0;
  }

  // Alternates between sending all that may go out and one blocking read, until a side closes, an
  // error occurs or a fault asks for the end.
  void run() {
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &H2Server::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(cbs, &H2Server::on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &H2Server::on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &H2Server::on_frame);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &H2Server::on_stream_close);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // The rate is handed over only together with a burst; set alone it has no effect.
    if (state->options.h2_reset_burst != 0) {
      nghttp2_option_set_stream_reset_rate_limit(option, state->options.h2_reset_burst,
                                                 state->options.h2_reset_rate);
    }
    nghttp2_session_server_new2(&session, cbs, this, option);
    // The session has copied the options and callbacks, so both can be freed here.
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(cbs);
    nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    // Only queued here; the loop's first flush sends it, ahead of any response, as HTTP/2 requires
    // of a server's first frame.
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 1);
    char buf[16384];
    // The flush comes first in the condition so that queued frames leave before either flag can
    // end the loop.
    while (flush() && !close_after_flush && !state->stopping) {
      note_window_stalls();
      if (!nghttp2_session_want_read(session) && !nghttp2_session_want_write(session)) break;
      // Blocks until the client sends something, for instance a window update. Setting the
      // stopping flag does not wake it; the destructor's shutdown of the socket does.
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      if (nghttp2_session_mem_recv(session, reinterpret_cast<const uint8_t*>(buf),
                                   static_cast<std::size_t>(n)) < 0)
        break;
    }
    nghttp2_session_del(session);
  }
};

}  // namespace

void TestServer::State::serve_h2(SSL* ssl) {
  H2Server server;
  server.state = this;
  server.ssl = ssl;
  server.run();
}

TestServer::TestServer(ServerOptions options, Handler handler) : state_(std::make_shared<State>()) {
  // A peer that went away must not end the test program (as in the desktop, which ignores
  // SIGPIPE too).
  ::signal(SIGPIPE, SIG_IGN);
  auto& s = *state_;
  s.options = std::move(options);
  s.handler = std::move(handler);
  if (s.options.tls) {
    const TestPki& pki = TestPki::get();
    const Credential credential =
        s.options.credential.value_or(Credential{pki.cert_pem, pki.key_pem});
    s.ctx = SSL_CTX_new(TLS_server_method());
    // Before the certificate, which the level also judges.
    if (s.options.security_level >= 0) SSL_CTX_set_security_level(s.ctx, s.options.security_level);
    BIO* cb =
        BIO_new_mem_buf(credential.cert_pem.data(), static_cast<int>(credential.cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb =
        BIO_new_mem_buf(credential.key_pem.data(), static_cast<int>(credential.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    // The context takes its own references to certificate and key, so ours are released below.
    SSL_CTX_use_certificate(s.ctx, cert);
    SSL_CTX_use_PrivateKey(s.ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    if (s.options.min_version) SSL_CTX_set_min_proto_version(s.ctx, s.options.min_version);
    if (s.options.max_version) SSL_CTX_set_max_proto_version(s.ctx, s.options.max_version);
    // OpenSSL keeps TLS 1.3 suites apart from the cipher list of the older versions, so each has
    // its own option and call.
    if (!s.options.tls13_suites.empty())
      SSL_CTX_set_ciphersuites(s.ctx, s.options.tls13_suites.c_str());
    if (!s.options.tls12_ciphers.empty())
      SSL_CTX_set_cipher_list(s.ctx, s.options.tls12_ciphers.c_str());
    if (!s.options.groups.empty()) SSL_CTX_set1_groups_list(s.ctx, s.options.groups.c_str());
    // Passes a pointer into the shared state, which must therefore outlive the context.
    SSL_CTX_set_alpn_select_cb(s.ctx, &select_alpn, &s.options.offer_h2);
  }
  // Listening starts before the constructor returns, so a client can connect at once, even before
  // the acceptor thread first runs. All settings are in place by then, since the threads read them
  // without a lock.
  s.listen_fd = listen_loopback(s.port);
  s.acceptor = std::thread([st = state_.get()] {
    while (!st->stopping) {
      pollfd p{st->listen_fd, POLLIN, 0};
      // Gives up after 50 ms to look at the stopping flag again, which bounds how long the
      // destructor waits for this thread.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(st->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Held until the thread is in the list, so the count, the descriptor and the thread appear
      // together.
      std::lock_guard lock(st->mutex);
      ++st->connections;
      st->fds.push_back(fd);
      st->threads.emplace_back([st, fd] {
        st->serve(fd);
        ::shutdown(fd, SHUT_RDWR);
      });
    }
  });
}

// The order matters. Joining the acceptor first means no connection can be added later; shutting
// the sockets down wakes threads blocked in a read; descriptors and the TLS context go last, when
// no thread uses them. A handler or scripted pause still running delays this.
TestServer::~TestServer() {
  auto& s = *state_;
  s.stopping = true;
  s.acceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(s.mutex);
    for (int fd : s.fds) ::shutdown(fd, SHUT_RDWR);
    // Moved out so that the joins happen without the mutex, which a finishing connection may still
    // need to record its request.
    threads = std::move(s.threads);
  }
  for (auto& t : threads) t.join();
  for (int fd : s.fds) ::close(fd);
  ::close(s.listen_fd);
  if (s.ctx) SSL_CTX_free(s.ctx);
}

std::uint16_t TestServer::port() const { return state_->port; }

std::string TestServer::url() const {
  return std::string(state_->options.tls ? "https" : "http") +
         "://localhost:" + std::to_string(state_->port);
}

std::size_t TestServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

std::size_t TestServer::failed_handshakes() const {
  std::lock_guard lock(state_->mutex);
  return state_->failed_handshakes;
}

std::size_t TestServer::h2_body_bytes_sent() const { return state_->h2_body_bytes_sent.load(); }

std::size_t TestServer::h2_window_stalls() const { return state_->h2_window_stalls.load(); }

bool TestServer::h2_waiting_for_window() const { return state_->h2_waiting_for_window.load(); }

// Returns a copy taken under the lock, which later requests do not change.
std::vector<ServedRequest> TestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// True as soon as at least `count` requests are recorded, at once if they already are; false when
// the deadline passes first.
bool TestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, deadline, [&] { return state_->requests.size() >= count; });
}

// Works in two layers: it joins the payloads of the TLS records, then walks the fields of the
// handshake message. An incomplete message also gives none, so a caller can add bytes and try
// again.
std::optional<ClientHello> parse_client_hello(const std::string& bytes) {
  std::size_t p = 0;
  // Goes through an unsigned type because char may be signed, which would turn bytes from 0x80 up
  // into negative lengths.
  auto u8 = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(u8(at) << 8 | u8(at + 1)); };
  // Gather the handshake bytes of the leading records.
  std::string hs;
  // A record has a 5-byte header: the type (22 is handshake), two bytes of version and two of
  // length.
  while (p + 5 <= bytes.size() && u8(p) == 22) {
    const std::size_t len = u16(p + 3);
    if (p + 5 + len > bytes.size()) return std::nullopt;
    hs += bytes.substr(p + 5, len);
    p += 5 + len;
    if (hs.size() >= 4) {
      // The handshake header is a type byte and a 24-bit length: 00 02 05 means 517, so gathering
      // stops at 521 bytes. A hello split over several records is joined this way.
      const std::size_t body = static_cast<std::size_t>(static_cast<std::uint8_t>(hs[1])) << 16 |
                               static_cast<std::size_t>(static_cast<std::uint8_t>(hs[2])) << 8 |
                               static_cast<std::uint8_t>(hs[3]);
      if (hs.size() >= 4 + body) break;
    }
  }
  // Handshake type 1 is ClientHello.
  if (hs.size() < 4 || hs[0] != 1) return std::nullopt;
  // at() throws when a length leads past the end; the catch below turns that into none.
  auto h8 = [&](std::size_t at) { return static_cast<std::uint8_t>(hs.at(at)); };
  auto h16 = [&](std::size_t at) { return static_cast<std::uint16_t>(h8(at) << 8 | h8(at + 1)); };
  ClientHello out;
  try {
    // Skips the 4-byte header, the 2-byte version and the 32-byte random, which puts q at 38, the
    // session id's length byte.
    std::size_t q = 4 + 2 + 32;
    q += 1 + h8(q);  // session id
    const std::size_t suites = h16(q);
    // The length counts bytes and a suite takes two, hence the step.
    for (std::size_t i = 0; i < suites; i += 2) out.suites.push_back(h16(q + 2 + i));
    q += 2 + suites;
    q += 1 + h8(q);  // compression
    const std::size_t ext_end = q + 2 + h16(q);
    q += 2;
    while (q + 4 <= ext_end) {
      const std::uint16_t type = h16(q);
      const std::size_t len = h16(q + 2);
      const std::size_t d = q + 4;
      switch (type) {
        case 0:
          // Before the name come the list's length (2 bytes), the name's type (1) and the name's
          // length (2).
          out.server_name = hs.substr(d + 5, h16(d + 3));
          break;
        case 10:
          for (std::size_t i = 0; i < h16(d); i += 2) out.groups.push_back(h16(d + 2 + i));
          break;
        case 13:
          for (std::size_t i = 0; i < h16(d); i += 2)
            out.signature_schemes.push_back(h16(d + 2 + i));
          break;
        case 16:
          // As in select_alpn, each name follows its length byte, here after a 2-byte length of
          // the whole list.
          for (std::size_t i = d + 2; i < d + 2 + h16(d); i += 1u + h8(i))
            out.alpn.push_back(hs.substr(i + 1, h8(i)));
          break;
        case 43:
          // This list has a one-byte length, unlike the 2-byte ones above, so the entries start at
          // d + 1.
          for (std::size_t i = 0; i < h8(d); i += 2) out.versions.push_back(h16(d + 1 + i));
          break;
        case 51:
          // An entry is a 2-byte group, a 2-byte length and the key. The key is stepped over and
          // just its length kept: a 32-byte key moves i by 36.
          for (std::size_t i = d + 2; i < d + 2 + h16(d); i += 4u + h16(i + 2)) {
            out.key_shares.push_back({h16(i), h16(i + 2)});
          }
          break;
        default:
          break;
      }
      // Moves on by the extension's stated length, whatever its case read, so unknown types are
      // skipped as well.
      q = d + len;
    }
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
  return out;
}

// The mutex guards the hello, which the listener's thread stores and wait() reads.
struct HelloListener::State {
  int fd = -1;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<ClientHello> hello;
  std::thread thread;
};

// Takes one connection at a time and tries to parse after each read, since the hello may arrive in
// pieces. The thread goes on accepting after the first hello, until the destructor stops it.
HelloListener::HelloListener() : state_(std::make_shared<State>()) {
  state_->fd = listen_loopback(port_);
  state_->thread = std::thread([st = state_.get()] {
    while (!st->stopping) {
      pollfd p{st->fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(st->fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string bytes;
      char buf[4096];
      std::optional<ClientHello> parsed;
      while (!parsed && !st->stopping) {
        pollfd cp{c, POLLIN, 0};
        if (::poll(&cp, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        // The peer left before sending a whole hello; the thread closes the socket and accepts the
        // next one.
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        parsed = parse_client_hello(bytes);
      }
      ::close(c);
      if (parsed) {
        std::lock_guard lock(st->mutex);
        // Later hellos are dropped, so wait() gives the same answer however often it is called.
        if (!st->hello) st->hello = std::move(parsed);
        st->changed.notify_all();
      }
    }
  });
}

// Both loops poll for at most 50 ms at a time, so the flag alone ends the thread; the socket is
// closed after it has finished.
HelloListener::~HelloListener() {
  state_->stopping = true;
  state_->thread.join();
  ::close(state_->fd);
}

// Returns an empty optional when the deadline passes without a hello.
std::optional<ClientHello> HelloListener::wait(std::chrono::milliseconds deadline) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, deadline, [&] { return state_->hello.has_value(); });
  return state_->hello;
}

// Never calls accept: the kernel completes the TCP connection from the listen backlog, so a client
// connects and then gets no answer to its handshake.
SilentListener::SilentListener() { fd_ = listen_loopback(port_); }
SilentListener::~SilentListener() { ::close(fd_); }

}  // namespace tazu_vorlin_http_client_testing
