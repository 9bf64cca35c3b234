# Writes the stored descriptor set IN as a C++ byte array into OUT.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}
"// Generated from the schema's descriptor set. Do not edit.
#include <cstddef>
#include <cstdint>
#include <span>

namespace jov_proto::detail {

alignas(8) static const std::uint8_t kDescriptorSet[${size}] = {
${bytes}
};

std::span<const std::uint8_t> stored_descriptor_set() { return kDescriptorSet; }

}  // namespace jov_proto::detail
")
