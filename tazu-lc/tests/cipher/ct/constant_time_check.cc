// Constant-time check under valgrind's memcheck: keys, plaintexts and tags are marked
// undefined ("secret") with client requests, so that memcheck reports every branch and
// every memory address that depends on them. The portable (bitsliced) AES, the
// vector-permute AES, the portable and SSSE3 GHASH, Poly1305, ChaCha20 and the constant-
// time tag comparison run on secret inputs; results are declassified before they are
// compared. The exit status and the --control run are those of tests/ct_control.h.

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "crypto/fipsmodule/aes/internal.h"
#include "crypto/fipsmodule/modes/internal.h"
#include "tazu_lc/chacha.h"
#include "tazu_lc/mem.h"
#include "tazu_lc/poly1305.h"
#include "tests/ct_control.h"

namespace {

using namespace tazu_lc;

using namespace ct_marks;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "constant_time_check: wrong result: %s\n", what);
    failures++;
  }
}

void check_aes(int (*set_encrypt)(const uint8_t*, unsigned, AES_KEY_SCHEDULE*),
               int (*set_decrypt)(const uint8_t*, unsigned, AES_KEY_SCHEDULE*),
               AES_BLOCK_FN encrypt, AES_BLOCK_FN decrypt, AES_CTR32_FN ctr, const char* name) {
  for (unsigned bits : {128u, 192u, 256u}) {
    uint8_t key[32], block[16], out[16], back[16], stream[16 * 9], counter[16];
    for (int i = 0; i < 32; i++) {
      key[i] = static_cast<uint8_t>(i * 7 + bits);
    }
    for (int i = 0; i < 16; i++) {
      block[i] = static_cast<uint8_t>(0xA0 + i);
      counter[i] = static_cast<uint8_t>(i);
    }
    std::memset(stream, 0x5C, sizeof(stream));
    secret(key, sizeof(key));
    secret(block, sizeof(block));
    secret(stream, sizeof(stream));
    AES_KEY_SCHEDULE enc, dec;
    set_encrypt(key, bits, &enc);
    set_decrypt(key, bits, &dec);
    encrypt(block, out, &enc);
    decrypt(out, back, &dec);
    ctr(stream, stream, 9, &enc, counter);  // a full batch and one more block
    declassify(block, sizeof(block));
    declassify(back, sizeof(back));
    expect(std::memcmp(block, back, 16) == 0, name);
  }
}

void check_ghash() {
  uint8_t h[16], hash[16], data[64];
  for (int i = 0; i < 16; i++) {
    h[i] = static_cast<uint8_t>(0x3C * i + 1);
    hash[i] = 0;
  }
  std::memset(data, 0x96, sizeof(data));
  const uint64_t words[2] = {0x0123456789abcdefu, 0xfedcba9876543210u};
  u128 table[16];
  uint64_t secret_words[2] = {words[0], words[1]};
  secret(secret_words, sizeof(secret_words));
  secret(data, sizeof(data));
  // Portable family: H·x set up from secret words.
  table[0] = {secret_words[0] << 1, secret_words[1] << 1};
  gcm_ghash_nohw(hash, table, data, sizeof(data));
  gcm_gmult_nohw(hash, table);
  (void)gcm_mul64_nohw(secret_words[0], secret_words[1]);
  if (CRYPTO_is_SSSE3_capable()) {
    gcm_init_ssse3(table, secret_words);
    gcm_ghash_ssse3(hash, table, data, sizeof(data));
    gcm_gmult_ssse3(hash, table);
  }
  declassify(hash, sizeof(hash));
  (void)h;
}

void check_chacha_poly() {
  uint8_t key[32], nonce[12], data[300], tag[16];
  for (int i = 0; i < 32; i++) {
    key[i] = static_cast<uint8_t>(i);
  }
  std::memset(nonce, 7, sizeof(nonce));
  std::memset(data, 0x42, sizeof(data));
  secret(key, sizeof(key));
  secret(data, sizeof(data));
  CRYPTO_chacha_20(data, data, sizeof(data), key, nonce, 1);
  poly1305_state state;
  CRYPTO_poly1305_init(&state, key);
  CRYPTO_poly1305_update(&state, data, sizeof(data));
  CRYPTO_poly1305_finish(&state, tag);
  declassify(tag, sizeof(tag));
}

void check_tag_comparison() {
  uint8_t a[16], b[16];
  std::memset(a, 0x11, sizeof(a));
  std::memset(b, 0x11, sizeof(b));
  b[9] = 0x12;
  secret(a, sizeof(a));
  secret(b, sizeof(b));
  for (size_t len : {16, 12, 9, 1}) {
    int differ = CRYPTO_memcmp(a, b, len);
    declassify(&differ, sizeof(differ));
    expect((differ != 0) == (len > 9), "CRYPTO_memcmp");
  }
}

}  // namespace

int main(int argc, char** argv) {
  return run_with_control(argc, argv, [] {
    check_aes(aes_nohw_set_encrypt_key, aes_nohw_set_encrypt_key, aes_nohw_encrypt,
              aes_nohw_decrypt, aes_nohw_ctr32_encrypt_blocks, "bitsliced AES");
    if (CRYPTO_is_SSSE3_capable()) {
      check_aes(vpaes_set_encrypt_key, vpaes_set_decrypt_key, vpaes_encrypt, vpaes_decrypt,
                vpaes_ctr32_encrypt_blocks, "vector-permute AES");
    }
    check_ghash();
    check_chacha_poly();
    check_tag_comparison();
    return static_cast<const char*>(nullptr);
  });
}
