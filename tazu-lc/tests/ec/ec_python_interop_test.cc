// Interoperation with Python's `cryptography` in a real child process (python3 and the
// package are installed by scripts/install-deps): on every curve our private keys, points
// in both forms and signatures are checked there, and its keys, points, signatures and
// ECDH secrets are checked here.

#include <gtest/gtest.h>
#include <stdlib.h>  // mkdtemp
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "digest_vectors.h"
#include "ec_support.h"
#include "tazu_lc/bytestring.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"
#include "tazu_lc/rand.h"

namespace {

namespace tl = tazu_lc;
using ec_test::Curve;

// Writes lower case with the high half of each byte first. The results are compared as strings
// with the peer's fields, so the case of the digits matters.
std::string to_hex(const std::vector<uint8_t>& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    s += kDigits[v >> 4];
    s += kDigits[v & 15];
  }
  return s;
}

std::vector<uint8_t> point_bytes(const tl::EC_GROUP* g, const tl::EC_POINT* p, int form) {
  std::vector<uint8_t> out(1 + 2 * 66);
  out.resize(tl::EC_POINT_point2oct(g, p, form, out.data(), out.size(), nullptr));
  return out;
}

// Returns an empty vector on failure. The bytes are copied out so that the buffer handed over by
// CBB_finish can be freed here and callers have nothing to release.
std::vector<uint8_t> private_der(const tl::EC_KEY* key) {
  tl::CBB cbb;
  uint8_t* der = nullptr;
  size_t len = 0;
  if (!tl::CBB_init(&cbb, 0) || !tl::EC_KEY_marshal_private_key(&cbb, key, 0) ||
      !tl::CBB_finish(&cbb, &der, &len)) {
    return {};
  }
  std::vector<uint8_t> out(der, der + len);
  tl::OPENSSL_free(der);
  return out;
}

// One key and message sent to the peer. Copying the struct copies only the key pointer, so each
// key is freed once, through the vector at the end of the test. The curve points into the static
// table behind all_curves().
struct Ours {
  const Curve* curve;
  tl::EC_KEY* key;
  std::vector<uint8_t> msg;
};

