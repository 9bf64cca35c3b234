// PKCS#1 paddings: v1.5 type 1 (signatures) and type 2 (encryption), none, PSS and OAEP,
// with the MGF1 mask generator. The decoders that see secret data (type 2, OAEP) run in
// constant time up to their single decision.

#include "crypto/fipsmodule/rsa/internal.h"
#include "tazu_lc/rand.h"

namespace tazu_lc {

namespace {

// Builds and checks the padded blocks that RSA operates on, each as long as the modulus. Encoders
// check that the message fits and then write the whole block in place; decoders verify the layout
// and copy out the message, or, for PSS, recompute a hash and compare it. PSS and OAEP both derive
// their masks from PKCS1_MGF1, and since masking is XOR, the same call masks and unmasks.
// Functions return 1 on success and 0 on failure, and output is meaningful only after 1.
const uint8_t kPSSZeroes[8] = {0, 0, 0, 0, 0, 0, 0, 0};

// A digest context released (and its state wiped) on every path.
class MdCtx {
 public:
  // Initialising here lets the destructor run cleanup even when no digest was ever started.
  MdCtx() { EVP_MD_CTX_init(&ctx_); }
  ~MdCtx() { EVP_MD_CTX_cleanup(&ctx_); }
  MdCtx(const MdCtx&) = delete;
  MdCtx& operator=(const MdCtx&) = delete;
  EVP_MD_CTX* get() { return &ctx_; }

 private:
  EVP_MD_CTX ctx_;
};

}  // namespace

// Output is the concatenation of hash(seed, counter) for counters 0, 1, 2 and so on, each counter
// as four big-endian bytes, cut to `len`. A zero `len` writes nothing and succeeds.
int PKCS1_MGF1(uint8_t* out, size_t len, const uint8_t* seed, size_t seed_len, const EVP_MD* md) {
  MdCtx ctx;
  const size_t md_len = EVP_MD_size(md);
  for (uint32_t i = 0; len > 0; i++) {
    uint8_t counter[4];
    CRYPTO_store_u32_be(counter, i);
    if (!EVP_DigestInit_ex(ctx.get(), md, nullptr) ||
        !EVP_DigestUpdate(ctx.get(), seed, seed_len) ||
        !EVP_DigestUpdate(ctx.get(), counter, sizeof(counter))) {
      return 0;
    }
    // Full digests are written straight to `out`; only a short tail goes through the local buffer.
    // With a 32-byte digest and len 223, six full digests give 192 bytes and the seventh supplies
    // 31.
    if (md_len <= len) {
      if (!EVP_DigestFinal_ex(ctx.get(), out, nullptr)) return 0;
      out += md_len;
      len -= md_len;
    } else {
      uint8_t digest[kEvpMaxMdSize];
      if (!EVP_DigestFinal_ex(ctx.get(), digest, nullptr)) return 0;
      OPENSSL_memcpy(out, digest, len);
      OPENSSL_cleanse(digest, sizeof(digest));
      len = 0;
    }
  }
  return 1;
}

// ---- PKCS#1 v1.5 ------------------------------------------------------------------------

int rsa_padding_add_PKCS1_type_1(uint8_t* to, size_t to_len, const uint8_t* from, size_t from_len) {
  // The 11 bytes are the minimum overhead: 00, 01, eight bytes of ff and the 00 separator. This
  // check also keeps the subtraction below from wrapping.
  if (to_len < 11) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonKeySizeTooSmall);
    return 0;
  }
  if (from_len > to_len - 11) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDigestTooBigForRsaKey);
    return 0;
  }
  to[0] = 0;
  to[1] = 1;
  // For a 256-byte block and 51 bytes of input this writes 202 bytes of ff; the separator lands at
  // index 204 and the input at 205.
  OPENSSL_memset(to + 2, 0xff, to_len - 3 - from_len);
  to[to_len - from_len - 1] = 0;
  OPENSSL_memcpy(to + to_len - from_len, from, from_len);
  return 1;
}

