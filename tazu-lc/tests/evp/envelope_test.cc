// The envelope, the registries and the operation context: ownership, typing, parameter
// copy, raw public keys, lookups and the checks of the control entry and operations.
#include <thread>

#include "evp_test_util.h"
#include "tazu_lc/curve25519.h"
#include "tazu_lc/kem.h"

namespace tazu_lc {
namespace {

// Errors of the envelope functions carry the first name and errors of the operation context the
// second, which lets a test tell which of the two layers refused a call.
constexpr const char* kEvpUnit = "crypto/fipsmodule/evp/evp";
constexpr const char* kEnvelopeCtxUnit = "crypto/fipsmodule/evp/evp_ctx";

// A fresh envelope has neither a key nor an encoding table, so freeing it has no key type to
// dispatch to. The size query and the free both accept a null envelope.
TEST(EnvelopeTest, NewEnvelopeIsEmptyAndFreeingCallsNoKeyTypeCode) {
  PkeyPtr pkey(EVP_PKEY_new());
  ASSERT_NE(pkey, nullptr);
  EXPECT_EQ(EVP_PKEY_id(pkey.get()), kEvpPkeyNone);
  EXPECT_EQ(EVP_PKEY_bits(pkey.get()), 0);
  EXPECT_EQ(pkey->key, nullptr);
  EXPECT_EQ(pkey->encoding, nullptr);
  EXPECT_EQ(EVP_PKEY_bits(nullptr), 0);
  EVP_PKEY_free(nullptr);
}

TEST(EnvelopeTest, TwoReferencesNeedTwoFrees) {
  EC_KEY* ec = EC_KEY_new_by_curve_name(kNidP256);
  ASSERT_TRUE(EC_KEY_generate_key(ec));
  // The key now has two references. The assign below takes over one of them without adding its
  // own, so this extra one keeps the key usable after the envelope is gone.
  EC_KEY_up_ref(ec);  // the test's own reference
  EVP_PKEY* pkey = EVP_PKEY_new();
  ASSERT_TRUE(EVP_PKEY_assign_EC_KEY(pkey, ec));
  EVP_PKEY_up_ref(pkey);
  // The envelope's count goes from 2 to 1 here, and the pointer stays valid until the second free.
  EVP_PKEY_free(pkey);
  EXPECT_EQ(EVP_PKEY_get0_EC_KEY(pkey), ec);  // still alive
  EVP_PKEY_free(pkey);
  // The envelope dropped its reference: ours is the last one.
  EXPECT_TRUE(EC_KEY_check_key(ec));
  EC_KEY_free(ec);
}

TEST(EnvelopeTest, AssignReplacesTheKeyOfAnotherType) {
  PkeyPtr pkey = generate_key(kEvpPkeyEc, kNidP256);
  ASSERT_NE(pkey, nullptr);
  PkeyPtr rsa_source = parse_pkcs8(shared_rsa_2048().pkcs8);
  ASSERT_NE(rsa_source, nullptr);
  RSA* rsa = EVP_PKEY_get0_RSA(rsa_source.get());
  // Assigning hands over a reference, while rsa_source keeps its own. Without this increment both
  // envelopes would release the same single reference.
  RSA_up_ref(rsa);
  ASSERT_TRUE(EVP_PKEY_assign_RSA(pkey.get(), rsa));  // the EC key is released (LSan checks)
  EXPECT_EQ(EVP_PKEY_id(pkey.get()), kEvpPkeyRsa);
  EXPECT_EQ(EVP_PKEY_bits(pkey.get()), 2048);
  EXPECT_EQ(EVP_PKEY_get0_RSA(pkey.get()), rsa);

  // Assigning null reports failure but still has an effect: the old RSA key is gone and the type
  // stays RSA. A caller must not take the false result to mean that nothing changed.
  EXPECT_FALSE(EVP_PKEY_assign_RSA(pkey.get(), nullptr));
  EXPECT_EQ(EVP_PKEY_id(pkey.get()), kEvpPkeyRsa);
  EXPECT_EQ(pkey->key, nullptr);
}

TEST(EnvelopeTest, AssignOfAnIdWithoutEncodingTableStoresNothing) {
  PkeyPtr pkey(EVP_PKEY_new());
  // A plain local stands in as the key object. The envelope must not keep its address, because
  // releasing it later would treat a stack variable as a key.
  int object = 0;
  ERR_clear_error();
  EXPECT_FALSE(EVP_PKEY_assign(pkey.get(), kEvpPkeyHkdf, &object));
  // The error is read as a whole here because its data text, which names the refused id, is
  // checked along with reason and unit.
  const LastError e = last_error();
  EXPECT_EQ(e.reason, kEvpReasonUnsupportedAlgorithm);
  EXPECT_EQ(e.unit, kEvpUnit);
  EXPECT_EQ(e.data, "algorithm 969");
  EXPECT_EQ(pkey->key, nullptr);
  ERR_clear_error();
}

// With a null envelope the call is a pure question: does this id have an encoding table?
TEST(EnvelopeTest, SetTypeWithoutEnvelopeOnlyAnswers) {
  EXPECT_TRUE(EVP_PKEY_set_type(nullptr, kEvpPkeyEc));
  EXPECT_FALSE(EVP_PKEY_set_type(nullptr, 1));
  EXPECT_EVP_ERROR(kEvpReasonUnsupportedAlgorithm, kEvpUnit);
  // HKDF has an operation table but no encoding table.
  EXPECT_FALSE(EVP_PKEY_set_type(nullptr, kEvpPkeyHkdf));
  ERR_clear_error();
  // Contexts are found through the operation tables, so an id refused by EVP_PKEY_set_type can
  // still get a context.
  PkeyCtxPtr hkdf(EVP_PKEY_CTX_new_id(kEvpPkeyHkdf, nullptr));
  EXPECT_NE(hkdf, nullptr);
}

// The old key is released before the new type is looked up, so a failure cannot be undone: the key
// is null and the id is 0, yet the encoding pointer still names the X25519 table. Neither field
// alone tells whether the envelope holds a key.
TEST(EnvelopeTest, FailedSetTypeHasReleasedTheKeyAndKeepsTheOldTable) {
  PkeyPtr pkey = generate_key(kEvpPkeyX25519);
  ASSERT_NE(pkey, nullptr);
  EXPECT_FALSE(EVP_PKEY_set_type(pkey.get(), 1));
  ERR_clear_error();
  EXPECT_EQ(pkey->key, nullptr);
  EXPECT_EQ(EVP_PKEY_id(pkey.get()), 0);
  EXPECT_EQ(pkey->encoding, &x25519_asn1_meth);
}

// The typed getters do not cast blindly. A key of another type gives null and a reason that names
// the expected type.
TEST(EnvelopeTest, Get0ChecksTheType) {
  PkeyPtr ec = generate_key(kEvpPkeyEc, kNidP256);
  EXPECT_EQ(EVP_PKEY_get0_RSA(ec.get()), nullptr);
  EXPECT_EVP_ERROR(kEvpReasonExpectingAnRsaKey, kEvpUnit);
  PkeyPtr x = generate_key(kEvpPkeyX25519);
  EXPECT_EQ(EVP_PKEY_get0_EC_KEY(x.get()), nullptr);
  EXPECT_EVP_ERROR(kEvpReasonExpectingAnEcKey, kEvpUnit);
}

TEST(EnvelopeTest, Set1AddsOneReferenceMoreThanAssign) {
  EC_KEY* ec = EC_KEY_new_by_curve_name(kNidP256);
  ASSERT_TRUE(EC_KEY_generate_key(ec));
  {
    PkeyPtr pkey(EVP_PKEY_new());
    // The count goes from 1 to 2 here and back to 1 when the envelope leaves the block. With the
    // assign call the caller would have to add that reference by hand.
    ASSERT_TRUE(EVP_PKEY_set1_EC_KEY(pkey.get(), ec));
  }
  // The caller's reference survived the envelope.
  EXPECT_TRUE(EC_KEY_check_key(ec));
  EC_KEY_free(ec);
}

// An empty destination takes the type and the curve of the source. A filled one is only compared
// with it and never overwritten, so success can also mean that the parameters were equal already.
TEST(EnvelopeTest, CopyParameters) {
  PkeyPtr p256 = generate_key(kEvpPkeyEc, kNidP256);
  PkeyPtr p384 = generate_key(kEvpPkeyEc, kNidP384);

  PkeyPtr empty(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_copy_parameters(empty.get(), p256.get()));
  EXPECT_EQ(EVP_PKEY_id(empty.get()), kEvpPkeyEc);
  const EC_KEY* copied = EVP_PKEY_get0_EC_KEY(empty.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(copied)), kNidP256);
  // Parameters are the curve alone; neither half of the source key may come along.
  EXPECT_EQ(EC_KEY_get0_public_key(copied), nullptr);
  EXPECT_EQ(EC_KEY_get0_private_key(copied), nullptr);
  // Equal parameters again: success.
  EXPECT_TRUE(EVP_PKEY_copy_parameters(empty.get(), p256.get()));

