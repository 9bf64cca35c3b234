#include "tazu_vorlin_http_client/client/tls.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base_error/result.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "tazu_lc_provider/provider.hpp"
#include "tazu_vorlin_types/tracing.hpp"

namespace tazu_vorlin_http_client::client::tls {

namespace tracing = tazu_vorlin_types::tracing;

namespace {

constexpr const char* kTarget =
    "tazu_vorlin_http_client::client::tls::tls_client_provider::build_connector";
constexpr const char* kStoreTarget = "tazu_vorlin_http_client::client::tls::root_store";
constexpr const char* kBundle = "/etc/ssl/certs/ca-certificates.crt";

constexpr const char* kTls13Suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
// OpenSSL 3.0 has no hybrid ML-KEM group: the crypto library's provider brings it, so only
// the current generation offers it (first, with its key share; a server without it asks
// for another share).
constexpr const char* kCurrentGroups = "X25519MLKEM768:X25519:P-256:P-384";
constexpr const char* kLegacyGroups = "X25519:P-256:P-384";
constexpr const char* kSignatureSchemes =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ecdsa_secp521r1_sha512:ed25519:"
    "rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:"
    "rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";
constexpr unsigned char kAlpn[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

std::string openssl_reason() {
  std::string out;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown reason" : out;
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_render::to_debug(items[i]);
  }
  return out + "]";
}

// The library context in which the loader reads certificates: it holds no algorithm at all
// (only OpenSSL's "null" provider, which also keeps the default one from being loaded), so
// reading a certificate checks its form without decoding its public key, which is most of
// the cost of reading one in a context with algorithms. Whether a certificate reads does not
// depend on its key (a key no provider decodes is left undecoded), so what reads here reads
// in a client's root store too, where the key is decoded. Null when it could not be made:
// the default context then.
OSSL_LIB_CTX* checking_context() {
  static OSSL_LIB_CTX* const ctx = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    if (made != nullptr && OSSL_PROVIDER_load(made, "null") == nullptr) {
      OSSL_LIB_CTX_free(made);
      made = nullptr;
    }
    return made;
  }();
  return ctx;
}

// Appends every certificate of a PEM text as DER; a block that does not parse is an error.
// A block whose bytes are among `listed` (those of certificates read before) is one that was
// read already, and is skipped; each certificate read is added there.
void read_pem(const std::string& text, const std::string& origin, LoadedRoots& out,
              std::set<std::string>& listed) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (bio == nullptr) return;
  while (true) {
    ERR_clear_error();
    unsigned char* block = nullptr;
    long size = 0;
    if (PEM_bytes_read_bio(&block, &size, nullptr, PEM_STRING_X509, bio, nullptr, nullptr) != 1) {
      const unsigned long err = ERR_peek_last_error();
      if (ERR_GET_REASON(err) != PEM_R_NO_START_LINE)
        out.errors.push_back(origin + ": " + openssl_reason());
      ERR_clear_error();
      break;
    }
    std::string bytes(reinterpret_cast<const char*>(block), static_cast<std::size_t>(size));
    OPENSSL_free(block);
    if (listed.contains(bytes)) continue;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    X509* cert = X509_new_ex(checking_context(), nullptr);
    const bool parsed = cert != nullptr && d2i_X509(&cert, &p, size) != nullptr;
    if (!parsed) {
      out.errors.push_back(origin + ": " + openssl_reason());
      X509_free(cert);
      ERR_clear_error();
      break;
    }
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    if (n > 0)
      out.certificates.emplace_back(reinterpret_cast<const char*>(der),
                                    static_cast<std::size_t>(n));
    OPENSSL_free(der);
    X509_free(cert);
    listed.insert(std::move(bytes));
  }
  BIO_free(bio);
}

