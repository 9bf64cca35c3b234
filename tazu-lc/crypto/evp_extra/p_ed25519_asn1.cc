// The Ed25519 and Ed25519ph encoding tables. Both hold an ED25519_KEY_DATA; only Ed25519
// has SubjectPublicKeyInfo and PKCS#8 forms (RFC 8410), Ed25519ph keys come from raw bytes.
#include "crypto/evp_extra/rfc8410.h"
#include "tazu_lc/curve25519.h"

namespace tazu_lc {

namespace {

// The record is the seed followed by the public key.
struct Ed25519Form {
  using Key = ED25519_KEY_DATA;
  static constexpr uint8_t kOid[] = {0x2b, 0x65, 0x70};
  static constexpr const char* kFile = TAZULC_ERROR_FILE;
  static const uint8_t* pub(const Key* key) { return key->key + kEd25519SeedLen; }
  static const uint8_t* priv(const Key* key) { return key->key; }
  static void from_private(Key* key, const uint8_t* seed) {
    uint8_t pub[32];
    ED25519_keypair_from_seed(pub, key->key, seed);
  }
  static void set_public(Key* key, const uint8_t* pub) {
    OPENSSL_memcpy(key->key + kEd25519SeedLen, pub, 32);
  }
};
static_assert(kEd25519SeedLen == rfc8410::kKeyLen);

using Ed = rfc8410::Slots<Ed25519Form>;

// The slots under their own names.
constexpr auto ed25519_pub_decode = Ed::pub_decode;
constexpr auto ed25519_pub_encode = Ed::pub_encode;
constexpr auto ed25519_pub_cmp = Ed::pub_cmp;
constexpr auto ed25519_priv_decode = Ed::priv_decode;
constexpr auto ed25519_priv_encode = Ed::priv_encode;
constexpr auto ed25519_priv_encode_v2 = Ed::priv_encode_v2;
constexpr auto ed25519_set_priv_raw = Ed::set_priv_raw;
constexpr auto ed25519_set_pub_raw = Ed::set_pub_raw;
constexpr auto ed25519_get_priv_raw = Ed::get_priv_raw;
constexpr auto ed25519_get_pub_raw = Ed::get_pub_raw;
constexpr auto ed25519_free = Ed::free_key;

int ed25519_size(const EVP_PKEY* /*pkey*/) { return 64; }
int ed25519_bits(const EVP_PKEY* /*pkey*/) { return 253; }

}  // namespace

const EVP_PKEY_ENCODING_TABLE ed25519_asn1_meth = {
    kEvpPkeyEd25519,
    {0x2b, 0x65, 0x70},
    3,
    "ED25519",
    "OpenSSL ED25519 algorithm",
    ed25519_pub_decode,
    ed25519_pub_encode,
    ed25519_pub_cmp,
    ed25519_priv_decode,
    ed25519_priv_encode,
    ed25519_priv_encode_v2,
    ed25519_set_priv_raw,
    ed25519_set_pub_raw,
    ed25519_get_priv_raw,
    ed25519_get_pub_raw,
    nullptr /* pkey_opaque */,
    ed25519_size,
    ed25519_bits,
    nullptr /* param_missing */,
    nullptr /* param_copy */,
    nullptr /* param_cmp */,
    ed25519_free,
};

const EVP_PKEY_ENCODING_TABLE ed25519ph_asn1_meth = {
    kEvpPkeyEd25519ph,
    {0xff},
    0,
    "ED25519ph",
    "OpenSSL ED25519ph algorithm",
    nullptr /* pub_decode */,
    nullptr /* pub_encode */,
    nullptr /* pub_cmp */,
    nullptr /* priv_decode */,
    nullptr /* priv_encode */,
    nullptr /* priv_encode_v2 */,
    ed25519_set_priv_raw,
    ed25519_set_pub_raw,
    ed25519_get_priv_raw,
    ed25519_get_pub_raw,
    nullptr /* pkey_opaque */,
    ed25519_size,
    ed25519_bits,
    nullptr /* param_missing */,
    nullptr /* param_copy */,
    nullptr /* param_cmp */,
    ed25519_free,
};

}  // namespace tazu_lc
