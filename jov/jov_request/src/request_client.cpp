#include "jov_request/request_client.hpp"

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base_encoding/base64.hpp"
#include "jov_log/log.hpp"
#include "jov_settings/state.hpp"
#include "platform_utf8/utf8.hpp"
#include "tazu_vorlin_http_client/client/tls.hpp"

namespace jov_request::request_client {

namespace builtin {
extern const std::size_t kRootCount;
extern const std::string_view kRootsPem;
}  // namespace builtin

namespace {

constexpr std::string_view kTarget = "jov_request::request_client";
constexpr std::string_view kFallbackName = "unknown-yelm-client";
constexpr std::string_view kVersion = "1.12.7";

// The PEM text of DER bytes that OpenSSL wrote from a parsed certificate, as OpenSSL writes
// it (base64 in lines of 64 characters between the markers), without parsing them again.
std::string pem_of_parsed(std::string_view der) {
  const std::string text = base_encoding::base64::encode(der);
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t at = 0; at < text.size(); at += 64) {
    out.append(text, at, 64);
    out += '\n';
  }
  out += "-----END CERTIFICATE-----\n";
  return out;
}

// The PEM text of a certificate given as DER bytes; empty when they do not parse.
std::string der_to_pem(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) return {};
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  X509_free(cert);
  return out;
}

std::string errno_text(int e) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

// Handles the complete PEM sections at the front of `pending`, leaving an incomplete one.
void take_sections(std::string& pending, bool at_end, const std::string& path, std::string& store) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  while (true) {
    const std::size_t begin = pending.find(kBegin);
    if (begin == std::string::npos) {
      // Keep a tail that could be the start of a marker.
      if (pending.size() > kBegin.size()) pending.erase(0, pending.size() - kBegin.size());
      if (at_end) pending.clear();
      return;
    }
    const std::size_t label_end = pending.find("-----", begin + kBegin.size());
    if (label_end == std::string::npos) {
      if (at_end) {
        jov_log::error(kTarget, "Failed to parse cert", jov_log::field("path", path),
                       jov_log::field("err", std::string("unterminated PEM section")));
        pending.clear();
      }
      return;
    }
    const std::string label =
        pending.substr(begin + kBegin.size(), label_end - begin - kBegin.size());
    const std::string end_marker = "-----END " + label + "-----";
    const std::size_t end = pending.find(end_marker, label_end);
    if (end == std::string::npos) {
      if (at_end) {
        jov_log::error(kTarget, "Failed to parse cert", jov_log::field("path", path),
                       jov_log::field("err", "no end marker for " + label));
        pending.clear();
      }
      return;
    }
    const std::string section = pending.substr(begin, end + end_marker.size() - begin) + "\n";
    pending.erase(0, end + end_marker.size());
    BIO* bio = BIO_new_mem_buf(section.data(), static_cast<int>(section.size()));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
      jov_log::error(kTarget, "Failed to parse cert", jov_log::field("path", path),
                     jov_log::field("err", "malformed " + label + " section"));
    } else if (std::string_view(name) == "CERTIFICATE") {
      const std::string pem = der_to_pem(
          std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len)));
      if (pem.empty()) {
        jov_log::error(kTarget, "Failed to add custom cert", jov_log::field("path", path),
                       jov_log::field("err", std::string("the certificate could not be parsed")));
      } else {
        store += pem;
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    BIO_free(bio);
  }
}

void add_custom_cert(const std::string& path, std::string& store) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    jov_log::error(kTarget, "Failed to open cert at", jov_log::field("path", path),
                   jov_log::field("err", errno_text(errno)));
    return;
  }
  std::string pending;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      jov_log::error(kTarget, "Failed to parse cert", jov_log::field("path", path),
                     jov_log::field("err", errno_text(errno)));
      break;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    take_sections(pending, n == 0, path, store);
    if (n == 0) break;
  }
  ::close(fd);
}

}  // namespace

std::string user_agent_for(const std::optional<std::string>& executable_path) {
  std::string stem;
  if (executable_path) {
    const std::string name = std::filesystem::path(*executable_path).filename().string();
    const std::size_t dot = name.rfind('.');
    stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  }
  if (stem.empty() || !platform_utf8::is_valid(stem)) stem = kFallbackName;
  return stem + "-linux-x86_64-" + std::string(kVersion);
}

const std::string& user_agent() {
  static const std::string agent = [] {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return user_agent_for(ec ? std::nullopt : std::optional<std::string>(exe.string()));
  }();
  return agent;
}

std::string filtered_user_agent(std::string_view agent) {
  std::string out;
  for (char c : agent) {
    if (c >= 0x21 && c <= 0x7e) out += c;
  }
  return out;
}

RootSources default_root_sources() {
  return RootSources{[](const char* name) -> std::optional<std::string> {
                       const char* v = std::getenv(name);
                       if (v == nullptr || !platform_utf8::is_valid(v)) return std::nullopt;
                       return std::string(v);
                     },
                     []() -> std::optional<std::string> {
                       auto v = jov_settings::state::get_string("YELM_CUSTOM_CERT");
                       return v ? *v : std::nullopt;
                     }};
}

std::size_t builtin_root_count() { return builtin::kRootCount; }

std::string create_default_root_cert_store(const RootSources& sources) {
  std::string store(builtin::kRootsPem);
  if (!store.empty() && store.back() != '\n') store += '\n';
  for (const std::string& der :
       tazu_vorlin_http_client::client::tls::load_native_certs().certificates) {
    store += pem_of_parsed(der);
  }
  std::optional<std::string> custom = sources.env ? sources.env("YELM_CUSTOM_CERT") : std::nullopt;
  if (!custom && sources.state_custom_cert) custom = sources.state_custom_cert();
  if (custom) add_custom_cert(*custom, store);
  return store;
}

bool ClientError::fmt_display(debug_render::Formatter& f) const {
  std::string_view what = "error sending request";
  switch (kind_) {
    case Kind::Timeout:
      what = "operation timed out";
      break;
    case Kind::Connect:
      what = "error trying to connect";
      break;
    case Kind::Body:
      what = "error reading the response body";
      break;
    case Kind::Builder:
      what = "builder error";
      break;
    case Kind::Request:
      break;
  }
  return f.write(what) && f.write(" for url (") && f.write(url_) && f.write("): ") &&
         f.write(detail_);
}

bool ClientError::fmt_debug(debug_render::Formatter& f) const {
  static constexpr std::string_view names[] = {"Timeout", "Connect", "Request", "Body", "Builder"};
  return f.debug_struct("ClientError")
      .field("kind", debug_render::Verbatim{names[static_cast<int>(kind_)]})
      .field("url", url_)
      .field("source", detail_)
      .finish();
}

const std::string& client_config_native_certs() {
  static const std::string roots = create_default_root_cert_store(default_root_sources());
  return roots;
}

const Client& client_native_certs() {
  static const Client client = [] {
    ClientOptions options;
    // Read on the first request that may need TLS (or when asked ahead): a plain HTTP
    // request does not wait for every certificate of the system to be read.
    options.root_pem_source = [] { return client_config_native_certs(); };
    options.user_agent = filtered_user_agent(user_agent());
    options.cookies = true;
    return Client(std::move(options));
  }();
  return client;
}

}  // namespace jov_request::request_client
