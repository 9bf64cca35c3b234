// CBS: a read-only view that shrinks from the front, with DER readers.
// CBB: a growable or fixed byte builder with one open DER child at a time, whose length
// is written in minimal form when the child is completed.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

// Tag values: the top three bits of the identifier octet in bits 29-31, the tag number in
// bits 0-28.
inline constexpr uint32_t CBS_ASN1_TAG_SHIFT = 24;
// Tag bits keep their position in the identifier octet and move up by 24, so 0x20 becomes
// 0x20000000 (bit 29).
inline constexpr uint32_t CBS_ASN1_CONSTRUCTED = 0x20u << CBS_ASN1_TAG_SHIFT;
inline constexpr uint32_t CBS_ASN1_UNIVERSAL = 0x00u << CBS_ASN1_TAG_SHIFT;
inline constexpr uint32_t CBS_ASN1_APPLICATION = 0x40u << CBS_ASN1_TAG_SHIFT;
inline constexpr uint32_t CBS_ASN1_CONTEXT_SPECIFIC = 0x80u << CBS_ASN1_TAG_SHIFT;
inline constexpr uint32_t CBS_ASN1_PRIVATE = 0xC0u << CBS_ASN1_TAG_SHIFT;
// Equal to the private class, which sets both class bits. Test for a class by masking and
// comparing: a bare AND with the private value is also non-zero for application and
// context-specific tags.
inline constexpr uint32_t CBS_ASN1_CLASS_MASK = 0xC0u << CBS_ASN1_TAG_SHIFT;
// 1 shifted by 5 + 24 = 29, minus 1, gives 0x1fffffff: the five number bits of a one-octet tag
// plus the 24 freed by the shift, leaving room for high tag numbers.
inline constexpr uint32_t CBS_ASN1_TAG_NUMBER_MASK = (1u << (5 + CBS_ASN1_TAG_SHIFT)) - 1;

inline constexpr uint32_t CBS_ASN1_BOOLEAN = 0x1;
inline constexpr uint32_t CBS_ASN1_INTEGER = 0x2;
inline constexpr uint32_t CBS_ASN1_BITSTRING = 0x3;
inline constexpr uint32_t CBS_ASN1_OCTETSTRING = 0x4;
inline constexpr uint32_t CBS_ASN1_NULL = 0x5;
inline constexpr uint32_t CBS_ASN1_OBJECT = 0x6;
inline constexpr uint32_t CBS_ASN1_ENUMERATED = 0xa;
// 0x20000010 here corresponds to identifier octet 0x30 on the wire; the constructed bit is part of
// the value, so a bare 0x10 does not compare equal.
inline constexpr uint32_t CBS_ASN1_SEQUENCE = 0x10 | CBS_ASN1_CONSTRUCTED;
inline constexpr uint32_t CBS_ASN1_SET = 0x11 | CBS_ASN1_CONSTRUCTED;

// Holds a pointer and a length but no ownership: copying the record copies only the view, and the
// bytes must outlive it.
struct CBS {
  const uint8_t* data;
  size_t len;
};

struct cbb_buffer_st {
  uint8_t* buf;
  size_t len;  // bytes written
  size_t cap;
  unsigned can_resize : 1;  // growable: the buffer comes from the library allocator
  unsigned error : 1;       // a failure happened; every later call fails
};

// Locates its place by offset, not by address, because a growable buffer can move while the child
// is being filled.
struct cbb_child_st {
  cbb_buffer_st* base;  // null once the child is completed
  size_t offset;        // where the child's length bytes start in base
  // DER length fields vary in size: 127 content bytes need the single byte 7f, 200 need 81 c8. The
  // final size is therefore known only when the contents are complete.
  uint8_t pending_len_len;
  unsigned pending_is_asn1 : 1;
};

struct CBB {
  CBB* child;
  // Tells which member of the union is live; check it before touching u, since the two records
  // overlap in memory.
  char is_child;
  union {
    cbb_buffer_st base;
    cbb_child_st child;
  } u;
};

// Reader.
void CBS_init(CBS* cbs, const uint8_t* data, size_t len) TAZULC_EXPORT(CBS_init);
const uint8_t* CBS_data(const CBS* cbs) TAZULC_EXPORT(CBS_data);
size_t CBS_len(const CBS* cbs) TAZULC_EXPORT(CBS_len);
int CBS_skip(CBS* cbs, size_t len) TAZULC_EXPORT(CBS_skip);
int CBS_get_u8(CBS* cbs, uint8_t* out) TAZULC_EXPORT(CBS_get_u8);
int CBS_get_u16(CBS* cbs, uint16_t* out) TAZULC_EXPORT(CBS_get_u16);
int CBS_get_u32(CBS* cbs, uint32_t* out) TAZULC_EXPORT(CBS_get_u32);
int CBS_get_bytes(CBS* cbs, CBS* out, size_t len) TAZULC_EXPORT(CBS_get_bytes);
int CBS_copy_bytes(CBS* cbs, uint8_t* out, size_t len) TAZULC_EXPORT(CBS_copy_bytes);
int CBS_mem_equal(const CBS* cbs, const uint8_t* data, size_t len) TAZULC_EXPORT(CBS_mem_equal);
int CBS_stow(const CBS* cbs, uint8_t** out_ptr, size_t* out_len) TAZULC_EXPORT(CBS_stow);

