// DER reader. Only definite, minimal lengths and minimal tag numbers are accepted.

#include <cstring>

#include "crypto/internal.h"
#include "tazu_lc/bytestring.h"

namespace tazu_lc {

namespace {

// The length is checked before anything moves, so a failed read leaves cbs unchanged. The result
// points into the caller's buffer, which must outlive it.
int cbs_get(CBS* cbs, const uint8_t** p, size_t n) {
  if (cbs->len < n) {
    return 0;
  }
  *p = cbs->data;
  cbs->data += n;
  cbs->len -= n;
  return 1;
}

// Reads big-endian. len must not exceed 8, or the first bytes would be shifted out of result.
int cbs_get_u(CBS* cbs, uint64_t* out, size_t len) {
  const uint8_t* data;
  if (!cbs_get(cbs, &data, len)) {
    return 0;
  }
  uint64_t result = 0;
  for (size_t i = 0; i < len; i++) {
    result = (result << 8) | data[i];
  }
  *out = result;
  return 1;
}

// Collects seven bits per byte while the top bit is set: 81 49 gives 1, then (1 << 7) | 0x49 =
// 201.
int parse_base128_integer(CBS* cbs, uint64_t* out) {
  uint64_t v = 0;
  uint8_t b;
  do {
    if (!CBS_get_u8(cbs, &b)) {
      return 0;
    }
    if ((v >> (64 - 7)) != 0) {
      return 0;  // would overflow
    }
    if (v == 0 && b == 0x80) {
      return 0;  // leading zero group: not minimal
    }
    v = (v << 7) | (b & 0x7f);
  } while (b & 0x80);
  *out = v;
  return 1;
}

int parse_asn1_tag(CBS* cbs, uint32_t* out) {
  uint8_t tag_byte;
  if (!CBS_get_u8(cbs, &tag_byte)) {
    return 0;
  }
  // The class and constructed bits move above the tag number, leaving the low bits free for
  // numbers over 30. This is the layout that CBB_add_asn1 takes apart.
  const uint32_t tag = static_cast<uint32_t>(tag_byte & 0xe0) << CBS_ASN1_TAG_SHIFT;
  uint32_t tag_number = tag_byte & 0x1f;
  if (tag_number == 0x1f) {
    uint64_t v;
    if (!parse_base128_integer(cbs, &v) ||
        // Numbers below 31 must use the one-byte form.
        v < 0x1f ||
        // The number must fit the tag representation.
        v > CBS_ASN1_TAG_NUMBER_MASK) {
      return 0;
    }
    tag_number = static_cast<uint32_t>(v);
  }
  const uint32_t result = tag | tag_number;
  // [UNIVERSAL 0] is reserved.
  if ((result & ~CBS_ASN1_CONSTRUCTED) == 0) {
    return 0;
  }
  *out = result;
  return 1;
}

int cbs_get_asn1(CBS* cbs, CBS* out, uint32_t tag_value, bool skip_header) {
  size_t header_len;
  uint32_t tag;
  CBS throwaway;
  if (out == nullptr) {
    out = &throwaway;
  }
  // On a tag mismatch cbs has already moved past the element, so a caller that wants to try
  // another tag has to peek first.
  if (!cbs_get_any_asn1_element(cbs, out, &tag, &header_len) || tag != tag_value) {
    return 0;
  }
  // The skip cannot fail, as out spans the whole element including its header.
  if (skip_header && !CBS_skip(out, header_len)) {
    TAZULC_ASSERT(0);
  }
  return 1;
}

}  // namespace

void CBS_init(CBS* cbs, const uint8_t* data, size_t len) {
  cbs->data = data;
  cbs->len = len;
}

const uint8_t* CBS_data(const CBS* cbs) { return cbs->data; }

size_t CBS_len(const CBS* cbs) { return cbs->len; }

int CBS_skip(CBS* cbs, size_t len) {
  const uint8_t* dummy;
  return cbs_get(cbs, &dummy, len);
}

int CBS_get_u8(CBS* cbs, uint8_t* out) {
  const uint8_t* v;
  if (!cbs_get(cbs, &v, 1)) {
    return 0;
  }
  *out = *v;
  return 1;
}

int CBS_get_u16(CBS* cbs, uint16_t* out) {
  uint64_t v;
  if (!cbs_get_u(cbs, &v, 2)) {
    return 0;
  }
  *out = static_cast<uint16_t>(v);
  return 1;
}

int CBS_get_u32(CBS* cbs, uint32_t* out) {
  uint64_t v;
  if (!cbs_get_u(cbs, &v, 4)) {
    return 0;
  }
  *out = static_cast<uint32_t>(v);
  return 1;
}

int CBS_get_bytes(CBS* cbs, CBS* out, size_t len) {
  const uint8_t* v;
  if (!cbs_get(cbs, &v, len)) {
    return 0;
  }
  CBS_init(out, v, len);
  return 1;
}

int CBS_copy_bytes(CBS* cbs, uint8_t* out, size_t len) {
  const uint8_t* v;
  if (!cbs_get(cbs, &v, len)) {
    return 0;
  }
  OPENSSL_memcpy(out, v, len);
  return 1;
}

int CBS_mem_equal(const CBS* cbs, const uint8_t* data, size_t len) {
  if (len != cbs->len) {
    return 0;
  }
  // CRYPTO_memcmp takes the same time wherever the bytes differ; only a length mismatch returns
  // early.
  return CRYPTO_memcmp(cbs->data, data, len) == 0;
}

// Replaces *out_ptr with a copy that the caller owns. The old pointer is freed first, so it must
// be null or a live allocation. Empty input succeeds with a null pointer, so null alone does not
// mean failure.
int CBS_stow(const CBS* cbs, uint8_t** out_ptr, size_t* out_len) {
  OPENSSL_free(*out_ptr);
  *out_ptr = nullptr;
  *out_len = 0;
  if (cbs->len == 0) {
    return 1;
  }
  *out_ptr = static_cast<uint8_t*>(OPENSSL_memdup(cbs->data, cbs->len));
  if (*out_ptr == nullptr) {
    return 0;
  }
  *out_len = cbs->len;
  return 1;
}

// Parses the header on a copy, so cbs advances only if the complete element is there. out receives
// header and contents together. For 04 82 01 00, header_len goes from 2 to 4, and with 256 content
// bytes len is 260.
int cbs_get_any_asn1_element(CBS* cbs, CBS* out, uint32_t* out_tag, size_t* out_header_len) {
  CBS header = *cbs;
  CBS throwaway;
  if (out == nullptr) {
    out = &throwaway;
  }

  uint32_t tag;
  uint8_t length_byte;
  if (!parse_asn1_tag(&header, &tag) || !CBS_get_u8(&header, &length_byte)) {
    return 0;
  }
  size_t header_len = CBS_len(cbs) - CBS_len(&header);
  size_t len;
  if ((length_byte & 0x80) == 0) {
    len = static_cast<size_t>(length_byte) + header_len;  // short form
  } else {
    const size_t num_bytes = length_byte & 0x7f;
    uint64_t len64;
    // Indefinite lengths (0x80) are not DER; more than four length bytes are refused.
    if (num_bytes == 0 || num_bytes > 4 || !cbs_get_u(&header, &len64, num_bytes)) {
      return 0;
    }
    // A length below 128 must use the short form, and no length byte may be a leading
    // zero.
    if (len64 < 128 || (len64 >> ((num_bytes - 1) * 8)) == 0) {
      return 0;
    }
    header_len += num_bytes;
    // Where size_t has 32 bits, a four-byte length plus the header could wrap and slip under the
    // bound below.
    if (__builtin_add_overflow(static_cast<size_t>(len64), header_len, &len)) {
      return 0;
    }
  }
  if (len > CBS_len(cbs)) {
    return 0;
  }
  if (out_tag != nullptr) {
    *out_tag = tag;
  }
  if (out_header_len != nullptr) {
    *out_header_len = header_len;
  }
  return CBS_get_bytes(cbs, out, len);
}

int CBS_get_asn1(CBS* cbs, CBS* out, uint32_t tag_value) {
  return cbs_get_asn1(cbs, out, tag_value, /*skip_header=*/true);
}

int CBS_get_asn1_element(CBS* cbs, CBS* out, uint32_t tag_value) {
  return cbs_get_asn1(cbs, out, tag_value, /*skip_header=*/false);
}

int CBS_peek_asn1_tag(const CBS* cbs, uint32_t tag_value) {
  CBS copy = *cbs;
  uint32_t actual_tag;
  return parse_asn1_tag(&copy, &actual_tag) && tag_value == actual_tag;
}

// An absent element counts as success and leaves out untouched. Once the tag matches, a malformed
// element is an error and not treated as absent.
int CBS_get_optional_asn1(CBS* cbs, CBS* out, int* out_present, uint32_t tag) {
  int present = 0;
  if (CBS_len(cbs) != 0 && CBS_peek_asn1_tag(cbs, tag)) {
    if (!CBS_get_asn1(cbs, out, tag)) {
      return 0;
    }
    present = 1;
  }
  if (out_present != nullptr) {
    *out_present = present;
  }
  return 1;
}

// Checks contents without a header. The sign is stored before the minimality test, so it can be
// set even when the result is 0.
int CBS_is_valid_asn1_integer(const CBS* cbs, int* out_is_negative) {
  CBS copy = *cbs;
  uint8_t first_byte, second_byte;
  if (!CBS_get_u8(&copy, &first_byte)) {
    return 0;  // INTEGER may not be empty
  }
  if (out_is_negative != nullptr) {
    *out_is_negative = (first_byte & 0x80) != 0;
  }
  if (!CBS_get_u8(&copy, &second_byte)) {
    return 1;  // one byte is always minimal
  }
  // The first byte is redundant if it merely repeats the sign bit of the second: 00 7f and ff 80
  // are refused, while 00 80 (128) and ff 7f (-129) need both bytes.
  if ((first_byte == 0x00 && (second_byte & 0x80) == 0) ||
      (first_byte == 0xff && (second_byte & 0x80) != 0)) {
    return 0;  // not minimal
  }
  return 1;
}

int CBS_is_unsigned_asn1_integer(const CBS* cbs) {
  int is_negative;
  return CBS_is_valid_asn1_integer(cbs, &is_negative) && !is_negative;
}

int CBS_get_asn1_uint64(CBS* cbs, uint64_t* out) {
  CBS bytes;
  if (!CBS_get_asn1(cbs, &bytes, CBS_ASN1_INTEGER) || !CBS_is_unsigned_asn1_integer(&bytes)) {
    return 0;
  }
  *out = 0;
  const uint8_t* data = CBS_data(&bytes);
  const size_t len = CBS_len(&bytes);
  for (size_t i = 0; i < len; i++) {
    // Tested before each shift, so nine bytes pass when the first is the zero that keeps the
    // number positive. On failure *out holds a partial value.
    if ((*out >> 56) != 0) {
      return 0;  // too large
    }
    *out <<= 8;
    *out |= data[i];
  }
  return 1;
}

int CBS_get_asn1_int64(CBS* cbs, int64_t* out) {
  int is_negative;
  CBS bytes;
  if (!CBS_get_asn1(cbs, &bytes, CBS_ASN1_INTEGER) ||
      !CBS_is_valid_asn1_integer(&bytes, &is_negative)) {
    return 0;
  }
  const uint8_t* data = CBS_data(&bytes);
  const size_t len = CBS_len(&bytes);
  if (len > sizeof(int64_t)) {
    return 0;
  }
  // Starting from all ones extends the sign of a short negative number: the single byte fe gives
  // -2.
  uint64_t v = is_negative ? ~uint64_t{0} : 0;
  for (size_t i = 0; i < len; i++) {
    v = (v << 8) | data[i];
  }
  *out = static_cast<int64_t>(v);
  return 1;
}

int CBS_get_asn1_bool(CBS* cbs, int* out) {
  CBS bytes;
  uint8_t value;
  if (!CBS_get_asn1(cbs, &bytes, CBS_ASN1_BOOLEAN) || CBS_len(&bytes) != 1) {
    return 0;
  }
  value = CBS_data(&bytes)[0];
  // DER allows just these two encodings, although BER takes any nonzero byte as true.
  if (value != 0 && value != 0xff) {
    return 0;
  }
  *out = value != 0;
  return 1;
}

}  // namespace tazu_lc
