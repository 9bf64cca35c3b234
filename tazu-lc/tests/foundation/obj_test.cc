// Object lookups by identifier and by name.

#include "tazu_lc/obj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tazu_lc/err.h"

namespace tazu_lc {
namespace {

using Bytes = std::vector<uint8_t>;

// Looks up numeric object ids (NIDs) from encoded identifiers and from short and long names, with
// 0 meaning not found. nid_of_oid() wraps the encoded contents, without tag and length, in a
// reader for OBJ_cbs2nid and checks on each call that the reader has not moved. The tables fix
// exact NIDs, and the last test searches for numbers that must not come back.
int nid_of_oid(const Bytes& contents) {
  CBS cbs;
  CBS_init(&cbs, contents.data(), contents.size());
  const int nid = OBJ_cbs2nid(&cbs);
  EXPECT_EQ(CBS_len(&cbs), contents.size());  // the reader is not moved
  return nid;
}

TEST(LcObjTest, IdentifierLookups) {
  // The first byte joins two components, 0x2a = 40 * 1 + 2 for 1.2, and later ones use seven bits
  // per byte: 86 48 is 6 * 128 + 72 = 840. Matches must be complete, so the two-byte start of
  // ED25519 gives 0.
  const struct {
    Bytes contents;
    int nid;
  } kCases[] = {
      {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01}, 6},    // rsaEncryption
      {{0x2b, 0x65, 0x70}, 949},                                      // ED25519
      {{0x2b, 0x65, 0x6e}, 948},                                      // X25519
      {{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01}, 408},              // id-ecPublicKey
      {{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07}, 415},        // prime256v1
      {{0x2b, 0x81, 0x04, 0x00, 0x22}, 715},                          // secp384r1
      {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 672},  // sha256
      {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x02}, 989},  // MLKEM768
      {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12}, 995},  // MLDSA65
      {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03}, 993},        // PQDSA
      {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a}, 912},  // RSASSA-PSS
      {{0x2b, 0x0e, 0x03, 0x02, 0x1a}, 64},                           // sha1
      {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x7f}, 0},    // unknown
      {{0x2b, 0x65}, 0},                                              // prefix only
      {{}, 0},                                                        // empty
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(nid_of_oid(c.contents), c.nid);
  }
  EXPECT_EQ(OBJ_obj2nid(nullptr), 0);
}

TEST(LcObjTest, NameLookupsAreCaseSensitive) {
  // Short and long names are separate tables, so a name may be known to one only: SHA256 is a
  // short name and sha256 the long name of the same NID 672.
  const struct {
    const char* name;
    int by_short;
    int by_long;
  } kCases[] = {
      {"prime256v1", 415, 415},  {"PRIME256V1", 0, 0},
      {"secp384r1", 715, 715},   {"SHA256", 672, 0},
      {"sha256", 0, 672},        {"HKDF", 969, 0},
      {"hkdf", 0, 969},          {"DSA", 116, 0},
      {"dsaEncryption", 0, 116}, {"RSASSA-PSS", 912, 0},
      {"rsassaPss", 0, 912},     {"ED25519ph", 997, 997},
      {"MLKEM1024", 990, 990},   {"SecP384r1MLKEM1024", 998, 998},
      {"rsadsi", 1, 0},          {"", 0, 0},
      {"no such object", 0, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(OBJ_sn2nid(c.name), c.by_short) << c.name;
    EXPECT_EQ(OBJ_ln2nid(c.name), c.by_long) << c.name;
  }
}

TEST(LcObjTest, ObjectsWithoutIdentifierAndHolesAreNeverFound) {
  // HKDF (969) has names only: no identifier lookup can return it.
  ASN1_OBJECT empty = {nullptr, nullptr, 0, 0, nullptr, 0};
  EXPECT_EQ(OBJ_obj2nid(&empty), 0);
  // Walk many short identifiers; none gives a hole NID or HKDF.
  const int kHoles[] = {102, 118, 124, 350, 393, 404, 511, 772, 774, 775, 959, 969};
  for (int first = 0; first < 256; first++) {
    // The second byte stays below 128 because a set top bit would announce a further byte. This
    // makes 256 * 128 = 32768 identifiers.
    for (int second = 0; second < 128; second++) {
      const Bytes oid = {static_cast<uint8_t>(first), static_cast<uint8_t>(second)};
      const int nid = nid_of_oid(oid);
      for (int hole : kHoles) {
        // ASSERT ends the test at the first hit instead of reporting thousands.
        ASSERT_NE(nid, hole);
      }
    }
  }
  EXPECT_EQ(ERR_peek_error(), 0u);  // lookups push no errors
}

}  // namespace
}  // namespace tazu_lc
