#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

// The portable MD4 compression function over `num_blocks` 64-byte blocks.
void md4_block_data_order(uint32_t* state, const uint8_t* in, size_t num_blocks);

}  // namespace tazu_lc
