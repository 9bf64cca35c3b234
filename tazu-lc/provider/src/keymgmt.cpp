// Key management: RSA, RSA-PSS, EC (P-256, P-384, P-521), X25519, Ed25519 and the hybrid
// X25519MLKEM768. Public keys are imported (the base provider's decoders export the keys
// of certificates into ours) or set as a peer's key share; own key shares of X25519, P-256,
// P-384, P-521 and the hybrid are generated through the wrapper. Private keys are never imported
// or exported, and an own share cannot be duplicated: it is good for one exchange.

#include <algorithm>
#include <bit>
#include <memory>

#include "internal.hpp"
#include "tazu_lc_provider/testing.hpp"

namespace tazu_lc_provider::detail {

namespace {

namespace agreement = tazu_lc_rs::agreement;
namespace kem = tazu_lc_rs::kem;

// Creates, fills, compares and describes the Key objects that the other operations work on. A key
// gets its content in one of three ways: import of public parameters, a peer share set on a key
// whose kind and curve are already known, or generation, which also stores the private halves. The
// callbacks are shared by all kinds and switch on the key's kind; a template per kind supplies the
// few that receive no key. A curve number of zero means "no curve yet" throughout, and a
// thread-local seed can fix the ML-KEM half of generated hybrid keys.
constexpr int kNidP256 = 415;
constexpr int kNidP384 = 715;
constexpr int kNidP521 = 716;

struct Curve {
  int nid;
  const char* name;  // OpenSSL's group name
  size_t bits;
  size_t security_bits;
  size_t point_len;      // uncompressed SEC1 point
  size_t signature_max;  // DER ECDSA signature
};

// An uncompressed point is one format byte and two coordinates: 1 + 2 * 32 = 65 for P-256, 1 + 2 *
// 66 = 133 for P-521. The signature maximum adds the DER framing: for P-256 two integers of up to
// 33 bytes with 2-byte headers, plus a 2-byte sequence header, 2 * 35 + 2 = 72. For P-521 it is 2
// * 68 + 3 = 139, as the sequence length then takes two bytes.
constexpr Curve kCurves[] = {
    {kNidP256, "prime256v1", 256, 128, 65, 72},
    {kNidP384, "secp384r1", 384, 192, 97, 104},
    {kNidP521, "secp521r1", 521, 256, 133, 139},
};

const Curve* curve_by_nid(int nid) {
  for (const Curve& c : kCurves) {
    if (c.nid == nid) return &c;
  }
  return nullptr;
}

// Takes the OpenSSL, NIST and SECG spellings, matched exactly and with case. Zero means unknown,
// and callers treat it as "no curve".
int curve_nid_by_name(std::string_view name) {
  if (name == "prime256v1" || name == "P-256" || name == "secp256r1") return kNidP256;
  if (name == "secp384r1" || name == "P-384") return kNidP384;
  if (name == "secp521r1" || name == "P-521") return kNidP521;
  return 0;
}

// This can turn from true to false during a key's life: a derivation empties the agreement share,
// and decapsulation empties both halves.
bool has_private(const Key& key) { return key.agreement.has_value() || key.kem.has_value(); }

// ---- RSA public keys ----

// An unsigned integer parameter (native byte order) as big-endian bytes without leading
// zeros.
std::optional<std::vector<std::uint8_t>> unsigned_be(const OSSL_PARAM* params, const char* name) {
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, name);
  // Absent, of another type, or without data: all three give an empty result, which makes the
  // import fail.
  if (p == nullptr || p->data_type != OSSL_PARAM_UNSIGNED_INTEGER || p->data == nullptr)
    return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(p->data);
  std::vector<std::uint8_t> out(bytes, bytes + p->data_size);
  if constexpr (std::endian::native == std::endian::little) std::reverse(out.begin(), out.end());
  // On a little-endian machine 65537 in four bytes arrives as 01 00 01 00, is reversed to 00 01 00
  // 01 and trimmed here to 01 00 01.
  out.erase(out.begin(),
            std::find_if(out.begin(), out.end(), [](std::uint8_t b) { return b != 0; }));
  // Zero trims down to nothing and is refused. der_integer() and rsa_bits() rely on this, as both
  // look at the first byte.
  if (out.empty()) return std::nullopt;
  return out;
}

// Appends a DER length. Below 128 it is a single byte; otherwise a byte 0x80 plus the count of
// length bytes, then the length itself, highest byte first. For 270 (0x010E) the loop collects 0E,
// 01 and the output is 82 01 0E.
void der_length(std::vector<std::uint8_t>& out, size_t len) {
  if (len < 0x80) {
    out.push_back(static_cast<std::uint8_t>(len));
    return;
  }
  std::uint8_t bytes[sizeof(size_t)];
  size_t n = 0;
  for (size_t v = len; v != 0; v >>= 8) bytes[n++] = static_cast<std::uint8_t>(v);
  out.push_back(static_cast<std::uint8_t>(0x80 | n));
  while (n > 0) out.push_back(bytes[--n]);
}

// Appends a DER INTEGER. DER integers are signed, so a value whose top bit is set gets a zero byte
// in front to stay positive: a 256-byte modulus starting with C1 is written with length 257, while
// 65537 stays 02 03 01 00 01. The value must not be empty.
void der_integer(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& value) {
  const bool pad = (value.front() & 0x80) != 0;
  out.push_back(0x02);
  der_length(out, value.size() + (pad ? 1 : 0));
  if (pad) out.push_back(0);
  out.insert(out.end(), value.begin(), value.end());
}

// PKCS#1 RSAPublicKey: SEQUENCE { modulus INTEGER, publicExponent INTEGER }.
std::vector<std::uint8_t> rsa_public_key_der(const std::vector<std::uint8_t>& n,
                                             const std::vector<std::uint8_t>& e) {
  // The body is built first because its length has to be written ahead of it. With a 2048-bit
  // modulus and exponent 65537 it is 261 + 5 = 266 bytes, so the result starts 30 82 01 0A.
  std::vector<std::uint8_t> body;
  der_integer(body, n);
  der_integer(body, e);
  std::vector<std::uint8_t> out{0x30};
  der_length(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Counts the full bytes after the first, then the significant bits of the first. 256 bytes
// starting with C1 give 255 * 8 + 8 = 2048; starting with 01 they give 2041. This holds because
// the modulus is stored without leading zeros.
size_t rsa_bits(const Key& key) {
  if (key.rsa_n.empty()) return 0;
  return (key.rsa_n.size() - 1) * 8 +
         static_cast<size_t>(std::bit_width(unsigned{key.rsa_n.front()}));
}

// Rounds down to the nearest listed strength: 4096 bits count as 128, since 192 starts at 7680.
size_t rsa_security_bits(size_t bits) {
  if (bits >= 15360) return 256;
  if (bits >= 7680) return 192;
  if (bits >= 3072) return 128;
  if (bits >= 2048) return 112;
  if (bits >= 1024) return 80;
  return 0;
}

// ---- sizes ----

struct Sizes {
  size_t bits, security_bits, max_size;
};

// The maximum size is that of the largest output the kind yields: a signature for RSA, EC and
// Ed25519, the shared secret for X25519, the ciphertext for the hybrid. An EC key without a known
// curve reports zeros.
Sizes sizes_of(const Key& key) {
  switch (key.kind) {
    case KeyKind::Rsa:
    case KeyKind::RsaPss: {
      const size_t bits = rsa_bits(key);
      // Rounded up to whole bytes, so a 2041-bit modulus still needs 256.
      return {bits, rsa_security_bits(bits), (bits + 7) / 8};
    }
    case KeyKind::Ec: {
      const Curve* c = curve_by_nid(key.curve_nid);
      return c ? Sizes{c->bits, c->security_bits, c->signature_max} : Sizes{0, 0, 0};
    }
    case KeyKind::X25519:
      return {253, 128, kX25519Len};
    case KeyKind::Ed25519:
      return {256, 128, 64};
    case KeyKind::Hybrid:
      return {192 * 2, 192, kHybridCiphertextLen};
  }
  return {0, 0, 0};
}

// The length a key share must have (EC: uncompressed points only).
size_t share_len(const Key& key) {
  switch (key.kind) {
    case KeyKind::Ec: {
      const Curve* c = curve_by_nid(key.curve_nid);
      return c ? c->point_len : 0;
    }
    case KeyKind::X25519:
    case KeyKind::Ed25519:
      return kX25519Len;
    case KeyKind::Hybrid:
      return kHybridShareLen;
    // RSA keys have no share form; key_set_params() turns them away before asking for a length.
    default:
      return 0;
  }
}

// Takes a share only at the exact length for its kind, and for EC only with the uncompressed
// marker 0x04: on P-256 that is 65 bytes, so a compressed 33-byte point is refused. A refused
// share leaves the key as it was.
bool set_public_key(Key& key, std::span<const std::uint8_t> bytes) {
  if (bytes.size() != share_len(key) || (key.kind == KeyKind::Ec && bytes[0] != 0x04)) return false;
  key.public_key.assign(bytes.begin(), bytes.end());
  return true;
}

// ---- key management functions ----

void key_free(void* keydata) { delete static_cast<Key*>(keydata); }

// Each selected part must be present for a yes. Domain parameters matter just for EC, as the other
// kinds have no curve to choose.
int key_has(const void* keydata, int selection) {
  const auto* key = static_cast<const Key*>(keydata);
  if (key == nullptr) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && !has_private(*key)) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && key->public_key.empty()) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) != 0 && key->kind == KeyKind::Ec &&
      key->curve_nid == 0) {
    return 0;
  }
  return 1;
}