  // The destination already holds P-256, so a P-384 source is an error and not a replacement.
  EXPECT_FALSE(EVP_PKEY_copy_parameters(empty.get(), p384.get()));
  EXPECT_EVP_ERROR(kEvpReasonDifferentParameters, kEvpUnit);

  PkeyPtr no_curve(EVP_PKEY_new());
  // An EC key without a group has no parameters to give, and the copy fails even though the target
  // is empty.
  ASSERT_TRUE(EVP_PKEY_assign_EC_KEY(no_curve.get(), EC_KEY_new()));
  PkeyPtr target(EVP_PKEY_new());
  EXPECT_FALSE(EVP_PKEY_copy_parameters(target.get(), no_curve.get()));
  EXPECT_EVP_ERROR(kEvpReasonMissingParameters, kEvpUnit);

  PkeyPtr x = generate_key(kEvpPkeyX25519);
  // The two types differ, and that is reported in preference to any complaint about parameters.
  EXPECT_FALSE(EVP_PKEY_copy_parameters(x.get(), p256.get()));
  EXPECT_EVP_ERROR(kEvpReasonDifferentKeyTypes, kEvpUnit);
  // A type without parameter slots cannot take parameters once filled.
  PkeyPtr x2 = generate_key(kEvpPkeyX25519);
  EXPECT_FALSE(EVP_PKEY_copy_parameters(x.get(), x2.get()));
  EXPECT_EVP_ERROR(kEvpReasonDifferentParameters, kEvpUnit);
}

TEST(EnvelopeTest, RawPublicKeys) {
  // One byte more than a key needs; the calls pass their own length, and the first 32 bytes (9,
  // then zeros) form the key.
  const uint8_t bytes[33] = {9};
  EXPECT_EQ(EVP_PKEY_new_raw_public_key(kEvpPkeyX25519, nullptr, bytes, 31), nullptr);
  EXPECT_EQ(last_error().reason, kEvpReasonDecodeError);
  ERR_clear_error();
  // EC is refused although 32 bytes is a valid length for the other types, since it has no raw
  // public form here.
  EXPECT_EQ(EVP_PKEY_new_raw_public_key(kEvpPkeyEc, nullptr, bytes, 32), nullptr);
  EXPECT_EVP_ERROR(kEvpReasonUnsupportedAlgorithm, kEvpUnit);

  for (const int type : {kEvpPkeyX25519, kEvpPkeyEd25519, kEvpPkeyEd25519ph}) {
    SCOPED_TRACE(type);
    PkeyPtr key(EVP_PKEY_new_raw_public_key(type, nullptr, bytes, 32));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_id(key.get()), type);
    size_t len = 0;
    // A null output asks for the size alone.
    ASSERT_TRUE(EVP_PKEY_get_raw_public_key(key.get(), nullptr, &len));
    EXPECT_EQ(len, 32u);
    uint8_t out[32];
    // The length is capacity on entry and size on return. 31 is refused and not cut, unlike a
    // short ECDH buffer, while 40 is accepted and comes back as 32.
    len = 31;
    EXPECT_FALSE(EVP_PKEY_get_raw_public_key(key.get(), out, &len));
    EXPECT_EQ(last_error().reason, kEvpReasonBufferTooSmall);
    ERR_clear_error();
    len = 40;
    ASSERT_TRUE(EVP_PKEY_get_raw_public_key(key.get(), out, &len));
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(Bytes(out, out + 32), Bytes(bytes, bytes + 32));
  }
  PkeyPtr rsa = parse_spki(shared_rsa_2048().spki);
  size_t len = 0;
  // RSA has no raw form, so even the size query fails.
  EXPECT_FALSE(EVP_PKEY_get_raw_public_key(rsa.get(), nullptr, &len));
  EXPECT_EVP_ERROR(kEvpReasonOperationNotSupportedForThisKeytype, kEvpUnit);
}

