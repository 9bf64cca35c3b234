// The provider's entry point, its algorithm query, capabilities and counters, and the
// library context that holds it beside OpenSSL's "base" provider.

#include "internal.hpp"
// OpenSSL's headers after the library's: they define macros over some of its names.
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <strings.h>

namespace tazu_lc_provider {

namespace detail {

// The counters live in a function-local static, so they are built on first use and initialised
// once even when threads race. The library's algorithm code bumps them through this reference, and
// counters() reads the same object.
AtomicCounters& count() {
  static AtomicCounters counters;
  return counters;
}

// Maps a digest name or dotted OID to its algorithm, ignoring case. The result points at the
// library's own constant, so callers may compare algorithms by address, as rsa_record and
// ecdsa_record do. SHA-1 is not in the table and gives null.
const tazu_lc_rs::digest::DigestAlgorithm* sha2_by_name(std::string_view name) {
  namespace sha = tazu_lc_rs::digest::sha;
  struct Alias {
    const char* name;
    const tazu_lc_rs::digest::DigestAlgorithm* algorithm;
  };
  static constexpr Alias kAliases[] = {
      {"SHA256", &sha::SHA256},  {"SHA2-256", &sha::SHA256},
      {"SHA-256", &sha::SHA256}, {"2.16.840.1.101.3.4.2.1", &sha::SHA256},
      {"SHA384", &sha::SHA384},  {"SHA2-384", &sha::SHA384},
      {"SHA-384", &sha::SHA384}, {"2.16.840.1.101.3.4.2.2", &sha::SHA384},
      {"SHA512", &sha::SHA512},  {"SHA2-512", &sha::SHA512},
      {"SHA-512", &sha::SHA512}, {"2.16.840.1.101.3.4.2.3", &sha::SHA512},
  };
  for (const Alias& alias : kAliases) {
    // The lengths must match first: strncasecmp looks at name.size() characters only, so "SHA2"
    // would otherwise match "SHA256", and an empty name would match the first entry.
    if (name.size() == std::string_view(alias.name).size() &&
        strncasecmp(name.data(), alias.name, name.size()) == 0) {
      return alias.algorithm;
    }
  }
  return nullptr;
}

// Gives nullopt when the parameter is missing or is not an octet string, and an engaged, possibly
// empty span when it is there, so a caller can tell absent from empty. The span borrows the
// caller's memory.
std::optional<std::span<const std::uint8_t>> octets(const OSSL_PARAM* params, const char* key) {
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, key);
  const void* data = nullptr;
  size_t len = 0;
  if (p == nullptr || OSSL_PARAM_get_octet_string_ptr(p, &data, &len) != 1) return std::nullopt;
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), len);
}

// The view borrows the parameter's memory and ends at its first NUL, so it must not outlive the
// params array it came from.
std::optional<std::string_view> text(const OSSL_PARAM* params, const char* key) {
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, key);
  const char* value = nullptr;
  if (p == nullptr || OSSL_PARAM_get_utf8_string_ptr(p, &value) != 1) return std::nullopt;
  return std::string_view(value);
}

// An EC key on another curve, or a key of a kind that does not do key agreement, gives nullopt.
std::optional<tazu_lc_rs::agreement::AgreementAlgorithm> agreement_of(const Key& key) {
  namespace agreement = tazu_lc_rs::agreement;
  if (key.kind == KeyKind::X25519) return agreement::X25519;
  if (key.kind != KeyKind::Ec) return std::nullopt;
  if (key.curve_nid == 415) return agreement::ECDH_P256;
  if (key.curve_nid == 715) return agreement::ECDH_P384;
  if (key.curve_nid == 716) return agreement::ECDH_P521;
  return std::nullopt;
}

}  // namespace detail

