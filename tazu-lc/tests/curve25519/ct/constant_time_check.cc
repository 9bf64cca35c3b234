// Constant-time check of the Curve25519 kernels and entry points under valgrind's
// memcheck: every secret input is marked undefined, so any branch or memory address that
// depends on it is reported ("Conditional jump or move depends on uninitialised value",
// "Use of uninitialised value"), and ctest runs this program with --error-exitcode.
// Results are marked defined again before they are compared with a run on plain data.
//
//   constant_time_check               check every kernel form this processor runs
//   constant_time_check --self-check  branch on a secret on purpose: must be reported
//
// Outside valgrind the marks do nothing and the program only checks the results.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "crypto/curve25519/internal.h"
#include "tazu_lc/curve25519.h"
#include "tests/ct_control.h"

namespace {

using namespace tazu_lc;

using namespace ct_marks;

struct Form {
  const char* name;
  void (*x25519)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*x25519base)(uint64_t*, const uint64_t*);
  void (*madd)(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*);
  uint64_t (*decode)(uint64_t*, const uint8_t*);
  void (*scalarmulbase)(uint64_t*, const uint64_t*);
  void (*scalarmuldouble)(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*);
};

void check_form(const Form& f) {
  struct Words4 {
    uint64_t w[4];
  };
  struct Words8 {
    uint64_t w[8];
  };
  for (uint64_t round = 0; round < 3; round++) {
    Words4 k, u, x, y, c, plain4, marked4;
    fill(k.w, 4, 1 + round);
    fill(u.w, 4, 2 + round);
    fill(x.w, 4, 3 + round);
    fill(y.w, 4, 4 + round);
    fill(c.w, 4, 5 + round);

    f.x25519(plain4.w, k.w, u.w);
    Words4 ks = k;
    secret(ks);
    f.x25519(marked4.w, ks.w, u.w);
    declassify(marked4);
    expect_same("x25519", marked4, plain4);

    f.x25519base(plain4.w, k.w);
    ks = k;
    secret(ks);
    f.x25519base(marked4.w, ks.w);
    declassify(marked4);
    expect_same("x25519base", marked4, plain4);

    f.madd(plain4.w, x.w, y.w, c.w);
    Words4 xs = x, ys = y, cs = c;
    secret(xs), secret(ys), secret(cs);
    f.madd(marked4.w, xs.w, ys.w, cs.w);
    declassify(marked4);
    expect_same("madd_n25519", marked4, plain4);

    Words8 wide, plain8, marked8;
    fill(wide.w, 8, 6 + round);
    bignum_mod_n25519(plain4.w, 8, wide.w);
    Words8 wides = wide;
    secret(wides);
    bignum_mod_n25519(marked4.w, 8, wides.w);
    declassify(marked4);
    expect_same("mod_n25519", marked4, plain4);

    f.scalarmulbase(plain8.w, k.w);
    ks = k;
    secret(ks);
    f.scalarmulbase(marked8.w, ks.w);
    declassify(marked8);
    expect_same("scalarmulbase", marked8, plain8);

    // Encodings: the base point's, a valid random point's, and an invalid one.
    uint8_t encodings[3][32];
    encodings[0][0] = 0x58;
    std::memset(encodings[0] + 1, 0x66, 31);
    edwards25519_encode(encodings[1], plain8.w);
    std::memcpy(encodings[2], u.w, 32);
    for (auto& enc : encodings) {
      uint8_t e[32];
      std::memcpy(e, enc, 32);
      const uint64_t plain_r = f.decode(plain8.w, enc);
      secret(e);
      uint64_t marked_r = f.decode(marked8.w, e);
      declassify(marked_r);
      declassify(marked8);
      expect_same("decode result", marked_r, plain_r);
      expect_same("decode", marked8, plain8);
    }

    Words8 point;
    f.scalarmulbase(point.w, u.w);
    f.scalarmuldouble(plain8.w, x.w, point.w, y.w);
    Words8 ps = point;
    xs = x, ys = y;
    secret(xs), secret(ys), secret(ps);
    f.scalarmuldouble(marked8.w, xs.w, ps.w, ys.w);
    declassify(marked8);
    expect_same("scalarmuldouble", marked8, plain8);

    uint64_t neg_plain[4], neg_marked[4];
    Words4 fe = {{plain8.w[0], plain8.w[1], plain8.w[2], plain8.w[3]}};
    bignum_neg_p25519(neg_plain, fe.w);
    secret(fe);
    bignum_neg_p25519(neg_marked, fe.w);
    declassify(neg_marked);
    expect_same("neg_p25519", neg_marked, neg_plain);
  }
}