// Kind and curve are compared whatever was selected. Selecting either half of the key pair
// compares the public bytes; private halves are not looked at.
int key_match(const void* a, const void* b, int selection) {
  const auto* k1 = static_cast<const Key*>(a);
  const auto* k2 = static_cast<const Key*>(b);
  if (k1->kind != k2->kind || k1->curve_nid != k2->curve_nid) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) != 0 && k1->public_key != k2->public_key) return 0;
  return 1;
}

int key_import(void* keydata, int selection, const OSSL_PARAM params[]) {
  auto* key = static_cast<Key*>(keydata);
  // Private keys never come in: the provider verifies and agrees on ephemeral keys only.
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 &&
      (OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_PRIV_KEY) != nullptr ||
       OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_RSA_D) != nullptr)) {
    return 0;
  }
  switch (key->kind) {
    case KeyKind::Rsa:
    case KeyKind::RsaPss: {
      // Without the public part selected there is nothing to read, and the import succeeds with
      // the key unchanged.
      if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) == 0) return 1;
      auto n = unsigned_be(params, OSSL_PKEY_PARAM_RSA_N);
      auto e = unsigned_be(params, OSSL_PKEY_PARAM_RSA_E);
      if (!n || !e) return 0;
      // The encoding must be built before the two moves below, which empty n and e.
      key->public_key = rsa_public_key_der(*n, *e);
      key->rsa_n = std::move(*n);
      key->rsa_e = std::move(*e);
      return 1;
    }
    case KeyKind::Ec: {
      // The group name may be left out if the key already has a curve. An unknown name sets the
      // curve to zero and so fails on the next check.
      if (auto group = text(params, OSSL_PKEY_PARAM_GROUP_NAME))
        key->curve_nid = curve_nid_by_name(*group);
      if (key->curve_nid == 0) return 0;
      if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) == 0) return 1;
      auto point = octets(params, OSSL_PKEY_PARAM_PUB_KEY);
      if (!point || point->empty()) return 0;
      key->public_key.assign(point->begin(), point->end());
      return 1;
    }
    case KeyKind::X25519:
    case KeyKind::Ed25519:
    case KeyKind::Hybrid: {
      if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) == 0) return 1;
      auto pub = octets(params, OSSL_PKEY_PARAM_PUB_KEY);
      // The length check in set_public_key() applies here: 32 bytes for X25519 and Ed25519, 1216
      // for the hybrid.
      return pub && set_public_key(*key, *pub) ? 1 : 0;
    }
  }
  return 0;
}