// The order of the registries is part of what is checked: a table added, removed or moved must be
// matched in the lists below. Entries are also compared by address, so a copy with equal contents
// would not pass.
TEST(RegistryTest, TablesAreInTheirOrderAndAgreeOnIds) {
  const int kModule[] = {6, 912, 408, 969, 855, 949, 970, 993, 997};
  const EVP_PKEY_OP_TABLE* const* fips = TAZULC_fips_evp_pkey_methods();
  for (size_t i = 0; i < 9; i++) EXPECT_EQ(fips[i]->pkey_id, kModule[i]) << i;
  // Each module table is its type's own static storage.
  const EVP_PKEY_OP_TABLE* const kStorage[] = {
      &EVP_PKEY_rsa_pkey_meth_storage,      &EVP_PKEY_rsa_pss_pkey_meth_storage,
      &EVP_PKEY_ec_pkey_meth_storage,       &EVP_PKEY_hkdf_pkey_meth_storage,
      &EVP_PKEY_hmac_pkey_meth_storage,     &EVP_PKEY_ed25519_pkey_meth_storage,
      &EVP_PKEY_kem_pkey_meth_storage,      &EVP_PKEY_pqdsa_pkey_meth_storage,
      &EVP_PKEY_ed25519ph_pkey_meth_storage};
  for (size_t i = 0; i < 9; i++) EXPECT_EQ(fips[i], kStorage[i]) << i;
  EXPECT_EQ(EVP_PKEY_kem_pkey_meth(), &EVP_PKEY_kem_pkey_meth_storage);
  // These three types are kept in a separate list outside the module. An id lookup has to cover
  // both lists.
  const int kNonModule[] = {948, 28, 116};
  const EVP_PKEY_OP_TABLE* const* rest = TAZULC_non_fips_pkey_evp_methods();
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(rest[i]->pkey_id, kNonModule[i]) << i;

  struct Row {
    int id;
    Bytes oid;
    const char* pem;
    const char* info;
  };
  // One row for each encoding table, in registry order. The OIDs are the content bytes without tag
  // and length, and the empty ones belong to HMAC and Ed25519ph.
  const Row kRows[] = {
      {6, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01}, "RSA", "OpenSSL RSA method"},
      {912,
       {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a},
       "RSA-PSS",
       "OpenSSL RSA-PSS method"},
      {408, {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01}, "EC", "OpenSSL EC algorithm"},
      {116, {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01}, "DSA", "OpenSSL DSA method"},
      {949, {0x2b, 0x65, 0x70}, "ED25519", "OpenSSL ED25519 algorithm"},
      {948, {0x2b, 0x65, 0x6e}, "X25519", "OpenSSL X25519 algorithm"},
      {993, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03}, "PQ DSA", "TAZU-LC PQ DSA method"},
      {970, Bytes(11, 0xff), "KEM", "TAZU-LC KEM method"},
      {855, {}, "HMAC", "OpenSSL HMAC method"},
      {28,
       {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01},
       "DH",
       "OpenSSL PKCS#3 DH method"},
      {997, {}, "ED25519ph", "OpenSSL ED25519ph algorithm"},
  };
  const EVP_PKEY_ENCODING_TABLE* const* asn1 = TAZULC_non_fips_pkey_evp_asn1_methods();
  for (size_t i = 0; i < 11; i++) {
    SCOPED_TRACE(i);
    const EVP_PKEY_ENCODING_TABLE* m = asn1[i];
    EXPECT_EQ(m->pkey_id, kRows[i].id);
    EXPECT_EQ(Bytes(m->oid, m->oid + m->oid_len), kRows[i].oid);
    EXPECT_STREQ(m->pem_str, kRows[i].pem);
    EXPECT_STREQ(m->info, kRows[i].info);
    EXPECT_NE(m->pkey_free, nullptr);
  }
  // The list ends with a null entry after its eleven tables, so it can be walked without a count.
  EXPECT_EQ(asn1[11], nullptr);
  // The getter hands out the exported registry itself.
  EXPECT_EQ(asn1, asn1_evp_pkey_methods);
  // The loop compares oid_len bytes, which is none for these two tables, so their first stored
  // byte is checked separately.
  EXPECT_EQ(asn1[8]->oid[0], 0xff);   // HMAC: no OID, first byte FF
  EXPECT_EQ(asn1[10]->oid[0], 0xff);  // Ed25519ph likewise
}