int cbs_get_any_asn1_element(CBS* cbs, CBS* out, uint32_t* out_tag, size_t* out_header_len)
    TAZULC_EXPORT(cbs_get_any_asn1_element);
// Takes the shifted form, not the wire octet: a sequence is CBS_ASN1_SEQUENCE, not 0x30.
int CBS_get_asn1(CBS* cbs, CBS* out, uint32_t tag_value) TAZULC_EXPORT(CBS_get_asn1);
int CBS_get_asn1_element(CBS* cbs, CBS* out, uint32_t tag_value)
    TAZULC_EXPORT(CBS_get_asn1_element);
int CBS_peek_asn1_tag(const CBS* cbs, uint32_t tag_value) TAZULC_EXPORT(CBS_peek_asn1_tag);
int CBS_get_optional_asn1(CBS* cbs, CBS* out, int* out_present, uint32_t tag)
    TAZULC_EXPORT(CBS_get_optional_asn1);
int CBS_get_asn1_uint64(CBS* cbs, uint64_t* out) TAZULC_EXPORT(CBS_get_asn1_uint64);
int CBS_get_asn1_int64(CBS* cbs, int64_t* out) TAZULC_EXPORT(CBS_get_asn1_int64);
int CBS_get_asn1_bool(CBS* cbs, int* out) TAZULC_EXPORT(CBS_get_asn1_bool);
// DER integers are two's complement in minimal form: 80 is -128, 00 80 is 128, and 00 7f is
// invalid because its leading zero is redundant.
int CBS_is_valid_asn1_integer(const CBS* cbs, int* out_is_negative)
    TAZULC_EXPORT(CBS_is_valid_asn1_integer);
int CBS_is_unsigned_asn1_integer(const CBS* cbs) TAZULC_EXPORT(CBS_is_unsigned_asn1_integer);

// Builder.
void CBB_zero(CBB* cbb) TAZULC_EXPORT(CBB_zero);
int CBB_init(CBB* cbb, size_t initial_capacity) TAZULC_EXPORT(CBB_init);
int CBB_init_fixed(CBB* cbb, uint8_t* buf, size_t len) TAZULC_EXPORT(CBB_init_fixed);
void CBB_cleanup(CBB* cbb) TAZULC_EXPORT(CBB_cleanup);
int CBB_finish(CBB* cbb, uint8_t** out_data, size_t* out_len) TAZULC_EXPORT(CBB_finish);
int CBB_flush(CBB* cbb) TAZULC_EXPORT(CBB_flush);
const uint8_t* CBB_data(const CBB* cbb) TAZULC_EXPORT(CBB_data);
size_t CBB_len(const CBB* cbb) TAZULC_EXPORT(CBB_len);
int CBB_add_space(CBB* cbb, uint8_t** out_data, size_t len) TAZULC_EXPORT(CBB_add_space);
int CBB_add_bytes(CBB* cbb, const uint8_t* data, size_t len) TAZULC_EXPORT(CBB_add_bytes);
int CBB_add_u8(CBB* cbb, uint8_t value) TAZULC_EXPORT(CBB_add_u8);
int CBB_add_u16(CBB* cbb, uint16_t value) TAZULC_EXPORT(CBB_add_u16);
int CBB_add_u32(CBB* cbb, uint32_t value) TAZULC_EXPORT(CBB_add_u32);
int CBB_add_asn1(CBB* cbb, CBB* out_contents, uint32_t tag) TAZULC_EXPORT(CBB_add_asn1);
// A value whose top bit is set needs a leading zero byte to stay positive, so 128 is encoded as 02
// 02 00 80.
int CBB_add_asn1_uint64(CBB* cbb, uint64_t value) TAZULC_EXPORT(CBB_add_asn1_uint64);
int CBB_add_asn1_uint64_with_tag(CBB* cbb, uint64_t value, uint32_t tag)
    TAZULC_EXPORT(CBB_add_asn1_uint64_with_tag);
int CBB_add_asn1_bool(CBB* cbb, int value) TAZULC_EXPORT(CBB_add_asn1_bool);
int CBB_add_asn1_octet_string(CBB* cbb, const uint8_t* data, size_t data_len)
    TAZULC_EXPORT(CBB_add_asn1_octet_string);

}  // namespace tazu_lc
