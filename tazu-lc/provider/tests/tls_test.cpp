// Handshakes on the provider against OpenSSL's own tools on loopback: a client context on
// the provider and "base" against `openssl s_server` on the default provider, and
// `openssl s_client` with the loadable module in place of "default", through a configuration
// file and through its command line alone.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "build_paths.hpp"
#include "pq/pq_support.h"
#include "provider_test_util.hpp"
#include "tazu_lc_provider/testing.hpp"

extern char** environ;

namespace tazu_lc_provider_tests {
namespace {

namespace fs = std::filesystem;

// A private folder for the test's files, removed with the process's other temporaries.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "tazu-lc-provider-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

// Runs a program to its end; its standard output and exit status.
struct RunResult {
  int status = -1;
  std::string out;
};

struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // the child's standard output and error
  int in_fd = -1;   // the child's standard input
};

Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The extra variables replace those of the same name.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto named = [&](const std::string& extra) {
      return entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
    };
    if (std::none_of(extra_env.begin(), extra_env.end(), named)) env_strings.emplace_back(*e);
  }
  env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(in[0]);
  child.out_fd = out[0];
  child.in_fd = in[1];
  return child;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

RunResult run(const std::vector<std::string>& args, const std::string& input = {},
              const std::vector<std::string>& extra_env = {}) {
  Child child = spawn(args, extra_env);
  RunResult result;
  if (child.pid < 0) return result;
  if (!input.empty()) (void)!write(child.in_fd, input.data(), input.size());
  close(child.in_fd);
  result.out = read_all(child.out_fd);
  close(child.out_fd);
  int status = 0;
  waitpid(child.pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A certificate for "localhost" that is its own trust anchor, made by OpenSSL.
struct Credential {
  std::string cert, key;
};

const Credential& credential(const std::string& kind) {
  static std::map<std::string, Credential> made;
  auto it = made.find(kind);
  if (it != made.end()) return it->second;
  Credential c{(work_dir() / (kind + ".crt")).string(), (work_dir() / (kind + ".key")).string()};
  std::vector<std::string> args{
      OPENSSL_BIN, "req",   "-x509",         "-nodes",  "-days",
      "2",         "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
      "-keyout",   c.key,   "-out",          c.cert};
  if (kind == "rsa") {
    args.insert(args.end(), {"-newkey", "rsa:2048", "-sha256"});
  } else {
    args.insert(args.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-sha256"});
  }
  const RunResult r = run(args);
  EXPECT_EQ(r.status, 0) << r.out;
  return made.emplace(kind, c).first->second;
}

// `openssl s_server` on an ephemeral loopback port, answering a GET with its status page: for
// one connection, or for any number of them until stopped.
class SServer {
 public:
  enum class Connections { kOne, kUntilStopped };
  SServer(const Credential& credential, const std::vector<std::string>& options,
          Connections connections = Connections::kOne) {
    std::vector<std::string> args{OPENSSL_BIN, "s_server",      "-accept", "127.0.0.1:0", "-www",
                                  "-cert",     credential.cert, "-key",    credential.key};
    if (connections == Connections::kOne) args.insert(args.end(), {"-naccept", "1"});
    args.insert(args.end(), options.begin(), options.end());
    child_ = spawn(args);
    std::string seen;
    char c;
    while (port_ == 0 && read(child_.out_fd, &c, 1) == 1) {
      seen += c;
      const auto at = seen.rfind("ACCEPT 127.0.0.1:");
      if (c == '\n' && at != std::string::npos) port_ = std::atoi(seen.c_str() + at + 17);
    }
  }
  ~SServer() {
    stop();
    close(child_.out_fd);
    close(child_.in_fd);
  }
  int port() const { return port_; }
  // The server's output after its "ACCEPT" line, to be read while it runs (its -msg trace
  // would fill the pipe).
  int out_fd() const { return child_.out_fd; }
  void stop() {
    if (child_.pid > 0) {
      kill(child_.pid, SIGTERM);
      waitpid(child_.pid, nullptr, 0);
      child_.pid = -1;
    }
  }

 private:
  Child child_;
  int port_ = 0;
};

int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Outcome {
  bool handshake = false;
  std::string version, cipher, response;
  int group = 0;                  // the negotiated group's NID
  bool encrypt_then_mac = false;  // the server's hello accepted encrypt-then-MAC
};

// Whether a ServerHello (with its four-byte header) carries the encrypt_then_mac extension.
bool accepts_encrypt_then_mac(const std::vector<unsigned char>& hello) {
  size_t at = 4 + 2 + 32;  // header, version, random
  if (at >= hello.size()) return false;
  at += 1 + hello[at] + 2 + 1;  // session id, cipher suite, compression
  if (at + 2 > hello.size()) return false;
  const size_t end = std::min(hello.size(), at + 2 + (size_t{hello[at]} << 8 | hello[at + 1]));
  for (at += 2; at + 4 <= end; at += 4 + (size_t{hello[at + 2]} << 8 | hello[at + 3])) {
    if (hello[at] == 0x00 && hello[at + 1] == 0x16) return true;
  }
  return false;
}

// The handshake messages a side has received, in order, each with its four-byte header.
void record_received(int write_p, int, int content_type, const void* buf, size_t len, SSL*,
                     void* arg) {
  if (write_p != 0 || content_type != SSL3_RT_HANDSHAKE) return;
  const auto* bytes = static_cast<const unsigned char*>(buf);
  static_cast<std::vector<std::vector<unsigned char>>*>(arg)->emplace_back(bytes, bytes + len);
}

// One GET through a client context of `libctx` (by default on the provider and "base"
// alone), trusting `anchor`.
Outcome get(int port, const std::string& anchor, const char* groups,
            OSSL_LIB_CTX* libctx = ours()) {
  Outcome out;
  SSL_CTX* ctx = SSL_CTX_new_ex(libctx, nullptr, TLS_client_method());
  EXPECT_NE(ctx, nullptr);
  if (ctx == nullptr) return out;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_set1_groups_list(ctx, groups), 1);
  EXPECT_EQ(SSL_CTX_load_verify_file(ctx, anchor.c_str()), 1);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = SSL_new(ctx);
  SSL_set1_host(ssl, "localhost");
  SSL_set_tlsext_host_name(ssl, "localhost");
  std::vector<std::vector<unsigned char>> received;
  SSL_set_msg_callback(ssl, record_received);
  SSL_set_msg_callback_arg(ssl, &received);
  const int fd = connect_loopback(port);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) == 1) {
    out.handshake = true;
    out.version = SSL_get_version(ssl);
    out.cipher = SSL_get_cipher_name(ssl);
    out.group = SSL_get_negotiated_group(ssl);
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    char buf[4096];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
      out.response.append(buf, static_cast<size_t>(n));
  } else {
    char err[256];
    ERR_error_string_n(ERR_peek_last_error(), err, sizeof err);
    out.response = err;
  }
  for (const auto& message : received) {
    if (!message.empty() && message[0] == SSL3_MT_SERVER_HELLO)
      out.encrypt_then_mac = accepts_encrypt_then_mac(message);
  }
  ERR_clear_error();
  SSL_free(ssl);
  close(fd);
  SSL_CTX_free(ctx);
  return out;
}

