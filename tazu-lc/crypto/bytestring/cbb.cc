// Byte builder. A DER child reserves one length byte and its contents move up only when
// the final length needs more, so short elements are written without any move.

#include <cstring>

#include "crypto/internal.h"
#include "tazu_lc/bytestring.h"

namespace tazu_lc {

namespace {

// A growable builder takes ownership of buf, which later goes to OPENSSL_realloc and OPENSSL_free;
// a fixed one only borrows it.
void cbb_init(CBB* cbb, uint8_t* buf, size_t cap, bool can_resize) {
  cbb->is_child = 0;
  cbb->child = nullptr;
  cbb->u.base.buf = buf;
  cbb->u.base.len = 0;
  cbb->u.base.cap = cap;
  cbb->u.base.can_resize = can_resize ? 1 : 0;
  cbb->u.base.error = 0;
}

// However deep the nesting, a child points straight at the top-level buffer state, because
// cbb_add_child passes on the base it gets here. The result is null for a child that its parent
// has already flushed.
cbb_buffer_st* cbb_get_base(CBB* cbb) { return cbb->is_child ? cbb->u.child.base : &cbb->u.base; }

void cbb_on_error(CBB* cbb) {
  // The base is marked so that every builder sharing it fails from now on; the open
  // child is dropped.
  cbb_buffer_st* base = cbb_get_base(cbb);
  if (base != nullptr) {
    base->error = 1;
  }
  cbb->child = nullptr;
}

// Makes room for len more bytes without counting them in base->len; cbb_buffer_add does that.
// Growing may move the buffer, so earlier pointers into it die here, which is why children store
// offsets.
int cbb_buffer_reserve(cbb_buffer_st* base, uint8_t** out, size_t len) {
  if (base == nullptr) {
    return 0;
  }
  size_t newlen;
  // Without this test a huge len could wrap newlen to a small value and seem to fit.
  if (__builtin_add_overflow(base->len, len, &newlen)) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonOverflow);
    base->error = 1;
    return 0;
  }
  if (newlen > base->cap) {
    if (!base->can_resize) {
      OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonOverflow);
      base->error = 1;
      return 0;
    }
    // Doubling keeps reallocations rare; newlen takes over when doubling wraps or falls short.
    // With cap 16 and len 10, adding 10 bytes gives a capacity of 32, while adding 40 gives 50.
    size_t newcap = base->cap * 2;
    if (newcap < base->cap || newcap < newlen) {
      newcap = newlen;
    }
    auto* newbuf = static_cast<uint8_t*>(OPENSSL_realloc(base->buf, newcap));
    if (newbuf == nullptr) {
      base->error = 1;
      return 0;
    }
    base->buf = newbuf;
    base->cap = newcap;
  }
  if (out != nullptr) {
    *out = base->buf + base->len;
  }
  return 1;
}

int cbb_buffer_add(cbb_buffer_st* base, uint8_t** out, size_t len) {
  if (!cbb_buffer_reserve(base, out, len)) {
    return 0;
  }
  base->len += len;
  return 1;
}

// Opens an element by appending len_len zero bytes as a placeholder for its length. The parent
// must be flushed beforehand, since it tracks one open child at a time. It keeps a pointer to
// out_child, which must therefore stay alive and in place until the parent's next flush.
int cbb_add_child(CBB* cbb, CBB* out_child, uint8_t len_len, bool is_asn1) {
  TAZULC_ASSERT(cbb->child == nullptr);
  TAZULC_ASSERT(!is_asn1 || len_len == 1);
  cbb_buffer_st* base = cbb_get_base(cbb);
  const size_t offset = base->len;
  uint8_t* prefix_bytes;
  if (!cbb_buffer_add(base, &prefix_bytes, len_len)) {
    return 0;
  }
  std::memset(prefix_bytes, 0, len_len);
  CBB_zero(out_child);
  out_child->is_child = 1;
  out_child->u.child.base = base;
  out_child->u.child.offset = offset;
  out_child->u.child.pending_len_len = len_len;
  out_child->u.child.pending_is_asn1 = is_asn1 ? 1 : 0;
  cbb->child = out_child;
  return 1;
}

