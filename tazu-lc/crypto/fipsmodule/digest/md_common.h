// The Merkle-Damgård buffering shared by the block hashes (MD4, MD5, RIPEMD-160, SHA-1 and
// the SHA-2 family): the buffered update, the padded finish, the output of the chaining
// words and the one-shot form.
//
// Every such state has the same members: `chaining` (the chaining words), `bits_low` and
// `bits_high` (the message length in bits, in two halves: 32-bit halves for the 64-byte
// blocks, 64-bit halves for SHA-384/512's 128-byte blocks), `block` (one block of buffer)
// and `block_used`. The block length and the length field's size follow from those
// members' types; the byte order is the hash's own.
//
// Whole blocks go to the block function straight from the caller's buffer in one call;
// only the head and tail of an update pass through the state's block buffer.
#pragma once

#include <cstring>
#include <type_traits>

#include "crypto/internal.h"

namespace tazu_lc {

enum class MdByteOrder { kLittle, kBig };

// Whether the buffer is cleared once its block has been hashed (and the fill reset at the
// finish), so that no message bytes stay in the state.
enum class MdWipe { kNo, kYes };

template <typename State>
struct MdShape {
  using Word = std::remove_extent_t<decltype(State::chaining)>;
  using Count = decltype(State::bits_low);
  static constexpr size_t kBlockLength = sizeof(State::block);
  static constexpr size_t kLengthField = 2 * sizeof(Count);
  // Hashes `num_blocks` ≥ 1 whole blocks into `state`; `in` needs no alignment.
  using BlockFunc = void (*)(Word* state, const uint8_t* in, size_t num_blocks);
};

template <MdByteOrder kOrder, typename Word>
inline void crypto_md_store_word(uint8_t* out, Word w) {
  if constexpr (sizeof(Word) == 8) {
    kOrder == MdByteOrder::kBig ? CRYPTO_store_u64_be(out, w) : CRYPTO_store_u64_le(out, w);
  } else {
    kOrder == MdByteOrder::kBig ? CRYPTO_store_u32_be(out, w) : CRYPTO_store_u32_le(out, w);
  }
}

// Writes the first `num_words` chaining words in the hash's byte order.
template <MdByteOrder kOrder, typename Word>
inline void crypto_md_store_words(uint8_t* out, const Word* words, size_t num_words) {
  for (size_t i = 0; i < num_words; i++) {
    crypto_md_store_word<kOrder>(out + sizeof(Word) * i, words[i]);
  }
}

template <MdWipe kWipe, typename State>
inline void crypto_md_update(typename MdShape<State>::BlockFunc block_func, State* state,
                             const void* data, size_t len) {
  using Shape = MdShape<State>;
  using Count = typename Shape::Count;
  constexpr size_t kBlock = Shape::kBlockLength;
  if (len == 0) {
    return;
  }
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // The length in bits, carried across the two halves; anything beyond the length field
  // is lost, as the padding has no room for it.
  using Wide = std::conditional_t<sizeof(Count) == 4, uint64_t, unsigned __int128>;
  Wide count = (static_cast<Wide>(state->bits_high) << (8 * sizeof(Count))) | state->bits_low;
  count += static_cast<Wide>(len) << 3;
  state->bits_high = static_cast<Count>(count >> (8 * sizeof(Count)));
  state->bits_low = static_cast<Count>(count);

  size_t n = state->block_used;
  if (n != 0) {
    if (len < kBlock - n) {
      memcpy(state->block + n, in, len);
      state->block_used += static_cast<uint32_t>(len);
      return;
    }
    memcpy(state->block + n, in, kBlock - n);
    block_func(state->chaining, state->block, 1);
    in += kBlock - n;
    len -= kBlock - n;
    state->block_used = 0;
    if constexpr (kWipe == MdWipe::kYes) {
      memset(state->block, 0, kBlock);
    }
  }

  const size_t whole = len / kBlock;
  if (whole != 0) {
    block_func(state->chaining, in, whole);
    in += whole * kBlock;
    len -= whole * kBlock;
  }

  if (len != 0) {
    state->block_used = static_cast<uint32_t>(len);
    memcpy(state->block, in, len);
  }
}

// Pads the message and hashes the last block(s); leaves the final chaining value in
// `chaining` for the caller to write out.
template <MdByteOrder kOrder, MdWipe kWipe, typename State>
inline void crypto_md_finish(typename MdShape<State>::BlockFunc block_func, State* state) {
  using Shape = MdShape<State>;
  constexpr size_t kBlock = Shape::kBlockLength;
  constexpr size_t kField = Shape::kLengthField;
  uint8_t* block = state->block;
  size_t n = state->block_used;
  TAZULC_ASSERT_TEXT(n < kBlock, "n < block_size");
  block[n] = 0x80;
  n++;
  if (n > kBlock - kField) {
    memset(block + n, 0, kBlock - n);
    n = 0;
    block_func(state->chaining, block, 1);
  }
  memset(block + n, 0, kBlock - kField - n);
  if constexpr (kOrder == MdByteOrder::kBig) {
    crypto_md_store_word<kOrder>(block + kBlock - kField, state->bits_high);
    crypto_md_store_word<kOrder>(block + kBlock - kField / 2, state->bits_low);
  } else {
    crypto_md_store_word<kOrder>(block + kBlock - kField, state->bits_low);
    crypto_md_store_word<kOrder>(block + kBlock - kField / 2, state->bits_high);
  }
  block_func(state->chaining, block, 1);
  if constexpr (kWipe == MdWipe::kYes) {
    state->block_used = 0;
    memset(block, 0, kBlock);
  }
}

// The 64-byte-block forms, which MD4, SHA-1 and SHA-224/256 (and their HMAC methods) use.
template <MdWipe kWipe, typename State>
inline void crypto_md32_update(typename MdShape<State>::BlockFunc block_func, State* state,
                               const void* data, size_t len) {
  static_assert(MdShape<State>::kBlockLength == 64);
  crypto_md_update<kWipe>(block_func, state, data, len);
}

template <MdByteOrder kOrder, MdWipe kWipe, typename State>
inline void crypto_md32_final(typename MdShape<State>::BlockFunc block_func, State* state) {
  static_assert(MdShape<State>::kBlockLength == 64);
  crypto_md_finish<kOrder, kWipe>(block_func, state);
}

// The one-shot form: init, update, final, then the state is cleansed.
template <typename State>
inline uint8_t* crypto_md_oneshot(int (*init)(State*), int (*update)(State*, const void*, size_t),
                                  int (*final)(uint8_t*, State*), const uint8_t* data, size_t len,
                                  uint8_t* out) {
  State state;
  init(&state);
  update(&state, data, len);
  final(out, &state);
  OPENSSL_cleanse(&state, sizeof(state));
  return out;
}

// A zeroed state with the hash's initial chaining value.
template <typename State, typename Word, size_t kWords>
inline void crypto_md_init(State* state, const Word (&iv)[kWords]) {
  static_assert(std::is_same_v<Word, typename MdShape<State>::Word>);
  static_assert(sizeof(state->chaining) == sizeof(iv));
  OPENSSL_memset(state, 0, sizeof(*state));
  OPENSSL_memcpy(state->chaining, iv, sizeof(iv));
}

}  // namespace tazu_lc
