// Constant-time check of DSA signing and the DH shared secret under valgrind's memcheck:
// the DSA private key x and the DH private value are marked undefined before they are
// used, so a branch or memory address that depends on them is reported. Results are
// compared with the same keys unmarked (DSA signatures, whose k is random, must verify).
//
//   constant_time_check            the checks; the exit status says whether all agreed
//   constant_time_check --control  a branch on a secret on purpose: memcheck must report it
//
// Outside valgrind the marks do nothing and the program only compares the results.

#include <cstdio>
#include <cstring>
#include <vector>

#include "tazu_lc/dh.h"
#include "tazu_lc/dsa.h"
#include "tests/ct_control.h"

namespace {

using namespace tazu_lc;
using namespace ct_marks;

void mark_number(const BIGNUM* bn) {
  secret(bn->d, static_cast<size_t>(bn->width) * sizeof(BN_ULONG));
}

BIGNUM* hex(const char* text) {
  BIGNUM* bn = nullptr;
  BN_hex2bn(&bn, text);
  return bn;
}

void fail(const char* what) {
  std::fprintf(stderr, "constant_time_check: %s\n", what);
  failures++;
}

// The 2048-bit group with a 224-bit subgroup (RFC 5114 2.2).
const char kP[] =
    "AD107E1E9123A9D0D660FAA79559C51FA20D64E5683B9FD1B54B1597B61D0A75E6FA141DF95A56DBAF9A3C40"
    "7BA1DF15EB3D688A309C180E1DE6B85A1274A0A66D3F8152AD6AC2129037C9EDEFDA4DF8D91E8FEF55B7394B"
    "7AD5B7D0B6C12207C9F98D11ED34DBF6C6BA0B2C8BBC27BE6A00E0A0B9C49708B3BF8A317091883681286130"
    "BC8985DB1602E714415D9330278273C7DE31EFDC7310F7121FD5A07415987D9ADC0A486DCDF93ACC44328387"
    "315D75E198C641A480CD86A1B9E587E8BE60E69CC928B2B9C52172E413042E9B23F10B0E16E79763C9B53DCF"
    "4BA80A29E3FB73C16B8E75B97EF363E2FFA31F71CF9DE5384E71B81C0AC4DFFE0C10E64F";
const char kQ[] = "801C0D34C58D93FE997177101F80535A4738CEBCBF389A99B36371EB";
const char kG[] =
    "AC4032EF4F2D9AE39DF30B5C8FFDAC506CDEBE7B89998CAF74866A08CFE4FFE3A6824A4E10B9A6F0DD921F01"
    "A70C4AFAAB739D7700C29F52C57DB17C620A8652BE5E9001A8D66AD7C17669101999024AF4D027275AC1348B"
    "B8A762D0521BC98AE247150422EA1ED409939D54DA7460CDB5F6C6B250717CBEF180EB34118E98D119529A45"
    "D6F834566E3025E316A330EFBB77A86F0C1AB15B051AE3D428C8F8ACB70A8137150B8EEB10E183EDD19963DD"
    "D9E263E4770589EF6AA21E7F5F2FF381B539CCE3409D13CD566AFBB48D6C019181E1BCFE94B30269EDFE72FE"
    "9B6AA4BD7B5A0F1C71CFFF4C19C418E1F6EC017981BC087F2A7065B384B890D3191F2BFA";

void check_dsa() {
  DSA* dsa = DSA_new();
  DSA_set0_pqg(dsa, hex(kP), hex(kQ), hex(kG));
  if (!DSA_generate_key(dsa)) {
    fail("DSA key generation failed");
    DSA_free(dsa);
    return;
  }
  mark_number(DSA_get0_priv_key(dsa));
  uint8_t digest[28];
  for (size_t i = 0; i < sizeof(digest); i++) digest[i] = static_cast<uint8_t>(i * 5 + 1);
  for (int round = 0; round < 2; round++) {
    DSA_SIG* sig = DSA_do_sign(digest, sizeof(digest), dsa);
    if (sig == nullptr) {
      fail("DSA signing failed");
      break;
    }
    if (DSA_do_verify(digest, sizeof(digest), sig, dsa) != 1) {
      fail("a DSA signature made with the marked key does not verify");
    }
    DSA_SIG_free(sig);
  }
  DSA_free(dsa);
}

void check_dh() {
  DH* ours = DH_new();
  DH* peer = DH_new();
  DH_set0_pqg(ours, hex(kP), hex(kQ), hex(kG));
  DH_set0_pqg(peer, hex(kP), hex(kQ), hex(kG));
  if (!DH_generate_key(ours) || !DH_generate_key(peer)) {
    fail("DH key generation failed");
  } else {
    std::vector<uint8_t> want(static_cast<size_t>(DH_size(peer))), got(want.size());
    DH_compute_key_padded(want.data(), DH_get0_pub_key(ours), peer);
    mark_number(DH_get0_priv_key(ours));
    if (DH_compute_key_padded(got.data(), DH_get0_pub_key(peer), ours) !=
        static_cast<int>(got.size())) {
      fail("DH with the marked key failed");
    }
    declassify(got.data(), got.size());
    if (got != want) fail("the DH secret differs with the marked key");
  }
  DH_free(peer);
  DH_free(ours);
}

}  // namespace

int main(int argc, char** argv) {
  return run_with_control(argc, argv, [] {
    check_dsa();
    check_dh();
    return static_cast<const char*>(nullptr);
  });
}
