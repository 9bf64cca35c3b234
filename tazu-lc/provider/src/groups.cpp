// The TLS-GROUP capability: the key-exchange groups libssl may offer on this provider.
// "P-256", "P-384" and "P-521" repeat secp256r1, secp384r1 and secp521r1 under the names
// group lists use. Beside OpenSSL's default provider, libssl keeps a group only from the
// provider whose key management a fetch of the group's algorithm finds, which for "EC" is
// this one: so every named curve it can agree on is listed here, or the program loses it.

#include "internal.hpp"
// OpenSSL's headers after the library's: they define macros over some of its names.
#include <openssl/prov_ssl.h>

namespace tazu_lc_provider::detail {

namespace {

struct Group {
  const char* name;
  const char* internal_name;
  const char* algorithm;
  unsigned id;
  unsigned security_bits;
  unsigned is_kem;
  int min_tls;
  int min_dtls;
  int max_dtls;
};

constexpr Group kGroups[] = {
    {"X25519MLKEM768", "X25519MLKEM768", "X25519MLKEM768", 0x11EC, 192, 1, TLS1_3_VERSION, -1, -1},
    {"x25519", "X25519", "X25519", 0x001D, 128, 0, TLS1_VERSION, DTLS1_VERSION, 0},
    {"secp256r1", "prime256v1", "EC", 0x0017, 128, 0, TLS1_VERSION, DTLS1_VERSION, 0},
    {"P-256", "prime256v1", "EC", 0x0017, 128, 0, TLS1_VERSION, DTLS1_VERSION, 0},
    {"secp384r1", "secp384r1", "EC", 0x0018, 192, 0, TLS1_VERSION, DTLS1_VERSION, 0},
    {"P-384", "secp384r1", "EC", 0x0018, 192, 0, TLS1_VERSION, DTLS1_VERSION, 0},
    {"secp521r1", "secp521r1", "EC", 0x0019, 256, 0, TLS1_VERSION, DTLS1_VERSION, 0},
    {"P-521", "secp521r1", "EC", 0x0019, 256, 0, TLS1_VERSION, DTLS1_VERSION, 0},
};

}  // namespace

int tls_group_capability(OSSL_CALLBACK* cb, void* arg) {
  for (const Group& g : kGroups) {
    unsigned id = g.id, security_bits = g.security_bits, is_kem = g.is_kem;
    int min_tls = g.min_tls, max_tls = 0, min_dtls = g.min_dtls, max_dtls = g.max_dtls;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME, const_cast<char*>(g.name),
                                         0),
        OSSL_PARAM_construct_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME_INTERNAL,
                                         const_cast<char*>(g.internal_name), 0),
        OSSL_PARAM_construct_utf8_string(OSSL_CAPABILITY_TLS_GROUP_ALG,
                                         const_cast<char*>(g.algorithm), 0),
        OSSL_PARAM_construct_uint(OSSL_CAPABILITY_TLS_GROUP_ID, &id),
        OSSL_PARAM_construct_uint(OSSL_CAPABILITY_TLS_GROUP_SECURITY_BITS, &security_bits),
        OSSL_PARAM_construct_uint(OSSL_CAPABILITY_TLS_GROUP_IS_KEM, &is_kem),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MIN_TLS, &min_tls),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MAX_TLS, &max_tls),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MIN_DTLS, &min_dtls),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MAX_DTLS, &max_dtls),
        OSSL_PARAM_construct_end(),
    };
    if (!cb(params, arg)) return 0;
  }
  return 1;
}

}  // namespace tazu_lc_provider::detail
