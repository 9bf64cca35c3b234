// SHA-256 of the machine id, through our crypto library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace jov_util::detail {

std::array<uint8_t, 32> sha256(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace jov_util::detail
