// DER reader and builder.

#include "tazu_lc/bytestring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"

namespace tazu_lc {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the DER reader (CBS) and builder (CBB) against encodings written as hex text. hex() turns
// the text into bytes, the reader tests run a CBS over them, and cbs_bytes() and finish() turn
// results back into vectors for comparison. A CBS points into the vector it was set on, so the
// tests keep that vector in a named local that outlives the reader. Builders go through init,
// adds, and then finish or cleanup.
Bytes hex(const std::string& text) {
  Bytes out;
  // The bound leaves a lone trailing digit unread and yields no bytes for empty text. The step
  // sits in the body because a space advances by one and a digit pair by two.
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      i++;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Copies the viewed bytes, so the result stays valid after the reader or its source is gone; a
// length of 0 gives an empty vector.
Bytes cbs_bytes(const CBS& cbs) { return Bytes(cbs.data, cbs.data + cbs.len); }

TEST(LcCbsTest, GetAsn1ConsumesTheElement) {
  const Bytes der = hex("30 03 02 01 05");
  CBS cbs, contents;
  // 30 03 announces three content bytes, so contents must be 02 01 05 without the two header
  // bytes, and nothing may remain in the reader.
  CBS_init(&cbs, der.data(), der.size());
  ASSERT_EQ(CBS_get_asn1(&cbs, &contents, CBS_ASN1_SEQUENCE), 1);
  EXPECT_EQ(cbs_bytes(contents), hex("02 01 05"));
  EXPECT_EQ(CBS_len(&cbs), 0u);

  // A well-formed element with another tag is consumed although the call fails.
  CBS_init(&cbs, der.data(), der.size());
  EXPECT_EQ(CBS_get_asn1(&cbs, &contents, CBS_ASN1_INTEGER), 0);
  EXPECT_EQ(CBS_len(&cbs), 0u);
}

// Rows with ok false carry 0 in tag and header_len as filler; the loop does not compare them.
struct ElementCase {
  const char* der;
  bool ok;
  uint32_t tag;       // when ok
  size_t header_len;  // when ok
};

TEST(LcCbsTest, ElementHeaderTable) {
  const std::string content128(256, '0');  // 128 bytes of 00 in hex
  // Tag numbers from 31 up use the high form, seven bits per byte: bf 81 48 gives 1 * 128 + 72 =
  // 200, and with the length byte 00 the header is four bytes long. Each number and length has
  // exactly one accepted encoding, hence the refused longer spellings.
  const ElementCase kCases[] = {
      {"02 01 05", true, CBS_ASN1_INTEGER, 2},
      {"04 81 05 0102030405", false, 0, 0},  // long form for a short length
      {"04 82 0090", false, 0, 0},           // leading zero length byte
      {"04 80 0000", false, 0, 0},           // indefinite
      {"04 ff", false, 0, 0},
      {"04 85 0000000001 00", false, 0, 0},  // five length bytes
      {"1f 1e 00", false, 0, 0},             // high form for a low number
      {"1f 1f 00", true, 31, 3},
      {"1f 80 01 00", false, 0, 0},  // leading zero group
      {"bf 81 48 00", true, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 200, 4},
      {"1f ff ff ff ff 7f 00", false, 0, 0},  // number beyond 2^29 - 1
      {"00 00", false, 0, 0},                 // [UNIVERSAL 0]
      {"20 00", false, 0, 0},
      {"02 02 05", false, 0, 0},  // truncated contents
      {"", false, 0, 0},
      {"02", false, 0, 0},
  };
  for (const auto& c : kCases) {
    const Bytes der = hex(c.der);
    CBS cbs, element;
    CBS_init(&cbs, der.data(), der.size());
    uint32_t tag = 0;
    size_t header_len = 0;
    EXPECT_EQ(cbs_get_any_asn1_element(&cbs, &element, &tag, &header_len), c.ok ? 1 : 0) << c.der;
    if (c.ok) {
      EXPECT_EQ(tag, c.tag) << c.der;
      EXPECT_EQ(header_len, c.header_len) << c.der;
      EXPECT_EQ(CBS_len(&cbs), 0u) << c.der;
    } else {
      // This differs from CBS_get_asn1, which consumes a well-formed element even when its tag is
      // not the requested one.
      EXPECT_EQ(CBS_len(&cbs), der.size()) << c.der;  // unchanged on failure
    }
  }
  // 128 is the smallest length that needs the long form, so 04 81 80 is accepted here while 04 81
  // 05 is refused in the table.
  const Bytes long_form = hex("04 81 80" + content128);
  CBS cbs, contents;
  CBS_init(&cbs, long_form.data(), long_form.size());
  ASSERT_EQ(CBS_get_asn1(&cbs, &contents, CBS_ASN1_OCTETSTRING), 1);
  EXPECT_EQ(CBS_len(&contents), 128u);
}

// value is compared only when ok is true.
struct IntCase {
  const char* der;
  bool ok;
  uint64_t value;
};

TEST(LcCbsTest, Uint64Table) {
  // DER integers are signed, so 128 needs a leading 00 to keep 80 from reading as negative. The
  // same padding makes UINT64_MAX nine bytes long, and nine bytes starting with anything but 00
  // exceed 64 bits.
  const IntCase kCases[] = {
      {"02 09 00 ff ff ff ff ff ff ff ff", true, UINT64_MAX},
      {"02 01 00", true, 0},
      {"02 01 7f", true, 127},
      {"02 02 00 80", true, 128},
      {"02 01 80", false, 0},                          // negative
      {"02 02 00 7f", false, 0},                       // not minimal
      {"02 00", false, 0},                             // empty
      {"02 09 01 00 00 00 00 00 00 00 00", false, 0},  // 2^64
      {"01 01 00", false, 0},                          // wrong tag
  };
  for (const auto& c : kCases) {
    const Bytes der = hex(c.der);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    uint64_t value = 0;
    ASSERT_EQ(CBS_get_asn1_uint64(&cbs, &value), c.ok ? 1 : 0) << c.der;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.der;
    }
  }
}

TEST(LcCbsTest, Int64AndBool) {
  // Contents are two's complement: ff 7f is 65407 - 65536 = -129 and needs both bytes, since 7f
  // alone means 127. ff 80 would be -128, which 80 alone already encodes, so it is refused.
  const struct {
    const char* der;
    bool ok;
    int64_t value;
  } kInts[] = {
      {"02 01 ff", true, -1},
      {"02 02 ff 7f", true, -129},
      {"02 08 80 00 00 00 00 00 00 00", true, INT64_MIN},
      {"02 09 00 ff ff ff ff ff ff ff ff", false, 0},  // nine bytes
      {"02 02 ff 80", false, 0},                       // not minimal
  };
  for (const auto& c : kInts) {
    const Bytes der = hex(c.der);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    int64_t value = 0;
    ASSERT_EQ(CBS_get_asn1_int64(&cbs, &value), c.ok ? 1 : 0) << c.der;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.der;
    }
  }
  // Only the contents 00 and ff are accepted, and the length must be exactly one byte.
  const struct {
    const char* der;
    int result;
    int value;
  } kBools[] = {{"01 01 00", 1, 0}, {"01 01 ff", 1, 1}, {"01 01 01", 0, 0}, {"01 02 ff ff", 0, 0}};
  for (const auto& c : kBools) {
    const Bytes der = hex(c.der);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    // -1 is neither boolean result, so a successful call that forgot to store its output would be
    // caught.
    int value = -1;
    ASSERT_EQ(CBS_get_asn1_bool(&cbs, &value), c.result) << c.der;
    if (c.result) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(LcCbsTest, OptionalElements) {
  const Bytes der = hex("a0 03 02 01 07 02 01 01");
  CBS cbs, contents;
  CBS_init(&cbs, der.data(), der.size());
  int present = -1;
  // The input starts with tag [0]. Asking for [1] must report absence as success and leave the
  // reader in place, which lets the next call read [0] from the same position.
  ASSERT_EQ(CBS_get_optional_asn1(&cbs, &contents, &present,
                                  CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 1),
            1);
  EXPECT_EQ(present, 0);
  EXPECT_EQ(CBS_len(&cbs), der.size());
  ASSERT_EQ(CBS_get_optional_asn1(&cbs, &contents, &present,
                                  CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0),
            1);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(cbs_bytes(contents), hex("02 01 07"));
  // The next bytes are no valid tag at all: absent, success.
  const Bytes junk = hex("1f 80");
  CBS_init(&cbs, junk.data(), junk.size());
  ASSERT_EQ(CBS_get_optional_asn1(&cbs, nullptr, &present, CBS_ASN1_INTEGER), 1);
  EXPECT_EQ(present, 0);
  // Matching tag but broken length: failure.
  const Bytes broken = hex("02 05 00");
  // The tag matches but the length promises five bytes where one follows, so the element counts as
  // damaged and not as absent.
  CBS_init(&cbs, broken.data(), broken.size());
  EXPECT_EQ(CBS_get_optional_asn1(&cbs, nullptr, &present, CBS_ASN1_INTEGER), 0);
}

TEST(LcCbsTest, StowAndCompare) {
  const Bytes data = hex("01 02 03");
  CBS cbs;
  CBS_init(&cbs, data.data(), data.size());
  EXPECT_EQ(CBS_mem_equal(&cbs, data.data(), 3), 1);
  // The length takes part in the comparison: a matching two-byte prefix of three bytes is not
  // equal.
  EXPECT_EQ(CBS_mem_equal(&cbs, data.data(), 2), 0);
  // The pointer passed to CBS_stow already owns a block, and the test frees neither this one nor
  // the first stowed copy. It relies on CBS_stow to release the previous block, so the pointer
  // must be null or come from OPENSSL_malloc.
  uint8_t* copy = static_cast<uint8_t*>(OPENSSL_malloc(5));
  size_t len = 99;
  ASSERT_EQ(CBS_stow(&cbs, &copy, &len), 1);
  ASSERT_EQ(len, 3u);
  EXPECT_EQ(Bytes(copy, copy + 3), data);
  CBS empty;
  CBS_init(&empty, nullptr, 0);
  ASSERT_EQ(CBS_stow(&empty, &copy, &len), 1);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(len, 0u);
  uint8_t out[3];
  // Asking for four of three bytes must consume nothing, or the following three-byte copy would
  // fail.
  EXPECT_EQ(CBS_copy_bytes(&cbs, out, 4), 0);
  EXPECT_EQ(CBS_copy_bytes(&cbs, out, 3), 1);
  EXPECT_EQ(CBS_len(&cbs), 0u);
}

// Ends the builder and takes over the buffer it hands out, which is freed once copied. It uses
// EXPECT because the ASSERT macros work only in functions returning void.
Bytes finish(CBB* cbb) {
  uint8_t* data = nullptr;
  size_t len = 0;
  EXPECT_EQ(CBB_finish(cbb, &data, &len), 1);
  Bytes out(data, data + len);
  OPENSSL_free(data);
  return out;
}

TEST(LcCbbTest, Uint64Encodings) {
  const struct {
    uint64_t value;
    const char* der;
  } kCases[] = {{0, "02 01 00"},
                {127, "02 01 7f"},
                {128, "02 02 00 80"},
                {256, "02 02 01 00"},
                {UINT64_MAX, "02 09 00 ff ff ff ff ff ff ff ff"}};
  // Each value is encoded, compared with the exact bytes and then decoded again, so builder and
  // reader must agree on the sign padding, as in 02 02 00 80 for 128.
  for (const auto& c : kCases) {
    CBB cbb;
    ASSERT_EQ(CBB_init(&cbb, 0), 1);
    ASSERT_EQ(CBB_add_asn1_uint64(&cbb, c.value), 1);
    EXPECT_EQ(finish(&cbb), hex(c.der)) << c.value;
    // And it reads back.
    const Bytes der = hex(c.der);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    uint64_t back = 0;
    ASSERT_EQ(CBS_get_asn1_uint64(&cbs, &back), 1);
    EXPECT_EQ(back, c.value);
  }
  CBB cbb;
  ASSERT_EQ(CBB_init(&cbb, 0), 1);
  // Any nonzero input is written as ff, so 5 gives 01 01 ff. The three elements simply follow each
  // other, and the last one replaces the INTEGER tag by 82.
  ASSERT_EQ(CBB_add_asn1_bool(&cbb, 5), 1);
  ASSERT_EQ(CBB_add_asn1_bool(&cbb, 0), 1);
  ASSERT_EQ(CBB_add_asn1_uint64_with_tag(&cbb, 3, CBS_ASN1_CONTEXT_SPECIFIC | 2), 1);
  EXPECT_EQ(finish(&cbb), hex("01 01 ff 01 01 00 82 01 03"));
}

// A child's length is unknown when it is opened, so the length field gets its final size only when
// finish closes the child. For example, 70000 is 0x011170 and needs three length bytes after 83.
TEST(LcCbbTest, ChildLengthsGrowAsNeeded) {
  const struct {
    size_t len;
    const char* header;
  } kCases[] = {{0, "04 00"},
                {127, "04 7f"},
                {200, "04 81 c8"},
                {256, "04 82 01 00"},
                {70000, "04 83 01 11 70"},
                {(1u << 24), "04 84 01 00 00 00"}};
  for (const auto& c : kCases) {
    Bytes payload(c.len);
    for (size_t i = 0; i < c.len; i++) {
      // Neighbouring bytes differ, so contents shifted by a wrong distance to make room for a
      // longer header would not match.
      payload[i] = static_cast<uint8_t>(i * 3 + 1);
    }
    CBB cbb, child;
    // Starting with a capacity of 1 forces the buffer to grow, as even the smallest element takes
    // two bytes.
    ASSERT_EQ(CBB_init(&cbb, 1), 1);
    ASSERT_EQ(CBB_add_asn1(&cbb, &child, CBS_ASN1_OCTETSTRING), 1);
    ASSERT_EQ(CBB_add_bytes(&child, payload.data(), payload.size()), 1);
    EXPECT_EQ(CBB_len(&child), c.len);
    Bytes expected = hex(c.header);
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(finish(&cbb), expected) << c.len;
  }
}

// The sequence length is 9: five bytes for a0 03 02 01 01 and four for bf 1f 01 aa. Number 31 is
// the first that needs the extra tag byte. Finishing the outermost builder closes the children
// still open.
TEST(LcCbbTest, NestedChildrenAndIdentifiers) {
  CBB cbb, seq, inner, tagged;
  ASSERT_EQ(CBB_init(&cbb, 0), 1);
  ASSERT_EQ(CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE), 1);
  ASSERT_EQ(CBB_add_asn1(&seq, &inner, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED), 1);
  ASSERT_EQ(CBB_add_asn1_uint64(&inner, 1), 1);
  // Opening a sibling completes the first child.
  ASSERT_EQ(CBB_add_asn1(&seq, &tagged, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 31), 1);
  ASSERT_EQ(CBB_add_u8(&tagged, 0xAA), 1);
  // The completed child refuses further writes.
  EXPECT_EQ(CBB_add_u8(&inner, 1), 0);
  EXPECT_EQ(finish(&cbb), hex("30 09 a0 03 02 01 01 bf 1f 01 aa"));

  ASSERT_EQ(CBB_init(&cbb, 0), 1);
  // A child that receives no data still produces a complete element with length 00.
  ASSERT_EQ(CBB_add_asn1(&cbb, &tagged, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 200), 1);
  EXPECT_EQ(finish(&cbb), hex("bf 81 48 00"));
}

TEST(LcCbbTest, FixedBufferOverflowFailsForGood) {
  ERR_clear_error();
  uint8_t buf[4];
  CBB cbb;
  ASSERT_EQ(CBB_init_fixed(&cbb, buf, sizeof(buf)), 1);
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  // Exactly four bytes fit; the next write overflows and puts the builder into a lasting error
  // state, in which even a zero-length write fails.
  ASSERT_EQ(CBB_add_bytes(&cbb, data, 4), 1);
  EXPECT_EQ(CBB_add_u8(&cbb, 5), 0);
  EXPECT_EQ(ERR_peek_last_error(), err_pack(kErrLibCrypto, kErrReasonOverflow));
  EXPECT_EQ(CBB_add_bytes(&cbb, data, 0), 0);  // failed for good
  uint8_t* out = nullptr;
  size_t len = 0;
  EXPECT_EQ(CBB_finish(&cbb, &out, &len), 0);
  CBB_cleanup(&cbb);

  // A fixed builder may finish without outputs.
  ASSERT_EQ(CBB_init_fixed(&cbb, buf, sizeof(buf)), 1);
  ASSERT_EQ(CBB_add_u16(&cbb, 0x0102), 1);
  EXPECT_EQ(CBB_len(&cbb), 2u);
  // The caller owns buf, so no data pointer has to be handed back and the length is enough. The
  // bytes also show that u16 values are written high byte first.
  EXPECT_EQ(CBB_finish(&cbb, nullptr, &len), 1);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);
  ERR_clear_error();
}

