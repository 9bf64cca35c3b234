#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

// MD5 compression over `num_blocks` 64-byte blocks, written for the general registers
// (MD5 has no vector form worth having: every step depends on the previous one).
void md5_block_asm_data_order(uint32_t* state, const uint8_t* in, size_t num_blocks);

}  // namespace tazu_lc