// OSSL_PARAM_construct_BN wants the native byte order.
std::vector<std::uint8_t> native_order(const std::vector<std::uint8_t>& be) {
  std::vector<std::uint8_t> out(be);
  if constexpr (std::endian::native == std::endian::little) std::reverse(out.begin(), out.end());
  return out;
}

int key_export(void* keydata, int selection, OSSL_CALLBACK* cb, void* cbarg) {
  auto* key = static_cast<Key*>(keydata);
  // Refuses only if there is a private half to withhold; for a public-only key the same selection
  // still exports the public parts.
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && has_private(*key)) return 0;
  std::vector<OSSL_PARAM> params;
  // Declared out here because the parameter array holds pointers into these buffers, which must
  // stay alive until the callback has returned.
  std::vector<std::uint8_t> n, e;
  const bool pub = (selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && !key->public_key.empty();
  if (key->kind == KeyKind::Ec) {
    const Curve* c = curve_by_nid(key->curve_nid);
    // An EC key is of no use to the receiver without its curve, so the export fails even when just
    // the public part was asked for.
    if (c == nullptr) return 0;
    params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME,
                                                      const_cast<char*>(c->name), 0));
  }
  if (pub && (key->kind == KeyKind::Rsa || key->kind == KeyKind::RsaPss)) {
    n = native_order(key->rsa_n);
    e = native_order(key->rsa_e);
    params.push_back(OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_N, n.data(), n.size()));
    params.push_back(OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_E, e.data(), e.size()));
  } else if (pub) {
    params.push_back(OSSL_PARAM_construct_octet_string(
        OSSL_PKEY_PARAM_PUB_KEY, key->public_key.data(), key->public_key.size()));
  }
  params.push_back(OSSL_PARAM_construct_end());
  return cb(params.data(), cbarg);
}