// Writes seven bits per byte, highest group first. For 201 the groups are 1 and 0x49, so the
// output is 81 49.
int add_base128_integer(CBB* cbb, uint64_t v) {
  unsigned len_len = 0;
  uint64_t copy = v;
  while (copy > 0) {
    len_len++;
    copy >>= 7;
  }
  if (len_len == 0) {
    len_len = 1;  // zero is encoded with one byte
  }
  // i is unsigned: decrementing it past 0 wraps to a huge value, which ends the loop.
  for (unsigned i = len_len - 1; i < len_len; i--) {
    uint8_t byte = (v >> (7 * i)) & 0x7f;
    if (i != 0) {
      byte |= 0x80;  // every byte but the last
    }
    if (!CBB_add_u8(cbb, byte)) {
      return 0;
    }
  }
  return 1;
}

// Stores v big-endian by filling from the last byte back: 0x1234 in two bytes puts 0x34 in buf[1],
// then 0x12 in buf[0]. Higher bits are dropped, so callers pass a type of exactly len_len bytes.
int cbb_add_u(CBB* cbb, uint64_t v, size_t len_len) {
  uint8_t* buf;
  if (!CBB_add_space(cbb, &buf, len_len)) {
    return 0;
  }
  for (size_t i = len_len - 1; i < len_len; i--) {
    buf[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  return 1;
}

}  // namespace

// The zeroed state is a top-level builder with no capacity and can_resize off, so CBB_cleanup
// frees nothing for it.
void CBB_zero(CBB* cbb) { std::memset(cbb, 0, sizeof(CBB)); }

int CBB_init(CBB* cbb, size_t initial_capacity) {
  CBB_zero(cbb);
  uint8_t* buf = nullptr;
  if (initial_capacity > 0) {
    buf = static_cast<uint8_t*>(OPENSSL_malloc(initial_capacity));
    if (buf == nullptr) {
      return 0;
    }
  }
  cbb_init(cbb, buf, initial_capacity, /*can_resize=*/true);
  return 1;
}

int CBB_init_fixed(CBB* cbb, uint8_t* buf, size_t len) {
  CBB_zero(cbb);
  cbb_init(cbb, buf, len, /*can_resize=*/false);
  return 1;
}

void CBB_cleanup(CBB* cbb) {
  // Only top-level builders own a buffer; cleaning up a child is a caller bug.
  TAZULC_ASSERT(!cbb->is_child);
  if (cbb->is_child) {
    return;
  }
  if (cbb->u.base.can_resize) {
    OPENSSL_free(cbb->u.base.buf);
  }
}

// Hands a growable buffer to the caller, who then frees it. If this fails on a top-level builder,
// the builder still holds the buffer and needs CBB_cleanup. A fixed builder accepts null outputs.
int CBB_finish(CBB* cbb, uint8_t** out_data, size_t* out_len) {
  if (cbb->is_child) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonShouldNotHaveBeenCalled);
    return 0;
  }
  if (!CBB_flush(cbb)) {
    return 0;
  }
  if (cbb->u.base.can_resize && (out_data == nullptr || out_len == nullptr)) {
    // A growable buffer has to go somewhere, or it would leak.
    return 0;
  }
  if (out_data != nullptr) {
    *out_data = cbb->u.base.buf;
  }
  if (out_len != nullptr) {
    *out_len = cbb->u.base.len;
  }
  // Cleared first, or the cleanup would free the memory just handed out.
  cbb->u.base.buf = nullptr;
  CBB_cleanup(cbb);
  return 1;
}

