// The X25519 encoding table: RFC 8410 forms and raw keys. The private key is stored as
// given (clamping happens at every use).
#include "crypto/evp_extra/rfc8410.h"
#include "tazu_lc/curve25519.h"

namespace tazu_lc {

namespace {

// Tells the shared RFC 8410 template where an X25519 record keeps its two halves and how to fill
// them. Slots turns this description into the encode, decode, compare and raw-key functions, which
// are then listed in x25519_asn1_meth. Public and private bytes sit in separate fields, so the
// accessors return them directly, and a private key brings its public half with it.
struct X25519Form {
  using Key = X25519_KEY_DATA;
  static constexpr uint8_t kOid[] = {0x2b, 0x65, 0x6e};
  static constexpr const char* kFile = TAZULC_ERROR_FILE;
  static const uint8_t* pub(const Key* key) { return key->pub; }
  static const uint8_t* priv(const Key* key) { return key->priv; }
  static void from_private(Key* key, const uint8_t* priv) {
    OPENSSL_memcpy(key->priv, priv, 32);
    X25519_public_from_private(key->pub, key->priv);
  }
  static void set_public(Key* key, const uint8_t* pub) { OPENSSL_memcpy(key->pub, pub, 32); }
};

using X = rfc8410::Slots<X25519Form>;

// The slots under their own names.
constexpr auto x25519_pub_decode = X::pub_decode;
constexpr auto x25519_pub_encode = X::pub_encode;
constexpr auto x25519_pub_cmp = X::pub_cmp;
constexpr auto x25519_priv_decode = X::priv_decode;
constexpr auto x25519_priv_encode = X::priv_encode;
constexpr auto x25519_priv_encode_v2 = X::priv_encode_v2;
constexpr auto x25519_set_priv_raw = X::set_priv_raw;
constexpr auto x25519_set_pub_raw = X::set_pub_raw;
constexpr auto x25519_get_priv_raw = X::get_priv_raw;
constexpr auto x25519_get_pub_raw = X::get_pub_raw;
constexpr auto x25519_free = X::free_key;

// This and x25519_bits are constants that never read pkey, so they also answer for an envelope
// without a key.
int x25519_size(const EVP_PKEY* /*pkey*/) { return 32; }
int x25519_bits(const EVP_PKEY* /*pkey*/) { return 253; }

}  // namespace

// The OID bytes repeat X25519Form::kOid and their count follows as 3; the two copies have to stay
// equal.
const EVP_PKEY_ENCODING_TABLE x25519_asn1_meth = {
    kEvpPkeyX25519,
    {0x2b, 0x65, 0x6e},
    3,
    "X25519",
    "OpenSSL X25519 algorithm",
    x25519_pub_decode,
    x25519_pub_encode,
    x25519_pub_cmp,
    x25519_priv_decode,
    x25519_priv_encode,
    x25519_priv_encode_v2,
    x25519_set_priv_raw,
    x25519_set_pub_raw,
    x25519_get_priv_raw,
    x25519_get_pub_raw,
    nullptr /* pkey_opaque */,
    x25519_size,
    x25519_bits,
    nullptr /* param_missing */,
    nullptr /* param_copy */,
    nullptr /* param_cmp */,
    x25519_free,
};

}  // namespace tazu_lc