TEST(ProviderTls, HandshakesWithOpenSslServer) {
  struct Case {
    const char* name;
    const char* credential;
    std::vector<std::string> server;
    const char* groups;
    const char* version;
    const char* cipher;
  };
  const std::vector<Case> cases = {
      {"TLS 1.3 AES-256-GCM X25519",
       "ecdsa",
       {"-ciphersuites", "TLS_AES_256_GCM_SHA384"},
       "X25519",
       "TLSv1.3",
       "TLS_AES_256_GCM_SHA384"},
      {"TLS 1.3 AES-128-GCM P-256",
       "rsa",
       {"-ciphersuites", "TLS_AES_128_GCM_SHA256"},
       "P-256",
       "TLSv1.3",
       "TLS_AES_128_GCM_SHA256"},
      {"TLS 1.3 ChaCha20 P-384",
       "ecdsa",
       {"-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"},
       "P-384",
       "TLSv1.3",
       "TLS_CHACHA20_POLY1305_SHA256"},
      {"TLS 1.3 retry from the hybrid",
       "ecdsa",
       {"-groups", "X25519"},
       "X25519MLKEM768:X25519",
       "TLSv1.3",
       "TLS_AES_256_GCM_SHA384"},
      {"TLS 1.2 ECDHE-ECDSA-AES256-GCM",
       "ecdsa",
       {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"},
       // TLS 1.2: an ECDSA certificate's curve must be among the client's groups.
       "X25519:P-256",
       "TLSv1.2",
       "ECDHE-ECDSA-AES256-GCM-SHA384"},
      {"TLS 1.2 ECDHE-ECDSA-AES128-GCM",
       "ecdsa",
       {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"},
       "P-256",
       "TLSv1.2",
       "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"TLS 1.2 ECDHE-RSA-AES256-GCM",
       "rsa",
       {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"},
       "P-384",
       "TLSv1.2",
       "ECDHE-RSA-AES256-GCM-SHA384"},
      {"TLS 1.2 ECDHE-RSA-AES128-GCM",
       "rsa",
       {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"},
       "X25519",
       "TLSv1.2",
       "ECDHE-RSA-AES128-GCM-SHA256"},
      {"TLS 1.2 ECDHE-RSA-CHACHA20",
       "rsa",
       {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"},
       "X25519",
       "TLSv1.2",
       "ECDHE-RSA-CHACHA20-POLY1305"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Credential& credential = tazu_lc_provider_tests::credential(c.credential);
    SServer server(credential, c.server);
    ASSERT_NE(server.port(), 0);
    const auto before = tazu_lc_provider::counters();
    const Outcome out = get(server.port(), credential.cert, c.groups);
    ASSERT_TRUE(out.handshake) << out.response;
    EXPECT_EQ(out.version, c.version);
    EXPECT_EQ(out.cipher, c.cipher);
    EXPECT_NE(out.response.find("HTTP/1.0 200 ok"), std::string::npos) << out.response;
    const auto after = tazu_lc_provider::counters();
    EXPECT_GT(after.digests, before.digests);
    EXPECT_GT(after.kdfs, before.kdfs);
    EXPECT_GT(after.aead_records, before.aead_records);
    EXPECT_GT(after.key_exchanges, before.key_exchanges);
    EXPECT_GT(after.verifications, before.verifications);
    EXPECT_GT(after.random_bytes, before.random_bytes);
  }
}

// A context as a stock OpenSSL program makes it when it loads the module before OpenSSL's
// default provider. As a server's, its key exchange runs on the provider (the hybrid group is
// only there), while its own signature comes from the default provider (the provider signs
// nothing).
OSSL_LIB_CTX* beside_default_context() {
  static OSSL_LIB_CTX* const ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_add_builtin(c, tazu_lc_provider::kName, tazu_lc_provider::init);
    OSSL_PROVIDER_load(c, tazu_lc_provider::kName);
    OSSL_PROVIDER_load(c, "default");
    return c;
  }();
  return ctx;
}

// The handshake messages a side has sent, in order, each with its four-byte header.
void record_sent(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
  if (write_p == 0 || content_type != SSL3_RT_HANDSHAKE) return;
  const auto* bytes = static_cast<const unsigned char*>(buf);
  static_cast<std::vector<std::vector<unsigned char>>*>(arg)->emplace_back(bytes, bytes + len);
}

// The client's ML-KEM-768 key pair comes from a seed of the committed known answers: its
// ClientHello carries one hybrid key share, the recorded public key then 32 X25519 bytes,
// and the handshake completes only if the server's encapsulation to that key and the
// client's decapsulation with the recorded key pair agree.
TEST(ProviderTls, HybridNegotiatedWithAServerOnTheProvider) {
  const auto oracle = tazu_lc::pq_test::records_of("ml_kem.txt", "ML-KEM-768");
  ASSERT_FALSE(oracle.empty());
  const std::vector<unsigned char> seed = oracle[0].bytes("Seed");
  const std::vector<unsigned char> public_key = oracle[0].bytes("PublicKey");
  ASSERT_EQ(seed.size(), 64u);
  ASSERT_EQ(public_key.size(), 1184u);
  const tazu_lc_provider::testing::ScopedHybridKemSeed armed(
      std::span<const unsigned char, 64>(seed.data(), 64));
  const Credential& credential = tazu_lc_provider_tests::credential("ecdsa");
  SSL_CTX* sctx =
      SSL_CTX_new_ex(beside_default_context(), "?provider=default", TLS_server_method());
  ASSERT_NE(sctx, nullptr);
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(sctx, credential.cert.c_str()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(sctx, credential.key.c_str(), SSL_FILETYPE_PEM), 1);
  ASSERT_EQ(SSL_CTX_set1_groups_list(sctx, "X25519MLKEM768"), 1);
  SSL_CTX* cctx = SSL_CTX_new_ex(ours(), nullptr, TLS_client_method());
  ASSERT_EQ(SSL_CTX_set1_groups_list(cctx, "X25519MLKEM768:X25519"), 1);
  ASSERT_EQ(SSL_CTX_load_verify_file(cctx, credential.cert.c_str()), 1);
  SSL_CTX_set_verify(cctx, SSL_VERIFY_PEER, nullptr);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  SSL* server = SSL_new(sctx);
  SSL_set_fd(server, fds[1]);
  int server_group = 0;
  std::thread served([&] {
    if (SSL_accept(server) == 1) {
      server_group = SSL_get_negotiated_group(server);
      SSL_write(server, "hybrid", 6);
      SSL_shutdown(server);
    }
  });
  SSL* client = SSL_new(cctx);
  SSL_set_fd(client, fds[0]);
  SSL_set1_host(client, "localhost");
  std::vector<std::vector<unsigned char>> sent;
  SSL_set_msg_callback(client, record_sent);
  SSL_set_msg_callback_arg(client, &sent);
  const auto before = tazu_lc_provider::counters();
  const bool connected = SSL_connect(client) == 1;
  char buf[16] = {};
  const int n = connected ? SSL_read(client, buf, sizeof buf) : 0;
  const int client_group = SSL_get_negotiated_group(client);
  served.join();
  EXPECT_TRUE(connected);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "hybrid");
  // A group libssl has no NID for reads back as its code point with the "unknown" bit.
  EXPECT_EQ(client_group, 0x11EC | TLSEXT_nid_unknown);
  EXPECT_EQ(server_group, 0x11EC | TLSEXT_nid_unknown);
  // Both sides' halves of the KEM ran here.
  EXPECT_GE(tazu_lc_provider::counters().kems - before.kems, 2u);
  ASSERT_FALSE(sent.empty());
  const std::vector<unsigned char>& hello = sent[0];
  ASSERT_EQ(hello[0], SSL3_MT_CLIENT_HELLO);
  // key_share: the list's length, then the one entry: group 0x11EC, 1216 bytes.
  std::vector<unsigned char> entry = {0x04, 0xC4, 0x11, 0xEC, 0x04, 0xC0};
  entry.insert(entry.end(), public_key.begin(), public_key.end());
  EXPECT_NE(std::search(hello.begin(), hello.end(), entry.begin(), entry.end()), hello.end())
      << "no single hybrid key share with the recorded public key";
  SSL_free(client);
  SSL_free(server);
  close(fds[0]);
  close(fds[1]);
  SSL_CTX_free(cctx);
  SSL_CTX_free(sctx);
}

// Beside the default provider, a fetch by name finds the provider first: its key
// management serves every EC group libssl offers, and its HMAC serves every MAC of a TLS 1.2
// suite whose cipher only the default provider has (AES-CBC). Each group the provider lists
// and each such suite completes, encrypt-then-MAC or not (without it, libssl takes the
// default provider's combined CBC-and-HMAC ciphers for SHA-1 and SHA-256, and asks our HMAC
// for the record MAC of the SHA-384 suites).
TEST(ProviderTls, BesideTheDefaultProviderEveryGroupAndSuiteCompletes) {
  struct Case {
    const char* name;
    const char* credential;
    std::vector<std::string> server;
    const char* groups;
    const char* version;
    const char* cipher;
    int group;
    bool encrypt_then_mac;
    bool our_mac;  // the record MACs run on the provider
  };
  const std::vector<Case> cases = {
      {"TLS 1.3 X25519",
       "ecdsa",
       {},
       "X25519",
       "TLSv1.3",
       "TLS_AES_256_GCM_SHA384",
       NID_X25519,
       false,
       false},
      {"TLS 1.3 P-256",
       "ecdsa",
       {},
       "P-256",
       "TLSv1.3",
       "TLS_AES_256_GCM_SHA384",
       NID_X9_62_prime256v1,
       false,
       false},
      {"TLS 1.3 P-384",
       "ecdsa",
       {},
       "P-384",
       "TLSv1.3",
       "TLS_AES_256_GCM_SHA384",
       NID_secp384r1,
       false,
       false},
      {"TLS 1.3 P-521",
       "ecdsa",
       {},
       "P-521",
       "TLSv1.3",
       "TLS_AES_256_GCM_SHA384",
       NID_secp521r1,
       false,
       false},
      {"TLS 1.3 secp521r1",
       "rsa",
       {},
       "secp521r1",
       "TLSv1.3",
       "TLS_AES_256_GCM_SHA384",
       NID_secp521r1,
       false,
       false},
      {"TLS 1.2 ECDHE P-521",
       "rsa",
       {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"},
       "P-521",
       "TLSv1.2",
       "ECDHE-RSA-AES128-GCM-SHA256",
       NID_secp521r1,
       false,
       false},
      {"TLS 1.2 CBC-SHA1 encrypt-then-MAC",
       "ecdsa",
       {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"},
       "P-256",
       "TLSv1.2",
       "ECDHE-ECDSA-AES128-SHA",
       NID_X9_62_prime256v1,
       true,
       true},
      {"TLS 1.2 CBC-SHA1 RSA encrypt-then-MAC",
       "rsa",
       {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA"},
       "P-521",
       "TLSv1.2",
       "ECDHE-RSA-AES256-SHA",
       NID_secp521r1,
       true,
       true},
      {"TLS 1.2 CBC-SHA1 MAC-then-encrypt",
       "ecdsa",
       {"-tls1_2", "-no_etm", "-cipher", "ECDHE-ECDSA-AES128-SHA"},
       "P-256",
       "TLSv1.2",
       "ECDHE-ECDSA-AES128-SHA",
       NID_X9_62_prime256v1,
       false,
       false},
      {"TLS 1.2 CBC-SHA256 encrypt-then-MAC",
       "ecdsa",
       {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"},
       "P-256",
       "TLSv1.2",
       "ECDHE-ECDSA-AES128-SHA256",
       NID_X9_62_prime256v1,
       true,
       true},
      {"TLS 1.2 CBC-SHA384 MAC-then-encrypt",
       "ecdsa",
       {"-tls1_2", "-no_etm", "-cipher", "ECDHE-ECDSA-AES256-SHA384"},
       "P-256",
       "TLSv1.2",
       "ECDHE-ECDSA-AES256-SHA384",
       NID_X9_62_prime256v1,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Credential& credential = tazu_lc_provider_tests::credential(c.credential);
    SServer server(credential, c.server);
    ASSERT_NE(server.port(), 0);
    const auto before = tazu_lc_provider::counters();
    const Outcome out = get(server.port(), credential.cert, c.groups, beside_default_context());
    ASSERT_TRUE(out.handshake) << out.response;
    EXPECT_EQ(out.version, c.version);
    EXPECT_EQ(out.cipher, c.cipher);
    EXPECT_EQ(out.group, c.group);
    EXPECT_EQ(out.encrypt_then_mac, c.encrypt_then_mac);
    EXPECT_NE(out.response.find("HTTP/1.0 200 ok"), std::string::npos) << out.response;
    const auto after = tazu_lc_provider::counters();
    EXPECT_GT(after.key_exchanges + after.kems, before.key_exchanges + before.kems);
    // The status page takes several records each way.
    if (c.our_mac) {
      EXPECT_GE(after.macs - before.macs, 4u);
    }
  }
}

TEST(ProviderTls, OpenSslClientRunsOnTheModule) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer build's module cannot load into the uninstrumented openssl tool";
#endif
  const fs::path config = work_dir() / "module.cnf";
  std::ofstream(config) << "openssl_conf = openssl_init\n"
                           "[openssl_init]\nproviders = providers\nrandom = random\n"
                           "[providers]\ntazu-lc = tazu_lc\nbase = base\n"
                           "[tazu_lc]\nmodule = "
                        << build_paths::kProviderModulePath
                        << "\nactivate = 1\n"
                           "[base]\nactivate = 1\n"
                           "[random]\nrandom = TAZU-RAND\nseed = TAZU-RAND\n";
  const std::vector<std::string> env{"OPENSSL_CONF=" + config.string()};
  const RunResult providers = run({OPENSSL_BIN, "list", "-providers"}, {}, env);
  EXPECT_NE(providers.out.find("tazu-lc"), std::string::npos) << providers.out;
  EXPECT_EQ(providers.out.find("default"), std::string::npos) << providers.out;

  const Credential& credential = tazu_lc_provider_tests::credential("ecdsa");
  SServer server(credential, {});
  ASSERT_NE(server.port(), 0);
  const RunResult client =
      run({OPENSSL_BIN, "s_client", "-connect", "127.0.0.1:" + std::to_string(server.port()),
           "-servername", "localhost", "-verify_hostname", "localhost", "-CAfile", credential.cert,
           "-verify_return_error", "-groups", "X25519MLKEM768:X25519", "-ign_eof", "-quiet"},
          "GET / HTTP/1.0\r\n\r\n", env);
  EXPECT_NE(client.out.find("HTTP/1.0 200 ok"), std::string::npos) << client.out;
}

// The stock tool with no configuration at all: the module and "base" named on its command
// line, so the library context fetches OpenSSL's default generator ("CTR-DRBG") and seed
// source by their own names, and the module must answer them.
TEST(ProviderTls, OpenSslClientLoadsTheModuleWithoutConfiguration) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer build's module cannot load into the uninstrumented openssl tool";
#endif
  const fs::path empty = work_dir() / "empty.cnf";
  std::ofstream{empty};
  const std::vector<std::string> env{"OPENSSL_CONF=" + empty.string()};
  const Credential& credential = tazu_lc_provider_tests::credential("ecdsa");
  SServer server(credential, {});
  ASSERT_NE(server.port(), 0);
  const std::string module_dir = fs::path(build_paths::kProviderModulePath).parent_path().string();
  const RunResult client =
      run({OPENSSL_BIN, "s_client", "-provider-path", module_dir, "-provider", "tazu-lc",
           "-provider", "base", "-connect", "127.0.0.1:" + std::to_string(server.port()),
           "-servername", "localhost", "-verify_hostname", "localhost", "-CAfile", credential.cert,
           "-verify_return_error", "-ign_eof", "-quiet"},
          "GET / HTTP/1.0\r\n\r\n", env);
  EXPECT_EQ(client.out.find("unable to fetch"), std::string::npos) << client.out;
  EXPECT_NE(client.out.find("HTTP/1.0 200 ok"), std::string::npos) << client.out;
  EXPECT_NE(client.out.find("Protocol  : TLSv1.3"), std::string::npos) << client.out;
}

// The stock tool with the module loaded before OpenSSL's default provider, as the README
// offers it to OpenSSL programs: the group the module adds to the default provider's and a
// TLS 1.2 suite with a SHA-1 record MAC under encrypt-then-MAC both complete.
TEST(ProviderTls, OpenSslClientRunsOnTheModuleBesideTheDefaultProvider) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer build's module cannot load into the uninstrumented openssl tool";
#endif
  struct Case {
    const char* name;
    std::vector<std::string> client;
    const char* expected;  // a line of the client's session report
  };
  const std::vector<Case> cases = {
      {"P-521", {"-groups", "P-521"}, "Server Temp Key: ECDH, secp521r1, 521 bits"},
      {"CBC-SHA1 encrypt-then-MAC",
       {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"},
       "Cipher is ECDHE-ECDSA-AES128-SHA"},
  };
  const fs::path empty = work_dir() / "empty-beside-default.cnf";
  std::ofstream{empty};
  const std::vector<std::string> env{"OPENSSL_CONF=" + empty.string()};
  const std::string module_dir = fs::path(build_paths::kProviderModulePath).parent_path().string();
  const Credential& credential = tazu_lc_provider_tests::credential("ecdsa");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SServer server(credential, {});
    ASSERT_NE(server.port(), 0);
    std::vector<std::string> args{OPENSSL_BIN,
                                  "s_client",
                                  "-provider-path",
                                  module_dir,
                                  "-provider",
                                  "tazu-lc",
                                  "-provider",
                                  "default",
                                  "-connect",
                                  "127.0.0.1:" + std::to_string(server.port()),
                                  "-servername",
                                  "localhost",
                                  "-verify_hostname",
                                  "localhost",
                                  "-CAfile",
                                  credential.cert,
                                  "-verify_return_error",
                                  "-ign_eof"};
    args.insert(args.end(), c.client.begin(), c.client.end());
    const RunResult client = run(args, "GET / HTTP/1.0\r\n\r\n", env);
    EXPECT_EQ(client.out.find("alert"), std::string::npos) << client.out;
    EXPECT_NE(client.out.find(c.expected), std::string::npos) << client.out;
    EXPECT_NE(client.out.find("HTTP/1.0 200 ok"), std::string::npos) << client.out;
  }
}

// The handshake messages of an `openssl s_server -msg` trace, by name ("ClientHello", ...):
// each message's bytes, read from the hex lines under its "<<<" or ">>>" heading.
std::multimap<std::string, std::vector<unsigned char>> traced_messages(const std::string& trace) {
  std::multimap<std::string, std::vector<unsigned char>> messages;
  std::vector<unsigned char>* current = nullptr;
  size_t at = 0;
  while (at < trace.size()) {
    size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("<<< ") || line.starts_with(">>> ")) {
      current = nullptr;
      const auto comma = line.rfind(", ");
      if (line.find("Handshake [") != std::string::npos && comma != std::string::npos)
        current = &messages.emplace(line.substr(comma + 2), std::vector<unsigned char>{})->second;
    } else if (current != nullptr && line.starts_with("    ")) {
      for (size_t i = 4; i + 1 < line.size(); i += 3)
        current->push_back(static_cast<unsigned char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    } else {
      current = nullptr;
    }
  }
  return messages;
}

bool contains(const std::vector<unsigned char>& haystack, std::vector<unsigned char> needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// An independent peer of the hybrid group: Debian's Chromium, headless, loads a page from
// `openssl s_server` whose key exchange runs on the module (the only provider of
// X25519MLKEM768 there; certificate and signature come from OpenSSL's default provider).
TEST(ProviderTls, ChromiumNegotiatesTheHybridGroupWithTheModule) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer build's module cannot load into the uninstrumented openssl tool";
#endif
  std::string chromium;
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/snap/bin"}) {
    const fs::path candidate = fs::path(dir) / "chromium";
    if (access(candidate.c_str(), X_OK) == 0) {
      chromium = candidate.string();
      break;
    }
  }
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps)";

  const Credential& credential = tazu_lc_provider_tests::credential("ecdsa");
  // Chromium trusts the server's key by its SubjectPublicKeyInfo digest.
  const RunResult spki =
      run({"/bin/sh", "-c",
           std::string(OPENSSL_BIN) + " x509 -pubkey -noout -in '" + credential.cert + "' | " +
               OPENSSL_BIN + " pkey -pubin -outform der | " + OPENSSL_BIN +
               " dgst -sha256 -binary | base64"});
  ASSERT_EQ(spki.status, 0) << spki.out;
  const std::string pin = spki.out.substr(0, spki.out.find('\n'));
  ASSERT_EQ(pin.size(), 44u) << spki.out;

  const std::string module_dir = fs::path(build_paths::kProviderModulePath).parent_path().string();
  // Chromium may open more than one connection for the page (a second one alongside a slow
  // handshake, as on a loaded machine) and load it on any of them: the server takes them all
  // until Chromium has exited.
  SServer server(credential,
                 {"-msg", "-groups", "X25519MLKEM768", "-provider-path", module_dir, "-provider",
                  "tazu-lc", "-provider", "default"},
                 SServer::Connections::kUntilStopped);
  ASSERT_NE(server.port(), 0);
  std::string trace;
  std::thread reader([&] { trace = read_all(server.out_fd()); });

  std::string profile = (work_dir() / "chromium-XXXXXX").string();
  ASSERT_NE(mkdtemp(profile.data()), nullptr);
  std::vector<std::string> args{"/usr/bin/timeout",
                                "120",
                                chromium,
                                "--headless",
                                "--disable-gpu",
                                "--disable-quic",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--user-data-dir=" + profile,
                                "--ignore-certificate-errors-spki-list=" + pin,
                                "--dump-dom"};
  if (geteuid() == 0) args.push_back("--no-sandbox");
  // Its own services (updates, sign-in) are looked up even so: every name but the page's fails
  // inside Chromium, and nothing reaches the machine's name server.
  args.push_back("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost");
  args.push_back("https://localhost:" + std::to_string(server.port()) + "/");
  const RunResult page = run(args, {}, {"HOME=" + profile});
  server.stop();
  reader.join();
  std::error_code ignored;
  fs::remove_all(profile, ignored);

  EXPECT_EQ(page.status, 0) << page.out;
  EXPECT_NE(page.out.find("Ciphers supported in s_server binary"), std::string::npos) << page.out;
  EXPECT_NE(page.out.find("TLSv1.3"), std::string::npos) << page.out;
  const auto messages = traced_messages(trace);
  const auto hello = messages.find("ClientHello");
  const auto answer = messages.find("ServerHello");
  ASSERT_NE(hello, messages.end()) << trace;
  ASSERT_NE(answer, messages.end()) << trace;
  // Chromium's share for group 0x11EC: 1184 ML-KEM-768 bytes and 32 X25519 bytes.
  EXPECT_TRUE(contains(hello->second, {0x11, 0xEC, 0x04, 0xC0})) << trace;
  // The answer: key_share (51) of 1124 bytes holding group 0x11EC with 1088 ciphertext bytes
  // and 32 X25519 bytes.
  EXPECT_TRUE(contains(answer->second, {0x00, 0x33, 0x04, 0x64, 0x11, 0xEC, 0x04, 0x60})) << trace;
}

}  // namespace
}  // namespace tazu_lc_provider_tests