// Closes the open child, innermost descendants first, and writes its final length into the
// placeholder. The append functions call this first, so writing to a parent ends its child.
int CBB_flush(CBB* cbb) {
  cbb_buffer_st* base = cbb_get_base(cbb);
  if (base == nullptr || base->error) {
    return 0;
  }
  if (cbb->child == nullptr) {
    return 1;
  }

  TAZULC_ASSERT(cbb->child->is_child);
  cbb_child_st* child = &cbb->child->u.child;
  TAZULC_ASSERT(child->base == base);
  size_t child_start = child->offset + child->pending_len_len;
  size_t len;

  // Descendants must be closed before len is computed, because a length field that widens inside
  // them also enlarges these contents.
  if (!CBB_flush(cbb->child) || child_start < child->offset || base->len < child_start) {
    goto err;
  }
  len = base->len - child_start;

  if (child->pending_is_asn1) {
    // The child reserved one byte; a longer length moves the contents up.
    uint8_t len_len;
    uint8_t initial_length_byte;
    TAZULC_ASSERT(child->pending_len_len == 1);
    if (len > 0xfffffffe) {
      OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonOverflow);
      goto err;
    } else if (len > 0xffffff) {
      len_len = 5;
      initial_length_byte = 0x80 | 4;
    } else if (len > 0xffff) {
      len_len = 4;
      initial_length_byte = 0x80 | 3;
    } else if (len > 0xff) {
      len_len = 3;
      initial_length_byte = 0x80 | 2;
    } else if (len > 0x7f) {
      len_len = 2;
      initial_length_byte = 0x80 | 1;
    } else {
      // The reserved byte holds the length itself; len is cleared so that the leftover check at
      // the end passes.
      len_len = 1;
      initial_length_byte = static_cast<uint8_t>(len);
      len = 0;
    }
    // For 300 bytes of contents len_len is 3, so they move up by two and the length field becomes
    // 82 01 2c.
    if (len_len != 1) {
      const size_t extra_bytes = len_len - 1;
      if (!cbb_buffer_add(base, nullptr, extra_bytes)) {
        goto err;
      }
      // base->buf is read only after the append, which may have moved it. The two ranges can
      // overlap, so memmove is required.
      std::memmove(base->buf + child_start + extra_bytes, base->buf + child_start,
                   base->len - extra_bytes - child_start);
    }
    // Stepping offset past the first length byte leaves just the following ones to the loop below,
    // which is none in the short form.
    base->buf[child->offset++] = initial_length_byte;
    child->pending_len_len = len_len - 1;
  }

  for (size_t i = child->pending_len_len - 1; i < child->pending_len_len; i--) {
    base->buf[child->offset + i] = static_cast<uint8_t>(len);
    len >>= 8;
  }
  // Anything left over means that the contents are too long for the width of the prefix.
  if (len != 0) {
    goto err;
  }

  // With a null base, later writes through the closed child fail instead of adding bytes that its
  // length does not cover.
  child->base = nullptr;
  cbb->child = nullptr;
  return 1;

err:
  cbb_on_error(cbb);
  return 0;
}

// The pointer holds only until the next write, which may reallocate the buffer.
const uint8_t* CBB_data(const CBB* cbb) {
  TAZULC_ASSERT(cbb->child == nullptr);
  if (cbb->is_child) {
    return cbb->u.child.base->buf + cbb->u.child.offset + cbb->u.child.pending_len_len;
  }
  return cbb->u.base.buf;
}

size_t CBB_len(const CBB* cbb) {
  TAZULC_ASSERT(cbb->child == nullptr);
  if (cbb->is_child) {
    TAZULC_ASSERT(cbb->u.child.offset + cbb->u.child.pending_len_len <= cbb->u.child.base->len);
    return cbb->u.child.base->len - cbb->u.child.offset - cbb->u.child.pending_len_len;
  }
  return cbb->u.base.len;
}

// The space counts as written at once, so the caller must fill all len bytes.
int CBB_add_space(CBB* cbb, uint8_t** out_data, size_t len) {
  if (!CBB_flush(cbb)) {
    return 0;
  }
  return cbb_buffer_add(cbb_get_base(cbb), out_data, len);
}