// The entry points under whatever form the capability words select.
void check_entry_points() {
  struct Bytes32 {
    uint8_t b[32];
  };
  struct Bytes64 {
    uint8_t b[64];
  };
  Bytes32 priv, peer_priv, peer_pub, pub_plain, pub_marked, shared_plain, shared_marked;
  for (int i = 0; i < 32; i++) {
    priv.b[i] = static_cast<uint8_t>(i * 7 + 1);
    peer_priv.b[i] = static_cast<uint8_t>(i * 13 + 5);
  }
  X25519_public_from_private(peer_pub.b, peer_priv.b);

  X25519_public_from_private(pub_plain.b, priv.b);
  Bytes32 ps = priv;
  secret(ps);
  X25519_public_from_private(pub_marked.b, ps.b);
  declassify(pub_marked);
  expect_same("X25519_public_from_private", pub_marked, pub_plain);

  const int ok_plain = X25519(shared_plain.b, priv.b, peer_pub.b);
  ps = priv;
  secret(ps);
  int ok_marked = X25519(shared_marked.b, ps.b, peer_pub.b);
  declassify(ok_marked);
  declassify(shared_marked);
  expect_same("X25519 result", ok_marked, ok_plain);
  expect_same("X25519", shared_marked, shared_plain);

  Bytes32 seed = priv;
  Bytes32 ed_pub_plain, ed_pub_marked;
  Bytes64 ed_priv_plain, ed_priv_marked, sig_plain, sig_marked;
  ED25519_keypair_from_seed(ed_pub_plain.b, ed_priv_plain.b, seed.b);
  secret(seed);
  ED25519_keypair_from_seed(ed_pub_marked.b, ed_priv_marked.b, seed.b);
  declassify(ed_pub_marked);
  expect_same("ED25519_keypair_from_seed", ed_pub_marked, ed_pub_plain);

  const uint8_t message[100] = {1, 2, 3};
  const uint8_t context[3] = {'c', 't', 'x'};
  for (int form = kEd25519Plain; form <= kEd25519Ph; form++) {
    const uint8_t* ctx = form == kEd25519Plain ? nullptr : context;
    const size_t ctx_len = form == kEd25519Plain ? 0 : sizeof(context);
    ed25519_sign_internal(form, sig_plain.b, message, sizeof(message), ed_priv_plain.b, ctx,
                          ctx_len);
    Bytes64 key = ed_priv_plain;
    secret(key);
    ed25519_sign_internal(form, sig_marked.b, message, sizeof(message), key.b, ctx, ctx_len);
    declassify(sig_marked);
    expect_same("ed25519_sign_internal", sig_marked, sig_plain);
    if (ed25519_verify_internal(form, message, sizeof(message), sig_marked.b, ed_pub_plain.b, ctx,
                                ctx_len) != 1) {
      std::fprintf(stderr, "constant_time_check: signature of form %d does not verify\n", form);
      failures++;
    }
  }
}

// Whether the processor has BMI2 and ADX. Read from the kernel's /proc/cpuinfo: valgrind
// runs these instructions but hides ADX from CPUID, which __builtin_cpu_supports reads.
bool processor_has_bmi2_adx() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line);
    bool bmi2 = false, adx = false;
    for (std::string w; words >> w;) {
      bmi2 |= w == "bmi2";
      adx |= w == "adx";
    }
    return bmi2 && adx;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--self-check") {
    return branch_on_secret();
  }
  check_form({"alt", curve25519_x25519_alt, curve25519_x25519base_alt, bignum_madd_n25519_alt,
              edwards25519_decode_alt, edwards25519_scalarmulbase_alt,
              edwards25519_scalarmuldouble_alt});
  if (processor_has_bmi2_adx()) {
    check_form({"bmi2_adx", curve25519_x25519, curve25519_x25519base, bignum_madd_n25519,
                edwards25519_decode, edwards25519_scalarmulbase, edwards25519_scalarmuldouble});
  } else {
    std::printf("constant_time_check: no BMI2/ADX here, the plain-named forms are not run\n");
  }
  check_entry_points();
  return failures == 0 ? 0 : 1;
}