// The whole content of a file, read into a buffer of its size (a file that changes meanwhile
// is read to its end); none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[16384];
  ssize_t n = 0;
  while ((n = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

void read_pem_file(const std::filesystem::path& path, LoadedRoots& out,
                   std::set<std::string>& listed) {
  const std::optional<std::string> text = read_file(path);
  if (!text) {
    out.errors.push_back(path.string() + ": cannot be read");
    return;
  }
  read_pem(*text, path.string(), out, listed);
}

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// A new store holding the context's roots.
X509_STORE* root_store(const TlsContext& context, OSSL_LIB_CTX* libctx) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  if (context.trust_native_roots) {
    std::size_t added = 0;
    std::size_t skipped = 0;
    for (const std::string& der : native_roots()) {
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      X509* cert = X509_new_ex(libctx, nullptr);
      if (cert != nullptr && d2i_X509(&cert, &p, static_cast<long>(der.size())) != nullptr &&
          X509_STORE_add_cert(store, cert) == 1) {
        ++added;
      } else {
        ++skipped;
        if (tracing::enabled(tracing::Level::Trace, kStoreTarget)) {
          tracing::emit({tracing::Level::Trace,
                         kStoreTarget,
                         "invalid cert der " + debug_render::to_debug(der),
                         {}});
        }
        tracing::emit({tracing::Level::Debug,
                       kStoreTarget,
                       "certificate parsing failed: " + openssl_reason(),
                       {}});
      }
      X509_free(cert);
    }
    tracing::emit({tracing::Level::Debug,
                   kStoreTarget,
                   "add_parsable_certificates processed " + std::to_string(added) + " valid and " +
                       std::to_string(skipped) + " invalid certs",
                   {}});
  }
  for (const std::string& pem : context.extra_certificates) {
    LoadedRoots extra;
    std::set<std::string> listed;
    read_pem(pem, "extra certificate", extra, listed);
    for (const std::string& der : extra.certificates) {
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      X509* cert = X509_new_ex(libctx, nullptr);
      if (cert != nullptr && d2i_X509(&cert, &p, static_cast<long>(der.size())) != nullptr) {
        X509_STORE_add_cert(store, cert);
      }
      X509_free(cert);
    }
  }
  ERR_clear_error();
  return store;
}

}  // namespace

OSSL_LIB_CTX* library_context(Generation generation) {
  if (generation == Generation::Legacy) return nullptr;
  // Made once and kept for the process: every current-generation context shares it.
  static OSSL_LIB_CTX* const ctx = tazu_lc_provider::new_library_context();
  return ctx;
}

LoadedRoots load_native_certs() {
  LoadedRoots out;
  const char* file = env("SSL_CERT_FILE");
  const char* dir = env("SSL_CERT_DIR");
  if (file == nullptr && dir == nullptr) file = kBundle;
  // A folder of hashed links names each file more than once, and often holds the bundle
  // too: each file (links followed) is read once, under the first of its names. What a
  // second reading would add is all there already.
  std::set<std::pair<dev_t, ino_t>> files_read;
  // And a certificate that another file held already (a bundle beside the files it was made
  // of) is not read again.
  std::set<std::string> listed;
  // `st` is the file's status, links followed, or null when it could not be had.
  auto read_once = [&](const std::filesystem::path& path, const struct stat* st) {
    if (st != nullptr && !files_read.emplace(st->st_dev, st->st_ino).second) return;
    read_pem_file(path, out, listed);
  };
  if (file != nullptr) {
    struct stat st {};
    read_once(file, ::stat(file, &st) == 0 ? &st : nullptr);
  }
  if (dir != nullptr) {
    std::error_code ec;
    // The regular files among the entries (links followed), each looked at once.
    std::vector<std::pair<std::filesystem::path, struct stat>> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      struct stat st {};
      if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
        entries.emplace_back(entry.path(), st);
    }
    if (ec) out.errors.push_back(std::string(dir) + ": " + ec.message());
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [path, st] : entries) read_once(path, &st);
  }
  // Blocks of different bytes may still hold the same certificate.
  std::set<std::string> seen;
  std::vector<std::string> unique;
  for (auto& der : out.certificates) {
    if (seen.insert(der).second) unique.push_back(std::move(der));
  }
  out.certificates = std::move(unique);
  return out;
}