// One list answers for import and export, for every kind and selection; which entries are used
// depends on the key.
const OSSL_PARAM* key_io_types(int) {
  static const OSSL_PARAM kParams[] = {
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0),
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  return kParams;
}

// Sets only what the caller asked for. A requested value that cannot be stored, for instance in
// too small a buffer, fails the whole call.
int key_get_params(void* keydata, OSSL_PARAM params[]) {
  const auto* key = static_cast<const Key*>(keydata);
  const Sizes sizes = sizes_of(*key);
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, sizes.bits) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, sizes.security_bits) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, sizes.max_size) != 1) return 0;
  // RSA is left out because its public_key holds a PKCS#1 structure, not a raw share or point.
  if (key->kind != KeyKind::Rsa && key->kind != KeyKind::RsaPss && !key->public_key.empty()) {
    for (const char* name : {OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, OSSL_PKEY_PARAM_PUB_KEY}) {
      p = OSSL_PARAM_locate(params, name);
      if (p != nullptr &&
          OSSL_PARAM_set_octet_string(p, key->public_key.data(), key->public_key.size()) != 1) {
        return 0;
      }
    }
  }
  if (key->kind == KeyKind::Ec) {
    const Curve* c = curve_by_nid(key->curve_nid);
    p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_GROUP_NAME);
    // A missing curve is an error only if the group name was requested.
    if (p != nullptr && (c == nullptr || OSSL_PARAM_set_utf8_string(p, c->name) != 1)) return 0;
    // Only named curves come in; the chain check asks.
    p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_EC_DECODED_FROM_EXPLICIT_PARAMS);
    if (p != nullptr && OSSL_PARAM_set_int(p, 0) != 1) return 0;
    p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT);
    if (p != nullptr &&
        OSSL_PARAM_set_utf8_string(p, OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) != 1) {
      return 0;
    }
  }
  return 1;
}