// Matching is not plain equality. RSA answers to a second OID, and the PQ DSA table answers both
// to its own eight bytes and to a longer OID that starts with them. An empty OID finds HMAC, which
// stands before Ed25519ph in the registry. 2b 65 6f differs from X25519 in its last byte and finds
// nothing.
TEST(RegistryTest, EncodingTableByOid) {
  struct Case {
    Bytes oid;
    const EVP_PKEY_ENCODING_TABLE* want;
  };
  const Case kCases[] = {
      {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01}, &rsa_asn1_meth},
      {{0x55, 0x08, 0x01, 0x01}, &rsa_asn1_meth},
      {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12}, &pqdsa_asn1_meth},
      {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03}, &pqdsa_asn1_meth},
      {{}, &hmac_asn1_meth},
      {{0x2b, 0x65, 0x6f}, nullptr},
      {Bytes(11, 0xff), &kem_asn1_meth},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(to_hex(c.oid));
    CBS oid;
    // The CBS is a view on the row's bytes and owns nothing, so the row has to outlive the lookup.
    CBS_init(&oid, c.oid.data(), c.oid.size());
    EXPECT_EQ(evp_pkey_asn1_find_by_oid(&oid), c.want);
  }
}

// Ed25519ph is the last of the nine module tables, so a list filled only in part from the front
// would lack it. Each thread writes its own array element and the results are read after both
// joins, so the test itself needs no lock.
TEST(RegistryTest, FirstContextsFromTwoThreadsSeeCompleteTables) {
  const EVP_PKEY_OP_TABLE* seen[2] = {nullptr, nullptr};
  std::thread a([&] { seen[0] = evp_pkey_meth_find(kEvpPkeyEd25519ph); });
  std::thread b([&] { seen[1] = evp_pkey_meth_find(kEvpPkeyEd25519ph); });
  a.join();
  b.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_NE(seen[0]->sign, nullptr);
}

