// The dashboard's key-value store: keeps what a page's multi-step requests need between
// steps (for example the device-code sign-in record between its start and its polls), in
// memory only, for the life of the process. Nothing is persisted or ever removed.
//
// Keys and values are stored as bytes of a compact encoding: no header and no field names,
// the fields one after another; an unsigned integer as a varint (0-250 one byte; 0xFB and
// 2 bytes, 0xFC and 4 bytes, 0xFD and 8 bytes, little-endian, shortest form written,
// longer forms read, 0xFE and 0xFF refused); a text as its byte length and its UTF-8 bytes;
// a signed 32-bit integer zigzag-mapped and written as a varint. A record type takes part
// by specialising `Codec`:
//
//   template <> struct kv::Codec<Record> {
//     static void encode(kv::Writer& w, const Record& r) { w.text(r.code); w.i32(r.interval); }
//     static base_error::Result<Record, kv::Error> decode(kv::Reader& r) { ... }
//   };
//   store.set(std::pair{"keystone-id-data", id}, record);
//   auto back = store.get<Record>(std::pair{"keystone-id-data", id});
#pragma once

#include <base_error/result.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jov_os_shim/error.hpp"

namespace jov_desktop_api::kv {

// A stored value that does not decode.
class Error : public jov_os_shim::StdError {
 public:
  enum class Kind { UnexpectedEnd, ReservedVarint, InvalidUtf8, IntegerOutOfRange, TrailingBytes };
  explicit Error(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string display() const override;

 private:
  Kind kind_;
};

class Writer {
 public:
  void varint(std::uint64_t value);
  void text(std::string_view value);
  void i32(std::int32_t value);
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] base_error::Result<std::uint64_t, Error> varint();
  [[nodiscard]] base_error::Result<std::string, Error> text();
  [[nodiscard]] base_error::Result<std::int32_t, Error> i32();
  // Fails when bytes are left over.
  [[nodiscard]] base_error::Result<void, Error> finish() const;

 private:
  [[nodiscard]] base_error::Result<std::uint64_t, Error> fixed(std::size_t width);
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static void encode(Writer& w, std::string_view value) { w.text(value); }
  static base_error::Result<std::string, Error> decode(Reader& r) { return r.text(); }
};
template <>
struct Codec<std::string_view> {
  static void encode(Writer& w, std::string_view value) { w.text(value); }
};
template <>
struct Codec<const char*> {
  static void encode(Writer& w, std::string_view value) { w.text(value); }
};
template <>
struct Codec<std::int32_t> {
  static void encode(Writer& w, std::int32_t value) { w.i32(value); }
  static base_error::Result<std::int32_t, Error> decode(Reader& r) { return r.i32(); }
};
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void encode(Writer& w, const std::pair<A, B>& value) {
    Codec<A>::encode(w, value.first);
    Codec<B>::encode(w, value.second);
  }
  static base_error::Result<std::pair<A, B>, Error> decode(Reader& r) {
    auto a = Codec<A>::decode(r);
    if (!a) return std::unexpected(a.error());
    auto b = Codec<B>::decode(r);
    if (!b) return std::unexpected(b.error());
    return std::pair<A, B>{std::move(*a), std::move(*b)};
  }
};

template <class T>
std::vector<std::uint8_t> encode(const T& value) {
  Writer w;
  Codec<T>::encode(w, value);
  return w.take();
}

// The whole input must be one value.
template <class T>
[[nodiscard]] base_error::Result<T, Error> decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  auto value = Codec<T>::decode(r);
  if (!value) return value;
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return value;
}

// In memory, safe to use from any task.
class DashKVStore {
 public:
  static std::shared_ptr<DashKVStore> create() { return std::make_shared<DashKVStore>(); }

  std::optional<std::vector<std::uint8_t>> get_raw(std::span<const std::uint8_t> key) const;
  void set_raw(std::vector<std::uint8_t> key, std::vector<std::uint8_t> value);

  // Encoding into memory cannot fail, so `set` has no error to report.
  template <class K, class V>
  void set(const K& key, const V& value) {
    set_raw(encode(key), encode(value));
  }
  // Nothing when the key is absent; an error when the stored value does not decode as V.
  template <class V, class K>
  [[nodiscard]] base_error::Result<std::optional<V>, Error> get(const K& key) const {
    auto raw = get_raw(encode(key));
    if (!raw) return std::optional<V>{};
    auto value = decode<V>(*raw);
    if (!value) return std::unexpected(value.error());
    return std::optional<V>(std::move(*value));
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::uint8_t>> values_;
};

using KVStore = DashKVStore;

}  // namespace jov_desktop_api::kv
