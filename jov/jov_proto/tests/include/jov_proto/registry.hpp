#pragma once

// Every generated message and enum by its schema name, for tests and tools that walk the
// schema (the descriptor-pool round trip, the differential test, the fuzz target).

#include <base_error/result.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jov_proto/message.hpp"

namespace jov_proto::registry {

struct Reencoded {
  std::vector<std::uint8_t> bytes;
  std::size_t encoded_size = 0;
};

struct MessageEntry {
  std::string_view full_name;
  // Decodes `bytes` as the message and encodes the result again.
  base_error::Result<Reencoded, ProtoDecodeError> (*reencode)(std::span<const std::uint8_t> bytes);
  // Decodes `bytes` and renders the result.
  base_error::Result<std::string, ProtoDecodeError> (*render)(std::span<const std::uint8_t> bytes,
                                                              RenderOptions options);
  // Merges `bytes` into a default message (keeping what was read before a failure) and
  // encodes what it holds.
  std::vector<std::uint8_t> (*merge_partial)(std::span<const std::uint8_t> bytes);
};

template <class M>
MessageEntry entry() {
  return MessageEntry{
      M::kFullName,
      [](std::span<const std::uint8_t> bytes) -> base_error::Result<Reencoded, ProtoDecodeError> {
        auto m = M::decode(bytes);
        if (!m) return std::unexpected(std::move(m.error()));
        return Reencoded{m->encode_to_vec(), m->encoded_size()};
      },
      [](std::span<const std::uint8_t> bytes,
         RenderOptions options) -> base_error::Result<std::string, ProtoDecodeError> {
        auto m = M::decode(bytes);
        if (!m) return std::unexpected(std::move(m.error()));
        return debug_string(*m, options);
      },
      [](std::span<const std::uint8_t> bytes) {
        M m;
        (void)m.merge(bytes);
        return m.encode_to_vec();
      },
  };
}

struct EnumEntry {
  std::string_view full_name;
  const char* (*label)(std::int32_t value);
  const char* (*name)(std::int32_t value);
};

std::span<const MessageEntry> messages();
std::span<const EnumEntry> enums();

}  // namespace jov_proto::registry
