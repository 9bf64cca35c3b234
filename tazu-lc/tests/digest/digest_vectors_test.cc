// Published vectors for every digest, HMAC, HKDF and the TLS PRF. The files are read at
// run time: the NIST CAVP and RFC files from the packaged vector collection, and our own
// small files for what no package ships (MD4, the TLS PRF).

#include "digest_vectors.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tazu_lc/digest.h"
#include "tazu_lc/hkdf.h"
#include "tazu_lc/hmac.h"

namespace tazu_lc {
namespace {

// Reads one vector file and fails the test if reading reports an error or yields no records. The
// checks are EXPECT because ASSERT returns without a value, which a function that returns the
// records cannot do. After a failure the caller still gets whatever was read, and its loop over an
// empty list does not run.
std::vector<VectorRecord> load(const std::string& dir, const std::string& relative) {
  std::string error;
  std::vector<VectorRecord> records = read_vector_file(dir + "/" + relative, &error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_FALSE(records.empty()) << relative << " holds no vectors";
  return records;
}

// An empty folder name is reported here first, because load() would go on to try the path made of
// "/" and the relative name, and its error would not say that the setting is missing.
std::vector<VectorRecord> packaged(const std::string& relative) {
  const std::string dir = packaged_vectors_dir();
  EXPECT_FALSE(dir.empty()) << "TAZU_LC_TEST_VECTORS is not set";
  return load(dir, relative);
}

std::vector<VectorRecord> own(const std::string& relative) {
  const std::string dir = own_test_data_dir();
  EXPECT_FALSE(dir.empty()) << "the test data folder was not given at build time";
  return load(dir, relative);
}

// The message of a CAVP record: "Len" counts bits and the empty message is written "00".
std::vector<uint8_t> message_of(const VectorRecord& record) {
  std::vector<uint8_t> msg = record.bytes("Msg");
  if (record.has("Len")) {
    // Len = 24 keeps three bytes, and Len = 0 with Msg = 00 cuts the one parsed byte down to
    // nothing. Without this step the empty message would be hashed as a single zero byte. A record
    // with no Len keeps its Msg as parsed.
    msg.resize(std::stoul(record.at("Len")) / 8);
  }
  return msg;
}

// Hashes through a digest context, feeding the message in pieces of `piece` bytes
// (0: all at once), so the buffered paths run too.
std::vector<uint8_t> digest_of(const EVP_MD* md, const std::vector<uint8_t>& msg, size_t out_len,
                               size_t piece = 0) {
  // The context is initialised before its first use and cleaned up after its last. The parentheses
  // round the two function names keep a function-like macro of the same name from being expanded
  // there.
  EVP_MD_CTX ctx;
  (EVP_MD_CTX_init)(&ctx);
  std::vector<uint8_t> out(out_len);
  EXPECT_EQ(EVP_DigestInit_ex(&ctx, md, nullptr), 1);
  // An empty message takes two different routes: with piece 0 it gives one update of length zero,
  // and with a piece size the loop makes no update call at all.
  if (piece == 0) {
    EXPECT_EQ(EVP_DigestUpdate(&ctx, msg.data(), msg.size()), 1);
  } else {
    // The last piece is cut to what is left, so 16 bytes in pieces of 7 go in as 7, 7 and 2. With
    // a 64-byte block, nine such pieces leave 63 bytes waiting, and the tenth completes the block
    // with one byte and starts the next with six.
    for (size_t off = 0; off < msg.size(); off += piece) {
      const size_t n = std::min(piece, msg.size() - off);
      EXPECT_EQ(EVP_DigestUpdate(&ctx, msg.data() + off, n), 1);
    }
  }
  // An extendable-output digest has no length of its own, so it is told how many bytes to write. A
  // fixed-length digest reports its length instead, and out_len must then equal md->md_size, both
  // for the check and for the buffer to be large enough.
  if ((md->flags & kEvpMdFlagXof) != 0) {
    EXPECT_EQ(md->final_xof(&ctx, out.data(), out.size()), 1);
  } else {
    unsigned len = 0;
    EXPECT_EQ(EVP_DigestFinal_ex(&ctx, out.data(), &len), 1);
    EXPECT_EQ(len, out_len);
  }
  (EVP_MD_CTX_cleanup)(&ctx);
  return out;
}

// One test parameter: a vector file and the digest it belongs to. The digest is held as a pointer
// to its getter, which is called when the test runs.
struct HashFile {
  const char* path;
  const EVP_MD* (*md)();
  // True for the packaged collection, false for our own data folder. The plain message test is the
  // one that reads it; the Monte Carlo and SHAKE tests go to the packaged folder whatever it says.
  bool packaged;
};

// Readable test names in ctest (the default would print the record's bytes).
void PrintTo(const HashFile& file, std::ostream* os) { *os << file.path; }

// Test names from the file name: "hashes/SHA2/SHA256ShortMsg.rsp" gives "SHA256ShortMsg".
std::string file_label(const char* path) {
  std::string name(path);
  // With no slash in the path, find_last_of gives npos, and npos + 1 wraps to 0, so
  // "md4_rfc1320.txt" is kept whole.
  name = name.substr(name.find_last_of('/') + 1);
  name = name.substr(0, name.find('.'));
  // GoogleTest takes only letters, digits and underscores in a parameter's name, so "rfc-1321"
  // becomes "rfc_1321". The cast is needed because isalnum is undefined for negative char values.
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}
// Works for any parameter type with a path member, here HashFile and MacFile. The folder is
// dropped from the label, so two files of one suite must not share a base name, as GoogleTest
// requires unique names.
template <typename Param>
std::string param_label(const ::testing::TestParamInfo<Param>& info) {
  return file_label(info.param.path);
}

class LcDigestVectorTest : public ::testing::TestWithParam<HashFile> {};

TEST_P(LcDigestVectorTest, MessagesGiveThePublishedDigest) {
  const HashFile& file = GetParam();
  const EVP_MD* md = file.md();
  // Counts the records really compared. Without it, a file in which no record has the wanted
  // fields would pass without hashing anything.
  int checked = 0;
  for (const VectorRecord& record : file.packaged ? packaged(file.path) : own(file.path)) {
    if (!record.has("MD") || !record.has("Msg")) {
      continue;
    }
    const std::vector<uint8_t> msg = message_of(record);
    const std::string expected = record.at("MD");
    // Digests are compared as hex text, so a failure prints readable values, and the path and line
    // lead straight to the record. ASSERT stops at the first mismatch rather than reporting each
    // later record too.
    ASSERT_EQ(to_hex(digest_of(md, msg, md->md_size)), expected) << file.path << ":" << record.line;
    // The same message in odd-sized pieces.
    ASSERT_EQ(to_hex(digest_of(md, msg, md->md_size, 7)), expected)
        << file.path << ":" << record.line;
    checked++;
  }
  EXPECT_GT(checked, 0);
}

// Each entry becomes a test of its own, named after its file. MD4 is the one entry read from our
// own data folder.
INSTANTIATE_TEST_SUITE_P(
    Files, LcDigestVectorTest,
    ::testing::Values(HashFile{"md4_rfc1320.txt", EVP_md4, false},
                      HashFile{"hashes/MD5/rfc-1321.txt", EVP_md5, true},
                      HashFile{"hashes/ripemd160/ripevectors.txt", EVP_ripemd160, true},
                      HashFile{"hashes/SHA1/SHA1ShortMsg.rsp", EVP_sha1, true},
                      HashFile{"hashes/SHA1/SHA1LongMsg.rsp", EVP_sha1, true},
                      HashFile{"hashes/SHA2/SHA224ShortMsg.rsp", EVP_sha224, true},
                      HashFile{"hashes/SHA2/SHA224LongMsg.rsp", EVP_sha224, true},
                      HashFile{"hashes/SHA2/SHA256ShortMsg.rsp", EVP_sha256, true},
                      HashFile{"hashes/SHA2/SHA256LongMsg.rsp", EVP_sha256, true},
                      HashFile{"hashes/SHA2/SHA384ShortMsg.rsp", EVP_sha384, true},
                      HashFile{"hashes/SHA2/SHA384LongMsg.rsp", EVP_sha384, true},
                      HashFile{"hashes/SHA2/SHA512ShortMsg.rsp", EVP_sha512, true},
                      HashFile{"hashes/SHA2/SHA512LongMsg.rsp", EVP_sha512, true},
                      HashFile{"hashes/SHA2/SHA512_224ShortMsg.rsp", EVP_sha512_224, true},
                      HashFile{"hashes/SHA2/SHA512_224LongMsg.rsp", EVP_sha512_224, true},
                      HashFile{"hashes/SHA2/SHA512_256ShortMsg.rsp", EVP_sha512_256, true},
                      HashFile{"hashes/SHA2/SHA512_256LongMsg.rsp", EVP_sha512_256, true},
                      HashFile{"hashes/SHA3/SHA3_224ShortMsg.rsp", EVP_sha3_224, true},
                      HashFile{"hashes/SHA3/SHA3_224LongMsg.rsp", EVP_sha3_224, true},
                      HashFile{"hashes/SHA3/SHA3_256ShortMsg.rsp", EVP_sha3_256, true},
                      HashFile{"hashes/SHA3/SHA3_256LongMsg.rsp", EVP_sha3_256, true},
                      HashFile{"hashes/SHA3/SHA3_384ShortMsg.rsp", EVP_sha3_384, true},
                      HashFile{"hashes/SHA3/SHA3_384LongMsg.rsp", EVP_sha3_384, true},
                      HashFile{"hashes/SHA3/SHA3_512ShortMsg.rsp", EVP_sha3_512, true},
                      HashFile{"hashes/SHA3/SHA3_512LongMsg.rsp", EVP_sha3_512, true}),
    param_label<HashFile>);

// The Monte Carlo tests chain 100 000 hashes, so any slip in padding or state handling
// anywhere along the way shows.
class LcDigestMonteTest : public ::testing::TestWithParam<HashFile> {};

TEST_P(LcDigestMonteTest, ChainsGiveThePublishedCheckpoints) {
  const HashFile& file = GetParam();
  const EVP_MD* md = file.md();
  // The two families chain differently, and the block size tells them apart: SHA-1 and SHA-2 use
  // 64 or 128 bytes, while SHA3-256 uses 136 and SHA3-512 uses 72.
  const bool is_sha3 = md->block_size != 64 && md->block_size != 128;
  // Kept outside the loop because the records depend on each other: the result of one checkpoint
  // is the starting value of the next, so they must be taken in file order.
  std::vector<uint8_t> seed;
  int checked = 0;
  for (const VectorRecord& record : packaged(file.path)) {
    if (record.has("Seed")) {
      seed = record.bytes("Seed");
      continue;
    }
    if (!record.has("MD")) {
      continue;
    }
    // A checkpoint that comes before any Seed record has nothing to start from.
    ASSERT_FALSE(seed.empty());
    if (is_sha3) {
      // MD[i] = H(MD[i-1]) a thousand times.
      for (int i = 0; i < 1000; i++) {
        seed = digest_of(md, seed, md->md_size);
      }
    } else {
      // MD[i] = H(MD[i-3] ‖ MD[i-2] ‖ MD[i-1]), starting from three copies of the seed.
      std::vector<uint8_t> m0 = seed, m1 = seed, m2 = seed;
      // Starting at 3 and ending before 1003 gives 1000 hashes per checkpoint. The first hashes
      // three copies of the seed, and from i = 6 on all three parts are computed digests. The
      // message is built before the window moves, and m0 must take m1 before m1 takes m2, or a
      // digest would be lost.
      for (int i = 3; i < 1003; i++) {
        std::vector<uint8_t> msg = m0;
        msg.insert(msg.end(), m1.begin(), m1.end());
        msg.insert(msg.end(), m2.begin(), m2.end());
        m0 = m1;
        m1 = m2;
        m2 = digest_of(md, msg, md->md_size);
      }
      seed = m2;
    }
    ASSERT_EQ(to_hex(seed), record.at("MD")) << file.path << ":" << record.line;
    checked++;
  }
  // A hundred checkpoints of a thousand hashes make up the full chain, so a file cut short fails
  // here.
  EXPECT_EQ(checked, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LcDigestMonteTest,
    ::testing::Values(HashFile{"hashes/SHA1/SHA1Monte.rsp", EVP_sha1, true},
                      HashFile{"hashes/SHA2/SHA224Monte.rsp", EVP_sha224, true},
                      HashFile{"hashes/SHA2/SHA256Monte.rsp", EVP_sha256, true},
                      HashFile{"hashes/SHA2/SHA384Monte.rsp", EVP_sha384, true},
                      HashFile{"hashes/SHA2/SHA512Monte.rsp", EVP_sha512, true},
                      HashFile{"hashes/SHA2/SHA512_224Monte.rsp", EVP_sha512_224, true},
                      HashFile{"hashes/SHA2/SHA512_256Monte.rsp", EVP_sha512_256, true},
                      HashFile{"hashes/SHA3/SHA3_256Monte.rsp", EVP_sha3_256, true},
                      HashFile{"hashes/SHA3/SHA3_512Monte.rsp", EVP_sha3_512, true}),
    param_label<HashFile>);

class LcShakeVectorTest : public ::testing::TestWithParam<HashFile> {};

TEST_P(LcShakeVectorTest, MessagesGiveThePublishedOutput) {
  const HashFile& file = GetParam();
  const EVP_MD* md = file.md();
  int checked = 0;
  for (const VectorRecord& record : packaged(file.path)) {
    if (!record.has("Output") || !record.has("Msg")) {
      continue;
    }
    const std::vector<uint8_t> msg = message_of(record);
    const std::string expected = record.at("Output");
    // Two hex digits make one byte, so 64 digits ask for 32 bytes. The length is taken per record,
    // so records of one file may differ in it.
    const size_t out_len = expected.size() / 2;
    ASSERT_EQ(to_hex(digest_of(md, msg, out_len)), expected) << file.path << ":" << record.line;
    // Neither SHAKE block, 168 bytes for SHAKE128 and 136 for SHAKE256, is a multiple of 5, so
    // some pieces of a long message straddle a block boundary.
    ASSERT_EQ(to_hex(digest_of(md, msg, out_len, 5)), expected) << file.path << ":" << record.line;
    // The one-shot interface with the length as input.
    std::vector<uint8_t> out(out_len);
    unsigned len = static_cast<unsigned>(out_len);
    ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr), 1);
    ASSERT_EQ(to_hex(out), expected);
    checked++;
  }
  EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LcShakeVectorTest,
    ::testing::Values(HashFile{"hashes/SHAKE/SHAKE128ShortMsg.rsp", EVP_shake128, true},
                      HashFile{"hashes/SHAKE/SHAKE128LongMsg.rsp", EVP_shake128, true},
                      HashFile{"hashes/SHAKE/SHAKE128VariableOut.rsp", EVP_shake128, true},
                      HashFile{"hashes/SHAKE/SHAKE256ShortMsg.rsp", EVP_shake256, true},
                      HashFile{"hashes/SHAKE/SHAKE256LongMsg.rsp", EVP_shake256, true},
                      HashFile{"hashes/SHAKE/SHAKE256VariableOut.rsp", EVP_shake256, true}),
    param_label<HashFile>);

// Like HashFile but without the folder flag, since the HMAC files all come from the packaged
// collection.
struct MacFile {
  const char* path;
  const EVP_MD* (*md)();
};
// GoogleTest finds PrintTo by the argument's namespace, so it has to stay in the same namespace as
// the type.
void PrintTo(const MacFile& file, std::ostream* os) { *os << file.path; }

class LcHmacVectorTest : public ::testing::TestWithParam<MacFile> {};

TEST_P(LcHmacVectorTest, KeysAndMessagesGiveThePublishedMac) {
  const MacFile& file = GetParam();
  const EVP_MD* md = file.md();
  int checked = 0;
  for (const VectorRecord& record : packaged(file.path)) {
    if (!record.has("Key") || !record.has("MD")) {
      continue;
    }
    const std::vector<uint8_t> key = record.bytes("Key"), msg = record.bytes("Msg");
    // Its size counts hex digits, not bytes: a MAC published as 32 digits has only the first 16
    // bytes of ours compared, while the full length is still checked through mac_len.
    const std::string expected = record.at("MD");
    uint8_t mac[kEvpMaxMdSize];
    unsigned mac_len = 0;
    // HMAC returns the output pointer on success, hence the comparison with mac rather than with
    // 1.
    ASSERT_EQ(HMAC(md, key.data(), key.size(), msg.data(), msg.size(), mac, &mac_len), mac);
    ASSERT_EQ(mac_len, md->md_size);
    // Some published MACs are truncated: compare what the file gives.
    ASSERT_EQ(to_hex(mac, mac_len).substr(0, expected.size()), expected)
        << file.path << ":" << record.line;
    checked++;
  }
  EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, LcHmacVectorTest,
                         ::testing::Values(MacFile{"HMAC/rfc-2202-md5.txt", EVP_md5},
                                           MacFile{"HMAC/rfc-2202-sha1.txt", EVP_sha1},
                                           MacFile{"HMAC/rfc-4231-sha224.txt", EVP_sha224},
                                           MacFile{"HMAC/rfc-4231-sha256.txt", EVP_sha256},
                                           MacFile{"HMAC/rfc-4231-sha384.txt", EVP_sha384},
                                           MacFile{"HMAC/rfc-4231-sha512.txt", EVP_sha512}),
                         param_label<MacFile>);

// Maps the names used in the vector files, with or without the dash for the SHA digests, to a
// digest. An unknown name gives null, which callers must check before use.
const EVP_MD* digest_named(const std::string& name) {
  if (name == "SHA-1" || name == "SHA1") return EVP_sha1();
  if (name == "SHA-256" || name == "SHA256") return EVP_sha256();
  if (name == "SHA-384" || name == "SHA384") return EVP_sha384();
  if (name == "SHA-512" || name == "SHA512") return EVP_sha512();
  if (name == "MD5-SHA1") return EVP_md5_sha1();
  return nullptr;
}

TEST(LcHkdfVectorTest, Rfc5869CasesGiveThePublishedPrkAndOkm) {
  int checked = 0;
  for (const char* path : {"KDF/rfc-5869-HKDF-SHA256.txt", "KDF/rfc-5869-HKDF-SHA1.txt"}) {
    // A case may be broken by blank lines, so gather fields until its OKM.
    VectorRecord record;
    for (const VectorRecord& part : packaged(path)) {
      if (record.fields.empty()) {
        record.line = part.line;
      }
      record.fields.insert(part.fields.begin(), part.fields.end());
      // The OKM closes a case, so its other fields must stand in the same part or an earlier one.
      if (!record.has("OKM")) {
        continue;
      }
      const EVP_MD* md = digest_named(record.at("Hash"));
      ASSERT_NE(md, nullptr) << record.at("Hash");
      const std::vector<uint8_t> ikm = record.bytes("IKM"), salt = record.bytes("salt"),
                                 info = record.bytes("info");
      const size_t length = std::stoul(record.at("L"));

      std::vector<uint8_t> okm(length);
      ASSERT_EQ(HKDF(okm.data(), okm.size(), md, ikm.data(), ikm.size(), salt.data(), salt.size(),
                     info.data(), info.size()),
                1);
      EXPECT_EQ(to_hex(okm), record.at("OKM")) << path << ":" << record.line;

      uint8_t prk[kEvpMaxMdSize];
      size_t prk_len = 0;
      // The two steps are run separately as well: extract must give the published PRK, and
      // expanding that PRK must give the same bytes as the single HKDF call above.
      ASSERT_EQ(HKDF_extract(prk, &prk_len, md, ikm.data(), ikm.size(), salt.data(), salt.size()),
                1);
      EXPECT_EQ(to_hex(prk, prk_len), record.at("PRK")) << path << ":" << record.line;
      std::vector<uint8_t> expanded(length);
      ASSERT_EQ(
          HKDF_expand(expanded.data(), expanded.size(), md, prk, prk_len, info.data(), info.size()),
          1);
      EXPECT_EQ(expanded, okm);
      checked++;
      // Without this reset, fields of the finished case would still be there when the next one is
      // gathered.
      record = VectorRecord{};
    }
  }
  // The two files hold seven cases together, so one lost while gathering shows up here.
  EXPECT_EQ(checked, 7);
}

TEST(LcTlsPrfVectorTest, RecordedResultsAreReproduced) {
  int checked = 0;
  for (const VectorRecord& record : own("tls_prf.txt")) {
    const EVP_MD* md = digest_named(record.at("Hash"));
    ASSERT_NE(md, nullptr) << record.at("Hash");
    const std::vector<uint8_t> secret = record.bytes("Secret"), label = record.bytes("Label"),
                               seed = record.bytes("Seed"), expected = record.bytes("Output");
    const std::string label_text(label.begin(), label.end());
    // The seed goes in as two parts, as TLS passes the two randoms.
    const size_t split = seed.size() / 2;
    std::vector<uint8_t> out(expected.size());
    // A 64-byte seed goes in as 32 and 32, and an odd length gives the spare byte to the second
    // part. Joined, the parts are always the whole seed.
    ASSERT_EQ(CRYPTO_tls1_prf(md, out.data(), out.size(), secret.data(), secret.size(),
                              label_text.data(), label_text.size(), seed.data(), split,
                              seed.data() + split, seed.size() - split),
              1);
    EXPECT_EQ(to_hex(out), to_hex(expected)) << "record at line " << record.line;
    checked++;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace tazu_lc