// Lists the union over all kinds; the group name, point format and explicit-parameters entries are
// answered for EC keys alone.
const OSSL_PARAM* key_gettable(void*) {
  static const OSSL_PARAM kParams[] = {
      OSSL_PARAM_size_t(OSSL_PKEY_PARAM_BITS, nullptr),
      OSSL_PARAM_size_t(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
      OSSL_PARAM_size_t(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, nullptr, 0),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_EC_DECODED_FROM_EXPLICIT_PARAMS, nullptr),
      OSSL_PARAM_END,
  };
  return kParams;
}

// A peer's key share arrives as the encoded public key.
int key_set_params(void* keydata, const OSSL_PARAM params[]) {
  auto* key = static_cast<Key*>(keydata);
  auto share = octets(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
  // No share among the parameters is not an error; the key stays as it is.
  if (!share) return 1;
  // Replacing the public part of an own share would leave it unrelated to the private half, so
  // such keys are refused.
  if (has_private(*key) || key->kind == KeyKind::Rsa || key->kind == KeyKind::RsaPss) return 0;
  // For EC the expected length comes from the curve, so the curve must be set before the share
  // arrives.
  return set_public_key(*key, *share) ? 1 : 0;
}

const OSSL_PARAM* key_settable(void*) {
  static const OSSL_PARAM kParams[] = {
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  return kParams;
}

// The parameters (and public parts) of a key; an own share's private half stays with it.
void* key_dup(const void* keydata, int selection) {
  const auto* key = static_cast<const Key*>(keydata);
  // Fails rather than silently returning a copy that lacks the private half the caller asked for.
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && has_private(*key)) return nullptr;
  // Kind and curve are copied whatever was selected, so the copy can serve as the template for a
  // peer's share.
  auto* copy = new Key{key->kind, key->curve_nid};
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0) {
    copy->public_key = key->public_key;
    copy->rsa_n = key->rsa_n;
    copy->rsa_e = key->rsa_e;
  }
  return copy;
}

// ---- generation (own key shares) ----

struct GenCtx {
  KeyKind kind;
  // Decides in gen() between a complete share and a key that carries parameters only.
  int selection;
  // Stays zero until a group name or a template supplies the curve.
  int curve_nid = 0;
};

// Called from gen_init and also as a callback of its own, so a missing group name is accepted and
// the curve may follow later. For EC the name chooses the curve; for X25519 and the hybrid it can
// only confirm the one group they have.
int gen_set_params(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<GenCtx*>(vctx);
  auto group = text(params, OSSL_PKEY_PARAM_GROUP_NAME);
  if (!group) return 1;
  switch (ctx->kind) {
    case KeyKind::Ec:
      ctx->curve_nid = curve_nid_by_name(*group);
      return ctx->curve_nid != 0;
    case KeyKind::X25519:
      return *group == "X25519" || *group == "x25519";
    case KeyKind::Hybrid:
      return *group == "X25519MLKEM768";
    default:
      return 0;
  }
}

const OSSL_PARAM* gen_settable(void*, void*) {
  static const OSSL_PARAM kParams[] = {
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
      OSSL_PARAM_END,
  };
  return kParams;
}

// Takes over the curve alone. The template's public and private parts are not read.
int gen_set_template(void* vctx, void* templ) {
  auto* ctx = static_cast<GenCtx*>(vctx);
  const auto* key = static_cast<const Key*>(templ);
  if (key->kind != ctx->kind) return 0;
  ctx->curve_nid = key->curve_nid;
  return 1;
}