int RSA_padding_check_PKCS1_type_1(uint8_t* out, size_t* out_len, size_t max_out,
                                   const uint8_t* from, size_t from_len) {
  // Signatures are public: this decoder may branch.
  if (from_len < 2) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDataTooSmall);
    return 0;
  }
  if (from[0] != 0 || from[1] != 1) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBlockTypeIsNot01);
    return 0;
  }
  size_t pad;
  // Stops at the first 00, so zero bytes inside the message itself are never taken for the
  // separator.
  for (pad = 2; pad < from_len; pad++) {
    if (from[pad] == 0x00) break;
    if (from[pad] != 0xff) {
      OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadFixedHeaderDecrypt);
      return 0;
    }
  }
  // The loop ran off the end, so there is no separator and `pad` must not be used as an index.
  if (pad == from_len) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonNullBeforeBlockMissing);
    return 0;
  }
  // `pad` is the separator's index and two header bytes precede the padding, so an index below 10
  // means fewer than eight bytes of ff.
  if (pad < 2 + 8) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadPadByteCount);
    return 0;
  }
  pad++;  // the separator
  if (from_len - pad > max_out) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDataTooLarge);
    return 0;
  }
  OPENSSL_memcpy(out, from + pad, from_len - pad);
  *out_len = from_len - pad;
  return 1;
}

int RSA_padding_add_none(uint8_t* to, size_t to_len, const uint8_t* from, size_t from_len) {
  // Together the two checks demand an exact fit; without padding there would be no way to mark
  // where a shorter message starts.
  if (from_len > to_len) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDataTooLargeForKeySize);
    return 0;
  }
  if (from_len < to_len) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDataTooSmall);
    return 0;
  }
  OPENSSL_memcpy(to, from, from_len);
  return 1;
}

int rsa_padding_add_PKCS1_type_2(uint8_t* to, size_t to_len, const uint8_t* from, size_t from_len) {
  if (to_len < 11) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonKeySizeTooSmall);
    return 0;
  }
  if (from_len > to_len - 11) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDataTooLargeForKeySize);
    return 0;
  }
  to[0] = 0;
  to[1] = 2;
  const size_t padding_len = to_len - 3 - from_len;
  RAND_bytes(to + 2, padding_len);
  // A zero in the padding would be read as the separator and cut the padding short, so each zero
  // byte is drawn again until it is nonzero.
  for (size_t i = 0; i < padding_len; i++) {
    while (to[2 + i] == 0) RAND_bytes(to + 2 + i, 1);
  }
  to[2 + padding_len] = 0;
  OPENSSL_memcpy(to + to_len - from_len, from, from_len);
  return 1;
}

// Finds the first zero after the two header bytes without letting the timing show where it is.
// `good` gathers the conditions as an all-ones or all-zero mask, and the only branch on secret
// data is the final verdict.
int rsa_padding_check_PKCS1_type_2(uint8_t* out, size_t* out_len, size_t max_out,
                                   const uint8_t* from, size_t from_len) {
  if (from_len == 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonEmptyPublicKey);
    return 0;
  }
  if (from_len < 11) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonKeySizeTooSmall);
    return 0;
  }
  // Every byte is read and every decision is a mask until the single verdict.
  BN_ULONG good = constant_time_is_zero_w(from[0]) & constant_time_eq_w(from[1], 2);
  // All ones until the first zero byte is met, then zero for the rest of the scan.
  BN_ULONG looking_for_index = ~BN_ULONG{0};
  BN_ULONG zero_index = 0;
  for (size_t i = 2; i < from_len; i++) {
    const BN_ULONG equals0 = constant_time_is_zero_w(from[i]);
    // Takes `i` only at the first zero; later zeros, which belong to the message, leave the index
    // alone.
    zero_index = constant_time_select_w(looking_for_index & equals0, i, zero_index);
    looking_for_index &= ~equals0;
  }
  // A separator was found, after at least eight bytes of padding.
  good &= ~looking_for_index;
  good &= ~constant_time_lt_w(zero_index, 2 + 8);
  // If no separator was found, zero_index is still 0 and these lengths mean nothing, but they stay
  // within range and `good` is already clear. In a valid 256-byte block with the separator at 239,
  // the message starts at 240 and is 16 bytes long.
  const size_t msg_index = static_cast<size_t>(zero_index) + 1;
  const size_t msg_len = from_len - msg_index;
  good &= ~constant_time_lt_w(max_out, msg_len);
  // The verdict is the result, and with it the message length.
  if (!constant_time_declassify(value_barrier_w(good))) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonPkcsDecodingError);
    return 0;
  }
  // The length may steer the copy only now that the block has been accepted.
  const size_t msg_len_public = constant_time_declassify(msg_len);
  OPENSSL_memcpy(out, from + (from_len - msg_len_public), msg_len_public);
  *out_len = msg_len_public;
  return 1;
}

// ---- PSS ----------------------------------------------------------------------------------