TEST(ContextTest, CreationAndLookupFailures) {
  PkeyPtr empty(EVP_PKEY_new());
  ERR_clear_error();
  // An envelope without a type gives a null context and leaves the error queue empty, while an
  // unknown id below does queue an error. Callers cannot count on finding a reason after every
  // failure.
  EXPECT_EQ(EVP_PKEY_CTX_new(empty.get(), nullptr), nullptr);
  EXPECT_EQ(ERR_peek_last_error(), 0u);

  EXPECT_EQ(EVP_PKEY_CTX_new_id(1, nullptr), nullptr);
  const LastError e = last_error();
  EXPECT_EQ(e.reason, kEvpReasonUnsupportedAlgorithm);
  EXPECT_EQ(e.unit, kEnvelopeCtxUnit);
  EXPECT_EQ(e.data, "algorithm 1");
  ERR_clear_error();

  // The ids cover both operation lists: HKDF is in the module list, X25519 and DSA in the other. A
  // new context has no operation until an init call sets one.
  for (const int id : {kEvpPkeyHkdf, kEvpPkeyX25519, kEvpPkeyDsa}) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(id, nullptr));
    ASSERT_NE(ctx, nullptr) << id;
    EXPECT_EQ(ctx->ops->pkey_id, id);
    EXPECT_EQ(ctx->operation, kEvpPkeyOpUndefined);
  }
}

TEST(ContextTest, DuplicationNeedsTheCopySlot) {
  PkeyCtxPtr kem(EVP_PKEY_CTX_new_id(kEvpPkeyKem, nullptr));
  ASSERT_NE(kem, nullptr);
  ERR_clear_error();
  // The KEM table has no copy slot, so duplication fails, again without queuing an error.
  EXPECT_EQ(EVP_PKEY_CTX_dup(kem.get()), nullptr);
  EXPECT_EQ(ERR_peek_last_error(), 0u);

  PkeyPtr key = generate_key(kEvpPkeyEc, kNidP256);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // The curve is refused while no operation is set; the same call succeeds once key generation has
  // been initialised.
  ASSERT_TRUE(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), kNidP384) == 0);
  ERR_clear_error();
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  ASSERT_TRUE(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), kNidP384));
  PkeyCtxPtr dup(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_NE(dup, nullptr);
  // The duplicate refers to the same key object and carries over the operation, so it needs no
  // init call of its own.
  EXPECT_EQ(dup->key, key.get());
  EXPECT_EQ(dup->operation, kEvpPkeyOpKeygen);
  EVP_PKEY* made = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(dup.get(), &made));
  PkeyPtr owned(made);
  // The context's own key is P-256, so a lost setting would give 256 here.
  EXPECT_EQ(EVP_PKEY_bits(made), 384);  // the copied generation curve
}