namespace {

using detail::fn;

// Clearing no_cache lets OpenSSL keep the answer, so these tables must stay constant for the life
// of the process. Operations without a table, such as decoders, return null; the "base" provider
// serves those.
const OSSL_ALGORITHM* query_operation(void*, int operation, int* no_cache) {
  *no_cache = 0;
  switch (operation) {
    case OSSL_OP_DIGEST:
      return detail::kDigests;
    case OSSL_OP_MAC:
      return detail::kMacs;
    case OSSL_OP_KDF:
      return detail::kKdfs;
    case OSSL_OP_CIPHER:
      return detail::kCiphers;
    case OSSL_OP_RAND:
      return detail::kRands;
    case OSSL_OP_KEYMGMT:
      return detail::kKeyManagement;
    case OSSL_OP_KEYEXCH:
      return detail::kKeyExchanges;
    case OSSL_OP_KEM:
      return detail::kKems;
    case OSSL_OP_SIGNATURE:
      return detail::kSignatures;
    default:
      return nullptr;
  }
}

int get_capabilities(void*, const char* capability, OSSL_CALLBACK* cb, void* arg) {
  if (strcasecmp(capability, "TLS-GROUP") == 0) return detail::tls_group_capability(cb, arg);
  return 0;
}

// The names get_params answers; keep the two in step.
const OSSL_PARAM* gettable_params(void*) {
  static const OSSL_PARAM kParams[] = {
      OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_NAME, nullptr, 0),
      OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_VERSION, nullptr, 0),
      OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_BUILDINFO, nullptr, 0),
      OSSL_PARAM_int(OSSL_PROV_PARAM_STATUS, nullptr),
      OSSL_PARAM_END,
  };
  return kParams;
}

// A parameter the caller did not ask for is not located and is skipped; only a failed write
// returns 0. The utf8_ptr setters store the pointer and not a copy, which is why the values are
// string literals.
int get_params(void*, OSSL_PARAM params[]) {
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_NAME);
  if (p != nullptr && OSSL_PARAM_set_utf8_ptr(p, "Yelm crypto library provider") != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_VERSION);
  if (p != nullptr && OSSL_PARAM_set_utf8_ptr(p, "0.29.0") != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_BUILDINFO);
  if (p != nullptr && OSSL_PARAM_set_utf8_ptr(p, "tazu-lc 0.29.0") != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_STATUS);
  if (p != nullptr && OSSL_PARAM_set_int(p, 1) != 1) return 0;
  return 1;
}

// Nothing to release: the provider context is the static function table itself.
void teardown(void*) {}

const OSSL_DISPATCH kProviderFunctions[] = {
    fn(OSSL_FUNC_PROVIDER_TEARDOWN, teardown),
    fn(OSSL_FUNC_PROVIDER_GETTABLE_PARAMS, gettable_params),
    fn(OSSL_FUNC_PROVIDER_GET_PARAMS, get_params),
    fn(OSSL_FUNC_PROVIDER_QUERY_OPERATION, query_operation),
    fn(OSSL_FUNC_PROVIDER_GET_CAPABILITIES, get_capabilities),
    {0, nullptr},
};

}  // namespace

// Uses nothing from the core: neither the handle nor the core's dispatch table is kept. The
// context handed back is a constant table with its const cast away, so nobody may write to it or
// free it.
int init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out, void** provctx) {
  *out = kProviderFunctions;
  // No per-instance state: every algorithm context carries what it needs.
  *provctx = const_cast<OSSL_DISPATCH*>(kProviderFunctions);
  return 1;
}

// The caller owns the result and frees it with OSSL_LIB_CTX_free; any failing step gives null. The
// built-in provider has to be registered under kName before it can be loaded by that name.
OSSL_LIB_CTX* new_library_context() {
  OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
  if (ctx == nullptr) return nullptr;
  // The random generators are chosen before the context makes its first one.
  if (OSSL_PROVIDER_add_builtin(ctx, kName, init) != 1 ||
      RAND_set_DRBG_type(ctx, kRandName, nullptr, nullptr, nullptr) != 1 ||
      RAND_set_seed_source_type(ctx, kRandName, nullptr) != 1 ||
      OSSL_PROVIDER_load(ctx, kName) == nullptr || OSSL_PROVIDER_load(ctx, "base") == nullptr) {
    // Freeing the context also lets go of whatever was registered or loaded before the step that
    // failed.
    OSSL_LIB_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Each counter is loaded on its own, so the values are not one consistent snapshot while other
// threads work. The initialiser is positional and must follow the field order of Counters.
Counters counters() {
  const detail::AtomicCounters& c = detail::count();
  return {c.digests.load(),       c.macs.load(), c.kdfs.load(),          c.aead_records.load(),
          c.key_exchanges.load(), c.kems.load(), c.verifications.load(), c.random_bytes.load()};
}

}  // namespace tazu_lc_provider
