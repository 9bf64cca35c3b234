#include "jov_proto/descriptor_pool.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <cstdio>
#include <cstdlib>

namespace jov_proto {

namespace detail {
std::span<const std::uint8_t> stored_descriptor_set();
}  // namespace detail

namespace {

[[noreturn]] void broken_invariant(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

google::protobuf::DescriptorPool* build_pool() {
  const auto bytes = detail::stored_descriptor_set();
  google::protobuf::FileDescriptorSet set;
  if (!set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    broken_invariant("the stored descriptor set cannot be decoded");
  }
  auto* pool = new google::protobuf::DescriptorPool();
  for (const auto& file : set.file()) {
    if (pool->BuildFile(file) == nullptr)
      broken_invariant("the stored descriptor set does not build");
  }
  return pool;
}

}  // namespace

const google::protobuf::DescriptorPool& descriptor_pool() {
  // Built once; the static's guard makes concurrent first callers wait. Never released:
  // it lives as long as the process.
  static const google::protobuf::DescriptorPool* const pool = build_pool();
  return *pool;
}

std::span<const std::uint8_t> stored_descriptor_set() { return detail::stored_descriptor_set(); }

}  // namespace jov_proto