bool generate_share(Key& key, const agreement::AgreementAlgorithm& algorithm) {
  auto priv = agreement::PrivateKey::generate(algorithm);
  if (!priv) return false;
  // The public half has to be derived while the private key is still here; it is moved into the
  // key below. Until both steps succeed the key is not changed.
  auto pub = priv->compute_public_key();
  if (!pub) return false;
  key.public_key.assign(pub->as_ref().begin(), pub->as_ref().end());
  key.agreement.emplace(std::move(*priv));
  return true;
}

// The seed a known-answer check armed on this thread, if any.
thread_local std::optional<std::array<std::uint8_t, 64>> armed_kem_seed;

bool generate_hybrid(Key& key) {
  // The seed fixes the ML-KEM half only; the X25519 share is freshly generated either way. The
  // seed is not used up, so each hybrid key made on this thread while it is armed has the same
  // ML-KEM half.
  auto dk = armed_kem_seed ? kem::DecapsulationKey::from_seed(kem::ML_KEM_768, *armed_kem_seed)
                           : kem::DecapsulationKey::generate(kem::ML_KEM_768);
  if (!dk) return false;
  auto ek = dk->to_encapsulation_key().encoded_public_key();
  // This puts the 32-byte X25519 share in key.public_key, which is why the joined share is
  // assembled separately: 1184 bytes of encapsulation key, then those 32, and the 1216 bytes
  // replace it.
  if (!ek || !generate_share(key, agreement::X25519)) return false;
  std::vector<std::uint8_t> share(ek->as_ref().begin(), ek->as_ref().end());
  share.insert(share.end(), key.public_key.begin(), key.public_key.end());
  key.public_key = std::move(share);
  key.kem.emplace(std::move(*dk));
  return true;
}

void* gen(void* vctx, OSSL_CALLBACK*, void*) {
  const auto* ctx = static_cast<const GenCtx*>(vctx);
  auto key = std::make_unique<Key>(Key{ctx->kind, ctx->curve_nid});
  // Parameters only: the key is returned empty, ready to receive a peer's share. For EC that needs
  // a curve, since the share's length depends on it.
  if ((ctx->selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0) {
    return ctx->kind == KeyKind::Ec && ctx->curve_nid == 0 ? nullptr : key.release();
  }
  bool ok = false;
  if (ctx->kind == KeyKind::Hybrid) {
    ok = generate_hybrid(*key);
  } else if (auto algorithm = agreement_of(*key)) {
    ok = generate_share(*key, *algorithm);
  }
  // On failure the unique_ptr still owns the key and deletes it, including a half that was already
  // generated.
  return ok ? key.release() : nullptr;
}

void gen_cleanup(void* vctx) { delete static_cast<GenCtx*>(vctx); }

// Binds the kind at compile time for the callbacks that get no key to read it from: creating an
// empty key, starting a generation and naming an operation.
template <KeyKind Kind>
struct KeyManagementOf {
  static void* newdata(void*) { return new Key{Kind}; }
  static void* gen_init(void*, int selection, const OSSL_PARAM params[]) {
    auto ctx = std::make_unique<GenCtx>(GenCtx{Kind, selection});
    // The context is released to the caller only once the parameters are accepted; a wrong group
    // name frees it here.
    if (gen_set_params(ctx.get(), params) != 1) return nullptr;
    return ctx.release();
  }
  // Names the algorithm to fetch when it differs from the key's own name: an EC key is used
  // through "ECDH" or "ECDSA", an RSA-PSS key is verified by "RSA". Null tells OpenSSL to use the
  // key type's name.
  static const char* operation_name(int operation) {
    if (Kind == KeyKind::Ec) return operation == OSSL_OP_KEYEXCH ? "ECDH" : "ECDSA";
    if (Kind == KeyKind::RsaPss && operation == OSSL_OP_SIGNATURE) return "RSA";
    return nullptr;
  }
  static constexpr bool kGenerates =
      Kind == KeyKind::Ec || Kind == KeyKind::X25519 || Kind == KeyKind::Hybrid;
  static inline const OSSL_DISPATCH kFunctions[] = {
      fn(OSSL_FUNC_KEYMGMT_NEW, newdata),
      fn(OSSL_FUNC_KEYMGMT_FREE, key_free),
      fn(OSSL_FUNC_KEYMGMT_HAS, key_has),
      fn(OSSL_FUNC_KEYMGMT_MATCH, key_match),
      fn(OSSL_FUNC_KEYMGMT_IMPORT, key_import),
      fn(OSSL_FUNC_KEYMGMT_IMPORT_TYPES, key_io_types),
      fn(OSSL_FUNC_KEYMGMT_EXPORT, key_export),
      fn(OSSL_FUNC_KEYMGMT_EXPORT_TYPES, key_io_types),
      fn(OSSL_FUNC_KEYMGMT_GET_PARAMS, key_get_params),
      fn(OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, key_gettable),
      fn(OSSL_FUNC_KEYMGMT_SET_PARAMS, key_set_params),
      fn(OSSL_FUNC_KEYMGMT_SETTABLE_PARAMS, key_settable),
      fn(OSSL_FUNC_KEYMGMT_DUP, key_dup),
      fn(OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, operation_name),
      // Kinds without own shares end the table here, before the generation functions.
      kGenerates ? fn(OSSL_FUNC_KEYMGMT_GEN_INIT, gen_init) : OSSL_DISPATCH{0, nullptr},
      fn(OSSL_FUNC_KEYMGMT_GEN_SET_PARAMS, gen_set_params),
      fn(OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, gen_settable),
      fn(OSSL_FUNC_KEYMGMT_GEN_SET_TEMPLATE, gen_set_template),
      fn(OSSL_FUNC_KEYMGMT_GEN, gen),
      fn(OSSL_FUNC_KEYMGMT_GEN_CLEANUP, gen_cleanup),
      {0, nullptr},
  };
};

}  // namespace

