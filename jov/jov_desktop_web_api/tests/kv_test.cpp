// The dashboard's key-value store and its compact encoding: the record the device-code
// sign-in keeps between its start and its polls, byte for byte, and what a reader refuses.
#include "jov_desktop_api/kv.hpp"

#include <gtest/gtest.h>

#include "jov_desktop/device_code_record.hpp"

namespace {

namespace kv = jov_desktop_api::kv;
using Bytes = std::vector<std::uint8_t>;

using StartRecord = jov_auth::keystone_id::StartDeviceAuthorizationResponse;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

const StartRecord kRecord{"d", "u", "v", "", 600, 5, "us-east-1", "s"};
const Bytes kRecordBytes =
    cat({{0x01, 'd', 0x01, 'u', 0x01, 'v', 0x00, 0xFB, 0xB0, 0x04, 0x0A, 0x09},
         text("us-east-1"),
         {0x01, 's'}});

TEST(KvEncoding, TheStartRecordEncodesFieldAfterField) {
  EXPECT_EQ(kv::encode(kRecord), kRecordBytes);
  EXPECT_EQ(kv::decode<StartRecord>(kRecordBytes), kRecord);
  struct Case {
    std::int32_t value;
    Bytes bytes;
  } ints[] = {{0, {0x00}},
              {-1, {0x01}},
              {5, {0x0A}},
              {125, {0xFA}},
              {126, {0xFB, 0xFC, 0x00}},
              {600, {0xFB, 0xB0, 0x04}},
              {-2147483648, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},
              {2147483647, {0xFC, 0xFE, 0xFF, 0xFF, 0xFF}}};
  for (const auto& c : ints) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(kv::encode(c.value), c.bytes);
    EXPECT_EQ(kv::decode<std::int32_t>(c.bytes), c.value);
  }
  auto long_text = kv::encode(std::string(300, 'x'));
  EXPECT_EQ(Bytes(long_text.begin(), long_text.begin() + 3), (Bytes{0xFB, 0x2C, 0x01}));
}

TEST(KvEncoding, TheReaderRefusesWhatIsNotOneWholeValue) {
  using K = kv::Error::Kind;
  auto extra = kRecordBytes;
  extra.push_back(0);
  auto short_by_one = Bytes(kRecordBytes.begin(), kRecordBytes.end() - 1);
  struct Case {
    const char* what;
    Bytes bytes;
    K kind;
  } cases[] = {
      {"a byte left over", extra, K::TrailingBytes},
      {"the last byte missing", short_by_one, K::UnexpectedEnd},
      {"varint marker FE", cat({Bytes{0x01, 'd', 0x01, 'u', 0x01, 'v', 0x00, 0xFE}}),
       K::ReservedVarint},
      {"varint marker FF", Bytes{0xFF}, K::ReservedVarint},
      {"not UTF-8", Bytes{0x02, 0xC3, 0x28}, K::InvalidUtf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<K> kind;
    if (c.what[0] == 'n') {
      if (auto r = kv::decode<std::string>(c.bytes); !r) kind = r.error().kind();
    } else {
      if (auto r = kv::decode<StartRecord>(c.bytes); !r) kind = r.error().kind();
    }
    EXPECT_EQ(kind, c.kind);
  }
  // A longer form than needed is read; a zigzag value beyond 32 bits is not.
  EXPECT_EQ(kv::decode<std::string>(cat({{0xFB, 0x05, 0x00}, text("hello")})), "hello");
  auto big = kv::decode<std::int32_t>(Bytes{0xFD, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), K::IntegerOutOfRange);
}

TEST(DashKVStore, KeepsTheRecordUnderItsPairKeyAndReplacesIt) {
  auto store = kv::DashKVStore::create();
  auto key = std::pair<std::string, std::string>{"keystone-id-data", "5f0c-..."};
  EXPECT_EQ(store->get<StartRecord>(key).value(), std::nullopt);
  store->set(key, kRecord);
  EXPECT_EQ(store->get<StartRecord>(key).value(), kRecord);
  // The key is two texts one after the other, nothing else.
  EXPECT_EQ(store->get_raw(cat({{16}, text("keystone-id-data"), {8}, text("5f0c-...")})),
            kRecordBytes);
  auto other = kRecord;
  other.interval = 7;
  store->set(key, other);
  EXPECT_EQ(store->get<StartRecord>(key).value(), other);
  // A stored value of another shape is a decode error, not a crash or a wrong record.
  store->set_raw(kv::encode(key), Bytes{0x01});
  EXPECT_FALSE(store->get<StartRecord>(key));
}

}  // namespace