const std::vector<std::string>& native_roots() {
  static const std::vector<std::string> roots = [] {
    LoadedRoots loaded = load_native_certs();
    if (!loaded.errors.empty()) {
      tracing::emit({tracing::Level::Warn,
                     kTarget,
                     "native root CA certificate loading errors: " + debug_list(loaded.errors),
                     {}});
    }
    if (loaded.certificates.empty()) {
      tracing::emit({tracing::Level::Warn, kTarget, "no native root CA certificates found!", {}});
    }
    return std::move(loaded.certificates);
  }();
  return roots;
}

bool TlsConfigError::fmt_display(debug_render::Formatter& f) const {
  return f.write(
             "Error with the TLS configuration. Please file a bug report under "
             "https://issues.yelm.invalid/sdk-runtime/issues: ") &&
         f.write(reason_);
}

bool TlsConfigError::fmt_debug(debug_render::Formatter& f) const {
  return f.debug_struct("TlsConfigError").field("reason", reason_).finish();
}

base_error::Result<SslCtx, TlsConfigError> build_client_context(const TlsContext& context,
                                                                Generation generation) {
  ERR_clear_error();
  auto refuse = [](const char* what) -> std::unexpected<TlsConfigError> {
    TlsConfigError error(std::string(what) + ": " + openssl_reason());
    tracing::emit({tracing::Level::Error, kTarget, error.to_string(), {}});
    return std::unexpected(std::move(error));
  };
  OSSL_LIB_CTX* libctx = library_context(generation);
  if (generation == Generation::Current && libctx == nullptr)
    return refuse("loading the TLS provider");
  SslCtx ctx(SSL_CTX_new_ex(libctx, nullptr, TLS_client_method()), SSL_CTX_free);
  if (!ctx) return refuse("creating the TLS context");
  SSL_CTX* c = ctx.get();
  if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) != 1) {
    return refuse("protocol versions");
  }
  if (SSL_CTX_set_ciphersuites(c, kTls13Suites) != 1 ||
      SSL_CTX_set_cipher_list(c, kTls12Suites) != 1) {
    return refuse("cipher suites");
  }
  const char* groups = generation == Generation::Current ? kCurrentGroups : kLegacyGroups;
  if (SSL_CTX_set1_groups_list(c, groups) != 1) return refuse("key-exchange groups");
  if (SSL_CTX_set1_sigalgs_list(c, kSignatureSchemes) != 1) return refuse("signature schemes");
  if (SSL_CTX_set_alpn_protos(c, kAlpn, sizeof kAlpn) != 0) return refuse("ALPN protocols");
  SSL_CTX_set_options(c, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
  X509_STORE* store = root_store(context, libctx);
  if (store == nullptr) return refuse("root store");
  SSL_CTX_set_cert_store(c, store);
  return ctx;
}

std::shared_ptr<x509_store_st> TlsContext::trusted_root_certs() const {
  X509_STORE* store = root_store(*this, library_context(Generation::Current));
  if (store == nullptr) return nullptr;
  return std::shared_ptr<x509_store_st>(store, &X509_STORE_free);
}

namespace tls_client_provider::build_connector {

base_error::Result<SslCtx, TlsConfigError> wrap_connector(const TlsContext& context) {
  return build_client_context(context, Generation::Current);
}

TlsConnector wrap_connector(TcpConnector tcp, const TlsContext& context) {
  tcp.set_enforce_http(false);
  return TlsConnector{tcp, wrap_connector(context)};
}

}  // namespace tls_client_provider::build_connector

}  // namespace tazu_vorlin_http_client::client::tls