#define TAZU_PROPS "provider=tazu-lc"

// Each entry lists its aliases and, except for the hybrid, the object identifier, so a key type
// known only by its OID finds the same functions.
const OSSL_ALGORITHM kKeyManagement[] = {
    {"RSA:rsaEncryption:1.2.840.113549.1.1.1", TAZU_PROPS,
     KeyManagementOf<KeyKind::Rsa>::kFunctions, nullptr},
    {"RSA-PSS:RSASSA-PSS:1.2.840.113549.1.1.10", TAZU_PROPS,
     KeyManagementOf<KeyKind::RsaPss>::kFunctions, nullptr},
    {"EC:id-ecPublicKey:1.2.840.10045.2.1", TAZU_PROPS, KeyManagementOf<KeyKind::Ec>::kFunctions,
     nullptr},
    {"X25519:1.3.101.110", TAZU_PROPS, KeyManagementOf<KeyKind::X25519>::kFunctions, nullptr},
    {"ED25519:1.3.101.112", TAZU_PROPS, KeyManagementOf<KeyKind::Ed25519>::kFunctions, nullptr},
    {"X25519MLKEM768", TAZU_PROPS, KeyManagementOf<KeyKind::Hybrid>::kFunctions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tazu_lc_provider::detail

namespace tazu_lc_provider::testing {

// Arms the seed for the current thread only; key generation on other threads is not affected.
ScopedHybridKemSeed::ScopedHybridKemSeed(std::span<const std::uint8_t, 64> seed) {
  std::copy(seed.begin(), seed.end(), detail::armed_kem_seed.emplace().begin());
}

// Disarms entirely and does not bring back a seed from an enclosing scope. It must run on the
// thread that armed the seed, as each thread has its own.
ScopedHybridKemSeed::~ScopedHybridKemSeed() { detail::armed_kem_seed.reset(); }

}  // namespace tazu_lc_provider::testing