int RSA_padding_add_PKCS1_PSS_mgf1(const RSA* rsa, uint8_t* EM, const uint8_t* mHash,
                                   const EVP_MD* Hash, const EVP_MD* mgf1Hash, int sLen_in) {
  if (mgf1Hash == nullptr) mgf1Hash = Hash;
  if (BN_is_zero(rsa->n)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonEmptyPublicKey);
    return 0;
  }
  const size_t hLen = EVP_MD_size(Hash);
  // The encoded message has one bit fewer than the modulus, and this is the number of bits used in
  // its top byte, with 0 standing for a full byte. A 2048-bit modulus gives 7; a 2049-bit one
  // gives 0.
  const unsigned MSBits = (BN_num_bits(rsa->n) - 1) & 7;
  size_t emLen = RSA_size(rsa);
  // With a 2049-bit modulus the block is 257 bytes but the encoding fills only 256, so the first
  // byte is a plain zero and everything after works on the remainder.
  if (MSBits == 0) {
    TAZULC_ASSERT(emLen >= 1);
    *EM++ = 0;
    emLen--;
  }
  if (emLen < hLen + 2) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDataTooLargeForKeySize);
    return 0;
  }
  size_t sLen;
  if (sLen_in == kRsaPssSaltLenDigest) {
    sLen = hLen;
  } else if (sLen_in == kRsaPssSaltLenAuto) {
    // Takes the longest salt that fits: 256 bytes with a 32-byte hash leave 222.
    sLen = emLen - hLen - 2;
  } else if (sLen_in < 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonSlenCheckFailed);
    return 0;
  } else {
    sLen = static_cast<size_t>(sLen_in);
  }
  // The subtraction cannot wrap, because emLen was checked against hLen + 2 above.
  if (sLen > emLen - hLen - 2) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDataTooLargeForKeySize);
    return 0;
  }
  WipedBuffer salt;
  if (sLen > 0) {
    if (!salt.reset(sLen)) return 0;
    static const uint8_t kNoAdditionalData[32] = {0};
    RAND_bytes_with_additional_data(salt.get(), sLen, kNoAdditionalData);
  }
  // The block is the masked DB, then H, then one trailer byte: 223 + 32 + 1 for 256 bytes and a
  // 32-byte hash.
  const size_t maskedDBLen = emLen - hLen - 1;
  uint8_t* H = EM + maskedDBLen;
  {
    MdCtx ctx;
    if (!EVP_DigestInit_ex(ctx.get(), Hash, nullptr) ||
        !EVP_DigestUpdate(ctx.get(), kPSSZeroes, sizeof(kPSSZeroes)) ||
        !EVP_DigestUpdate(ctx.get(), mHash, hLen) ||
        !EVP_DigestUpdate(ctx.get(), salt.get(), sLen) ||
        !EVP_DigestFinal_ex(ctx.get(), H, nullptr)) {
      return 0;
    }
  }
  // DB = PS ‖ 01 ‖ salt, masked in place: EM holds the mask first.
  if (!PKCS1_MGF1(EM, maskedDBLen, H, hLen, mgf1Hash)) return 0;
  // The zero padding needs no work, since XOR with zero leaves the mask as it is. With a 32-byte
  // salt the 01 goes to index 190 and the salt fills 191 to 222.
  uint8_t* p = EM + emLen - sLen - hLen - 2;
  *p++ ^= 0x1;
  for (size_t i = 0; i < sLen; i++) *p++ ^= salt.get()[i];
  // Clears the bits above the encoding's length so that the value stays below the modulus; for a
  // 2048-bit key the mask is 0x7f.
  if (MSBits) EM[0] &= 0xFF >> (8 - MSBits);
  EM[emLen - 1] = 0xbc;
  return 1;
}