TEST(ContextTest, KeygenChecksAndPlaces) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(kEvpPkeyX25519, nullptr));
  EVP_PKEY* key = nullptr;
  EXPECT_FALSE(EVP_PKEY_keygen(ctx.get(), &key));
  EXPECT_EVP_ERROR(kEvpReasonOperationNotInitialized, kEnvelopeCtxUnit);
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  // A null place for the result fails without an error, even though the operation is initialised.
  EXPECT_FALSE(EVP_PKEY_keygen(ctx.get(), nullptr));
  EXPECT_EQ(ERR_peek_last_error(), 0u);
  ASSERT_TRUE(EVP_PKEY_keygen(ctx.get(), &key));
  PkeyPtr owned(key);
  EXPECT_EQ(key->references, 1u);
  EXPECT_EQ(EVP_PKEY_id(key), kEvpPkeyX25519);

  // A failing key generation drops the caller's reference and empties the place.
  PkeyCtxPtr ec(EVP_PKEY_CTX_new_id(kEvpPkeyEc, nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(ec.get()));
  EVP_PKEY* callers = EVP_PKEY_new();
  // One reference is for the test and one goes with the place handed to key generation. The
  // failure drops the second, and the first is what makes reading the count afterwards valid.
  EVP_PKEY_up_ref(callers);
  EVP_PKEY* place = callers;
  EXPECT_FALSE(EVP_PKEY_keygen(ec.get(), &place));  // no curve, no key: reason 124
  EXPECT_EVP_ERROR(kEvpReasonNoParametersSet, "crypto/fipsmodule/evp/p_ec");
  EXPECT_EQ(place, nullptr);
  EXPECT_EQ(callers->references, 1u);
  EVP_PKEY_free(callers);

  PkeyCtxPtr hkdf(EVP_PKEY_CTX_new_id(kEvpPkeyHkdf, nullptr));
  EXPECT_FALSE(EVP_PKEY_keygen_init(hkdf.get()));
  EXPECT_EVP_ERROR(kEvpReasonOperationNotSupportedForThisKeytype, kEnvelopeCtxUnit);
}

// The checks run in a fixed order: null context, key type, operation set, operation allowed, and
// then the key type's own code. Passing -1 for type or operation skips that check.
TEST(ContextTest, ControlEntryChecksInOrder) {
  PkeyPtr key = generate_key(kEvpPkeyEc, kNidP256);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(nullptr, -1, -1, kEvpPkeyCtrlMd, 0, nullptr), 0);
  EXPECT_EVP_ERROR(kEvpReasonCommandNotSupported, kEnvelopeCtxUnit);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), kEvpPkeyRsa, -1, kEvpPkeyCtrlMd, 0, nullptr), 0);
  EXPECT_EVP_ERROR(kEvpReasonOperationNotSupportedForThisKeytype, kEnvelopeCtxUnit);
  // The same call gives two different errors: no operation set before the init call, and invalid
  // operation after it, because key generation is not a signature operation.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, kEvpPkeyOpTypeSig, kEvpPkeyCtrlMd, 0, nullptr), 0);
  EXPECT_EVP_ERROR(kEvpReasonNoOperationSet, kEnvelopeCtxUnit);
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, kEvpPkeyOpTypeSig, kEvpPkeyCtrlMd, 0, nullptr), 0);
  EXPECT_EVP_ERROR(kEvpReasonInvalidOperation, kEnvelopeCtxUnit);
  // Past the checks the key type's answer comes back unchanged.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, 9999, 0, nullptr), 0);
  EXPECT_EVP_ERROR(kEvpReasonCommandNotSupported, "crypto/fipsmodule/evp/p_ec");

  // The digest name is resolved in the context layer, so an unknown name fails there and its error
  // carries that unit and not the EC one. A known name goes on to the key type as a digest
  // command.
  EXPECT_EQ(EVP_PKEY_CTX_md(ctx.get(), -1, kEvpPkeyCtrlMd, "no-such-digest"), 0);
  EXPECT_EVP_ERROR(kEvpReasonInvalidDigestType, kEnvelopeCtxUnit);
  EXPECT_EQ(EVP_PKEY_CTX_md(ctx.get(), -1, kEvpPkeyCtrlMd, "SHA256"), 1);
}