TEST(EcPythonInteropTest, KeysPointsSignaturesAndSecretsBothWays) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/tazu-lc-ec-python-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir_template));
  const std::filesystem::path dir(dir_template);
  std::vector<Ours> ours;
  {
    // The stream lives in its own block so that it is flushed and closed before the child opens
    // the file. Each line holds the curve name, private DER, uncompressed point, compressed point,
    // message and signature.
    std::ofstream in(dir / "ours.txt");
    for (const Curve& c : ec_test::all_curves()) {
      for (int round = 0; round < 3; round++) {
        // The three rounds use messages of 1, 38 and 75 bytes.
        Ours o{&c, tl::EC_KEY_new_by_curve_name(c.nid), std::vector<uint8_t>(1 + round * 37)};
        ASSERT_TRUE(tl::EC_KEY_generate_key(o.key));
        tl::RAND_bytes(o.msg.data(), o.msg.size());
        const auto digest = ec_test::digest("SHA-256", o.msg);
        // Sized for the longest possible signature, then cut to the length actually written,
        // because trailing bytes would make the DER invalid.
        std::vector<uint8_t> sig(tl::ECDSA_size(o.key));
        unsigned sig_len = 0;
        ASSERT_TRUE(tl::ECDSA_sign(0, digest.data(), digest.size(), sig.data(), &sig_len, o.key));
        sig.resize(sig_len);
        const tl::EC_GROUP* g = c.group();
        const tl::EC_POINT* pub = tl::EC_KEY_get0_public_key(o.key);
        in << c.name << ' ' << to_hex(private_der(o.key)) << ' ' << to_hex(point_bytes(g, pub, 4))
           << ' ' << to_hex(point_bytes(g, pub, 2)) << ' ' << to_hex(o.msg) << ' ' << to_hex(sig)
           << '\n';
        ours.push_back(o);
      }
    }
  }
  const std::string script = tl::own_test_data_dir() + "/ec_python_peer.py";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string a = (dir / "ours.txt").string(), b = (dir / "theirs.txt").string();
    // Debian's interpreter, which sees the packaged module, before any other on the path.
    if (access("/usr/bin/python3", X_OK) == 0) {
      // exec returns only when it fails, so control then falls through to the search along the
      // path.
      execl("/usr/bin/python3", "python3", script.c_str(), a.c_str(), b.c_str(),
            static_cast<char*>(nullptr));
    }
    execlp("python3", "python3", script.c_str(), a.c_str(), b.c_str(), static_cast<char*>(nullptr));
    // Ends the child at once if no interpreter could be started. A normal return would carry on
    // running the test program in a second process. The parent sees the nonzero status and fails.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  // The answer file is read only after the child has exited with 0, so it is complete by then.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the Python side failed (status " << status << ")";

  std::ifstream out(dir / "theirs.txt");
  std::string line;
  size_t i = 0;
  while (std::getline(out, line) && !line.empty()) {
    ASSERT_LT(i, ours.size());
    // Answers carry no identifier and are matched by position, so the peer has to keep the order
    // of the input lines.
    const Ours& o = ours[i++];
    SCOPED_TRACE(o.curve->name);
    const tl::EC_GROUP* g = o.curve->group();
    std::istringstream fields(line);
    std::string der_hex, unc_hex, comp_hex, sig_hex, shared_hex;
    fields >> der_hex >> unc_hex >> comp_hex >> sig_hex >> shared_hex;
    // Their DER private key parses here and its point is the one they sent, in both forms.
    const auto der = ec_test::hex(der_hex);
    tl::CBS cbs;
    tl::CBS_init(&cbs, der.data(), der.size());
    tl::EC_KEY* theirs = tl::EC_KEY_parse_private_key(&cbs, g);
    ASSERT_NE(nullptr, theirs);
    const tl::EC_POINT* their_pub = tl::EC_KEY_get0_public_key(theirs);
    EXPECT_EQ(unc_hex, to_hex(point_bytes(g, their_pub, 4)));
    EXPECT_EQ(comp_hex, to_hex(point_bytes(g, their_pub, 2)));
    // Holds no private scalar, so verification below can depend only on the decoded point.
    tl::EC_KEY* their_public_only = tl::EC_KEY_new_by_curve_name(o.curve->nid);
    // Runs all checks twice, with the point decoded once from each form, so a decompression error
    // would also show in the signature and the secret.
    for (const std::string& enc_hex : {unc_hex, comp_hex}) {
      const auto enc = ec_test::hex(enc_hex);
      tl::EC_POINT* p = tl::EC_POINT_new(g);
      ASSERT_TRUE(tl::EC_POINT_oct2point(g, p, enc.data(), enc.size(), nullptr));
      EXPECT_EQ(0, tl::EC_POINT_cmp(g, p, their_pub, nullptr));
      ASSERT_TRUE(tl::EC_KEY_set_public_key(their_public_only, p));
      // Their signature verifies with the point alone; another message does not.
      const auto digest = ec_test::digest("SHA-256", o.msg);
      const auto sig = ec_test::hex(sig_hex);
      EXPECT_TRUE(tl::ECDSA_verify(0, digest.data(), digest.size(), sig.data(), sig.size(),
                                   their_public_only));
      // Flipping the top bit of the digest stands in for a different message. The failure is
      // expected, so the error queue is cleared afterwards.
      auto other = digest;
      other[0] ^= 0x80;
      EXPECT_FALSE(tl::ECDSA_verify(0, other.data(), other.size(), sig.data(), sig.size(),
                                    their_public_only));
      tl::ERR_clear_error();
      // The secret agrees.
      uint8_t shared[66];
      size_t shared_len = sizeof(shared);
      // Combines their public point with our private key; the peer sent the secret that it
      // computed for the same pair.
      ASSERT_TRUE(tl::ECDH_compute_shared_secret(shared, &shared_len, p, o.key));
      EXPECT_EQ(shared_hex, to_hex(std::vector<uint8_t>(shared, shared + shared_len)));
      tl::EC_POINT_free(p);
    }
    tl::EC_KEY_free(their_public_only);
    tl::EC_KEY_free(theirs);
  }
  // Catches a peer that stopped early: without this, a short or empty answer file would pass.
  EXPECT_EQ(ours.size(), i);
  for (Ours& o : ours) tl::EC_KEY_free(o.key);
  std::filesystem::remove_all(dir);
}

}  // namespace