// Undoes the mask, locates the salt behind the 01 byte and hashes it again with mHash to compare
// with the H in the block. It handles only public values, so early exits are fine.
int RSA_verify_PKCS1_PSS_mgf1(const RSA* rsa, const uint8_t* mHash, const EVP_MD* Hash,
                              const EVP_MD* mgf1Hash, const uint8_t* EM, int sLen_in) {
  if (mgf1Hash == nullptr) mgf1Hash = Hash;
  const size_t hLen = EVP_MD_size(Hash);
  // -1: the digest's length; -2: recovered from the block; >= 0 as given.
  int sLen = sLen_in;
  if (sLen == kRsaPssSaltLenDigest) {
    sLen = static_cast<int>(hLen);
  } else if (sLen < kRsaPssSaltLenAuto) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonSlenCheckFailed);
    return 0;
  }
  const unsigned MSBits = (BN_num_bits(rsa->n) - 1) & 7;
  size_t emLen = RSA_size(rsa);
  // The bits that the encoder cleared must be zero. When MSBits is 0 the mask covers the whole
  // byte, which must then be the extra leading zero skipped below.
  if (EM[0] & (0xFF << MSBits)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonFirstOctetInvalid);
    return 0;
  }
  if (MSBits == 0) {
    EM++;
    emLen--;
  }
  // Must come before the subtractions below; it also guarantees that DB holds at least one byte.
  if (emLen < hLen + 2 || (sLen >= 0 && emLen < hLen + static_cast<size_t>(sLen) + 2)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDataTooLarge);
    return 0;
  }
  if (EM[emLen - 1] != 0xbc) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonLastOctetInvalid);
    return 0;
  }
  const size_t maskedDBLen = emLen - hLen - 1;
  const uint8_t* H = EM + maskedDBLen;
  WipedBuffer DB(maskedDBLen);
  if (!DB.ok() || !PKCS1_MGF1(DB.get(), maskedDBLen, H, hLen, mgf1Hash)) return 0;
  uint8_t* db = DB.get();
  for (size_t i = 0; i < maskedDBLen; i++) db[i] ^= EM[i];
  // Drops the mask bits that the encoder cleared, which would otherwise show up as nonzero
  // padding.
  if (MSBits) db[0] &= 0xFF >> (8 - MSBits);
  size_t i;
  // Stops at the last byte at the latest, so the check that follows always has a byte to read,
  // even when DB is all zeros.
  for (i = 0; db[i] == 0 && i < maskedDBLen - 1; i++) {
  }
  if (db[i++] != 0x1) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonSlenRecoveryFailed);
    return 0;
  }
  // After the 01 byte, the rest of DB is the salt: with the 01 at 190 of 223, `i` is 191 and the
  // salt is 32 bytes. In automatic mode sLen stays negative and whatever length was found is
  // accepted.
  if (sLen >= 0 && maskedDBLen - i != static_cast<size_t>(sLen)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonSlenCheckFailed);
    return 0;
  }
  uint8_t H_[kEvpMaxMdSize];
  {
    MdCtx ctx;
    if (!EVP_DigestInit_ex(ctx.get(), Hash, nullptr) ||
        !EVP_DigestUpdate(ctx.get(), kPSSZeroes, sizeof(kPSSZeroes)) ||
        !EVP_DigestUpdate(ctx.get(), mHash, hLen) ||
        !EVP_DigestUpdate(ctx.get(), db + i, maskedDBLen - i) ||
        !EVP_DigestFinal_ex(ctx.get(), H_, nullptr)) {
      return 0;
    }
  }
  if (std::memcmp(H_, H, hLen) != 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadSignature);
    return 0;
  }
  return 1;
}

// ---- OAEP ---------------------------------------------------------------------------------

int RSA_padding_add_PKCS1_OAEP_mgf1(uint8_t* to, size_t to_len, const uint8_t* from,
                                    size_t from_len, const uint8_t* param, size_t param_len,
                                    const EVP_MD* md, const EVP_MD* mgf1md) {
  // SHA-1 is the default for the label hash, and the mask generator follows the label hash unless
  // it is given separately.
  if (md == nullptr) md = EVP_sha1();
  if (mgf1md == nullptr) mgf1md = md;
  const size_t mdlen = EVP_MD_size(md);
  if (to_len < 2 * mdlen + 2) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonKeySizeTooSmall);
    return 0;
  }
  const size_t emlen = to_len - 1;
  // Overhead is two digests and two bytes. A 256-byte block with SHA-1 carries at most 255 - 40 -
  // 1 = 214 bytes.
  if (from_len > emlen - 2 * mdlen - 1) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDataTooLargeForKeySize);
    return 0;
  }
  to[0] = 0;
  uint8_t* seed = to + 1;
  uint8_t* db = to + mdlen + 1;
  const size_t dblen = emlen - mdlen;
  if (!EVP_Digest(param, param_len, db, nullptr, md, nullptr)) return 0;
  // DB is the label hash, zeros, 01 and the message. For 16 bytes in that same block dblen is 235:
  // 198 zeros follow the hash, the 01 sits at 218 and the message starts at 219.
  OPENSSL_memset(db + mdlen, 0, dblen - from_len - mdlen - 1);
  db[dblen - from_len - 1] = 0x01;
  OPENSSL_memcpy(db + dblen - from_len, from, from_len);
  RAND_bytes(seed, mdlen);
  WipedBuffer dbmask(dblen);
  if (!dbmask.ok() || !PKCS1_MGF1(dbmask.get(), dblen, seed, mdlen, mgf1md)) return 0;
  for (size_t i = 0; i < dblen; i++) db[i] ^= dbmask.get()[i];
  uint8_t seedmask[kEvpMaxMdSize];
  // The seed's mask comes from the already masked DB, so this step has to follow the XOR above;
  // the decoder recovers the seed first for the same reason.
  if (!PKCS1_MGF1(seedmask, mdlen, db, dblen, mgf1md)) return 0;
  for (size_t i = 0; i < mdlen; i++) seed[i] ^= seedmask[i];
  OPENSSL_cleanse(seedmask, sizeof(seedmask));
  return 1;
}