TEST(ContextTest, PeerKeyChecks) {
  PkeyPtr x1 = generate_key(kEvpPkeyX25519);
  PkeyPtr x2 = generate_key(kEvpPkeyX25519);
  PkeyPtr x3 = generate_key(kEvpPkeyX25519);
  PkeyPtr ed = generate_key(kEvpPkeyEd25519);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(x1.get(), nullptr));
  // The peer is refused until the derive operation is initialised, even when it would fit the key.
  EXPECT_FALSE(EVP_PKEY_derive_set_peer(ctx.get(), x2.get()));
  EXPECT_EVP_ERROR(kEvpReasonOperationNotInitialized, kEnvelopeCtxUnit);
  ASSERT_TRUE(EVP_PKEY_derive_init(ctx.get()));
  EXPECT_FALSE(EVP_PKEY_derive_set_peer(ctx.get(), ed.get()));
  EXPECT_EVP_ERROR(kEvpReasonDifferentKeyTypes, kEnvelopeCtxUnit);

  // A second peer replaces the first: one reference on the second, none on the first.
  ASSERT_TRUE(EVP_PKEY_derive_set_peer(ctx.get(), x2.get()));
  // One reference belongs to the test and one to the context.
  EXPECT_EQ(x2->references, 2u);
  ASSERT_TRUE(EVP_PKEY_derive_set_peer(ctx.get(), x3.get()));
  EXPECT_EQ(x2->references, 1u);
  EXPECT_EQ(x3->references, 2u);

  // EC peers: another curve is refused, a peer without a curve is not compared.
  PkeyPtr p256 = generate_key(kEvpPkeyEc, kNidP256);
  PkeyPtr p384 = generate_key(kEvpPkeyEc, kNidP384);
  PkeyCtxPtr ec(EVP_PKEY_CTX_new(p256.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_derive_init(ec.get()));
  EXPECT_FALSE(EVP_PKEY_derive_set_peer(ec.get(), p384.get()));
  EXPECT_EVP_ERROR(kEvpReasonDifferentParameters, kEnvelopeCtxUnit);
  PkeyPtr no_curve(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_assign_EC_KEY(no_curve.get(), EC_KEY_new()));
  // The curves are compared only if the peer has one, so success here does not prove that the peer
  // can be used for derivation.
  EXPECT_TRUE(EVP_PKEY_derive_set_peer(ec.get(), no_curve.get()));
}

TEST(ContextTest, DeriveAndKemChecks) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(kEvpPkeyX25519, nullptr));
  size_t len = 0;
  // The operation check comes before anything else, so a context without a key still reports the
  // missing init call.
  EXPECT_FALSE(EVP_PKEY_derive(ctx.get(), nullptr, &len));
  EXPECT_EVP_ERROR(kEvpReasonOperationNotInitialized, kEnvelopeCtxUnit);
  PkeyCtxPtr ed(EVP_PKEY_CTX_new_id(kEvpPkeyEd25519, nullptr));
  // Ed25519 is a signature type without a derive operation, so the init call is already refused.
  EXPECT_FALSE(EVP_PKEY_derive_init(ed.get()));
  EXPECT_EVP_ERROR(kEvpReasonOperationNotSupportedForThisKeytype, kEnvelopeCtxUnit);
  uint8_t buf[32];
  size_t a = 0, b = 0;
  // No init call was made and both lengths are 0, yet the answer is that the key type does not
  // support the operation: that check comes before any look at the buffers.
  EXPECT_FALSE(EVP_PKEY_encapsulate(ed.get(), buf, &a, buf, &b));
  EXPECT_EVP_ERROR(kEvpReasonOperationNotSupportedForThisKeytype, kEnvelopeCtxUnit);
  EXPECT_FALSE(EVP_PKEY_decapsulate(ed.get(), buf, &a, buf, 32));
  EXPECT_EVP_ERROR(kEvpReasonOperationNotSupportedForThisKeytype, kEnvelopeCtxUnit);
}

}  // namespace
}  // namespace tazu_lc