TEST(LcCbbTest, FinishingAChildIsWrongState) {
  ERR_clear_error();
  CBB cbb, child;
  ASSERT_EQ(CBB_init(&cbb, 0), 1);
  ASSERT_EQ(CBB_add_asn1(&cbb, &child, CBS_ASN1_SEQUENCE), 1);
  uint8_t* out = nullptr;
  size_t len = 0;
  // Only the outermost builder can be finished, since a child writes into its parent's buffer.
  EXPECT_EQ(CBB_finish(&child, &out, &len), 0);
  EXPECT_EQ(ERR_peek_last_error(), err_pack(kErrLibCrypto, kErrReasonShouldNotHaveBeenCalled));
  // A growable builder without outputs keeps its buffer.
  EXPECT_EQ(CBB_finish(&cbb, nullptr, nullptr), 0);
  CBB_cleanup(&cbb);
  ERR_clear_error();

  CBB zero;
  // Zeroing alone is enough to make cleanup valid on a builder that was never initialised.
  CBB_zero(&zero);
  CBB_cleanup(&zero);
}

TEST(LcCbbDeathTest, MisuseStopsTheProcess) {
  CBB cbb, child;
  ASSERT_EQ(CBB_init(&cbb, 0), 1);
  ASSERT_EQ(CBB_add_asn1(&cbb, &child, CBS_ASN1_SEQUENCE), 1);
  // EXPECT_DEATH runs the statement in a separate process, so the builder here is untouched and
  // still needs its cleanup. The length of a parent may not be asked while a child is open.
  EXPECT_DEATH(CBB_len(&cbb), "child == nullptr");
  EXPECT_DEATH(CBB_cleanup(&child), "is_child");
  CBB_cleanup(&cbb);
}

}  // namespace
}  // namespace tazu_lc