// Unmasks the seed, then DB, and checks the leading zero, the label hash and the zeros up to the
// 01 byte. Failures among these are gathered in `bad` and reported as one error.
int RSA_padding_check_PKCS1_OAEP_mgf1(uint8_t* out, size_t* out_len, size_t max_out,
                                      const uint8_t* from, size_t from_len, const uint8_t* param,
                                      size_t param_len, const EVP_MD* md, const EVP_MD* mgf1md) {
  if (md == nullptr) md = EVP_sha1();
  if (mgf1md == nullptr) mgf1md = md;
  const size_t mdlen = EVP_MD_size(md);
  // The key size is public; a block too short for two digests cannot be OAEP.
  if (from_len < 2 * mdlen + 2) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonOaepDecodingError);
    return 0;
  }
  const size_t dblen = from_len - mdlen - 1;
  WipedBuffer db(dblen);
  if (!db.ok()) return 0;
  const uint8_t* maskedseed = from + 1;
  const uint8_t* maskeddb = from + 1 + mdlen;
  uint8_t seed[kEvpMaxMdSize];
  if (!PKCS1_MGF1(seed, mdlen, maskeddb, dblen, mgf1md)) return 0;
  for (size_t i = 0; i < mdlen; i++) seed[i] ^= maskedseed[i];
  if (!PKCS1_MGF1(db.get(), dblen, seed, mdlen, mgf1md)) {
    OPENSSL_cleanse(seed, sizeof(seed));
    return 0;
  }
  OPENSSL_cleanse(seed, sizeof(seed));
  uint8_t* dbp = db.get();
  for (size_t i = 0; i < dblen; i++) dbp[i] ^= maskeddb[i];

  uint8_t phash[kEvpMaxMdSize];
  if (!EVP_Digest(param, param_len, phash, nullptr, md, nullptr)) return 0;
  // `bad` is the reverse of the type 2 decoder's mask: any set bit means rejection.
  BN_ULONG bad = ~constant_time_is_zero_w(static_cast<BN_ULONG>(CRYPTO_memcmp(dbp, phash, mdlen)));
  bad |= ~constant_time_is_zero_w(from[0]);
  BN_ULONG looking_for_one_byte = ~BN_ULONG{0};
  size_t one_index = 0;
  for (size_t i = mdlen; i < dblen; i++) {
    const BN_ULONG equals1 = constant_time_eq_w(dbp[i], 1);
    const BN_ULONG equals0 = constant_time_is_zero_w(dbp[i]);
    // Records only the first 01 byte; later ones are part of the message.
    one_index = constant_time_select_w(looking_for_one_byte & equals1, i, one_index);
    looking_for_one_byte = constant_time_select_w(equals1, 0, looking_for_one_byte);
    // Before the 01 only zeros are allowed. The search mask was updated just above, so the 01
    // itself and the message bytes after it are not flagged.
    bad |= looking_for_one_byte & ~equals0;
  }
  // Still set if no 01 was found, which also rejects a DB of nothing but zeros after the hash.
  bad |= looking_for_one_byte;
  // One report for every cause; the verdict and the message length are the result.
  if (constant_time_declassify(value_barrier_w(bad))) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonOaepDecodingError);
    return 0;
  }
  // Moves past the 01 byte. An index of 218 becomes 219, and with dblen 235 the message is 16
  // bytes; a 01 in the last position gives an empty message, which is valid.
  one_index = constant_time_declassify(one_index) + 1;
  const size_t mlen = dblen - one_index;
  if (max_out < mlen) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonDataTooLarge);
    return 0;
  }
  OPENSSL_memcpy(out, dbp + one_index, mlen);
  *out_len = mlen;
  return 1;
}

}  // namespace tazu_lc