int CBB_add_bytes(CBB* cbb, const uint8_t* data, size_t len) {
  uint8_t* dest;
  if (!CBB_add_space(cbb, &dest, len)) {
    return 0;
  }
  OPENSSL_memcpy(dest, data, len);
  return 1;
}

int CBB_add_u8(CBB* cbb, uint8_t value) { return cbb_add_u(cbb, value, 1); }

int CBB_add_u16(CBB* cbb, uint16_t value) { return cbb_add_u(cbb, value, 2); }

int CBB_add_u32(CBB* cbb, uint32_t value) { return cbb_add_u(cbb, value, 4); }

int CBB_add_asn1(CBB* cbb, CBB* out_contents, uint32_t tag) {
  if (!CBB_flush(cbb)) {
    return 0;
  }
  // Identifier octets: the class and constructed bits of the tag, then the number in
  // the one-byte form up to 30 and in the base-128 form beyond.
  const uint8_t tag_bits = (tag >> CBS_ASN1_TAG_SHIFT) & 0xe0;
  const uint32_t tag_number = tag & CBS_ASN1_TAG_NUMBER_MASK;
  // 0x1f in the low five bits marks the long form, so number 31 cannot use the short one: a
  // primitive context-specific 31 becomes 9f 1f.
  if (tag_number >= 0x1f) {
    if (!CBB_add_u8(cbb, tag_bits | 0x1f) || !add_base128_integer(cbb, tag_number)) {
      return 0;
    }
  } else if (!CBB_add_u8(cbb, tag_bits | static_cast<uint8_t>(tag_number))) {
    return 0;
  }
  return cbb_add_child(cbb, out_contents, 1, /*is_asn1=*/true);
}

// Writes the value big-endian in as few bytes as possible: 128 gives the contents 00 80 and 256
// gives 01 00.
int CBB_add_asn1_uint64_with_tag(CBB* cbb, uint64_t value, uint32_t tag) {
  CBB child;
  bool started = false;
  if (!CBB_add_asn1(cbb, &child, tag)) {
    goto err;
  }
  for (size_t i = 0; i < 8; i++) {
    const uint8_t byte = (value >> 8 * (7 - i)) & 0xff;
    if (!started) {
      if (byte == 0) {
        continue;  // leading zeros are dropped
      }
      // A set top bit would make the value negative; a zero byte goes first.
      if ((byte & 0x80) && !CBB_add_u8(&child, 0)) {
        goto err;
      }
      started = true;
    }
    if (!CBB_add_u8(&child, byte)) {
      goto err;
    }
  }
  // Zero is encoded as a single zero byte.
  if (!started && !CBB_add_u8(&child, 0)) {
    goto err;
  }
  // Closes child while it is still in scope; otherwise cbb would keep a pointer to a dead stack
  // object.
  return CBB_flush(cbb);

err:
  cbb_on_error(cbb);
  return 0;
}

int CBB_add_asn1_uint64(CBB* cbb, uint64_t value) {
  return CBB_add_asn1_uint64_with_tag(cbb, value, CBS_ASN1_INTEGER);
}

int CBB_add_asn1_bool(CBB* cbb, int value) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_BOOLEAN) || !CBB_add_u8(&child, value != 0 ? 0xff : 0) ||
      !CBB_flush(cbb)) {
    // Besides marking the error, this drops the pointer to the local child before it goes out of
    // scope.
    cbb_on_error(cbb);
    return 0;
  }
  return 1;
}

int CBB_add_asn1_octet_string(CBB* cbb, const uint8_t* data, size_t data_len) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_OCTETSTRING) || !CBB_add_bytes(&child, data, data_len) ||
      !CBB_flush(cbb)) {
    cbb_on_error(cbb);
    return 0;
  }
  return 1;
}

}  // namespace tazu_lc
