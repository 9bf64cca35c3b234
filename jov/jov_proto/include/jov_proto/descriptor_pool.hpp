#pragma once

// The process-wide descriptor pool of the whole schema, built once from the descriptor
// set stored in the program. Callers that use it include libprotobuf's headers
// themselves; this header stays free of them.

#include <cstdint>
#include <span>

namespace google::protobuf {
class DescriptorPool;
}  // namespace google::protobuf

namespace jov_proto {

// Built on first use; concurrent first callers wait for the one build.
const google::protobuf::DescriptorPool& descriptor_pool();

// The same pool as a process-wide value: `*DESCRIPTOR_POOL`, `DESCRIPTOR_POOL->...`.
struct DescriptorPoolCell {
  const google::protobuf::DescriptorPool& get() const { return descriptor_pool(); }
  const google::protobuf::DescriptorPool& operator*() const { return get(); }
  const google::protobuf::DescriptorPool* operator->() const { return &get(); }
  operator const google::protobuf::DescriptorPool&() const {  // NOLINT(google-explicit-constructor)
    return get();
  }
};
inline constexpr DescriptorPoolCell DESCRIPTOR_POOL{};

// The stored descriptor set: the seven schema files with their comments, in the order
// jov_common, local, jovterm, stress, jov, remote, mux.
std::span<const std::uint8_t> stored_descriptor_set();

}  // namespace jov_proto
