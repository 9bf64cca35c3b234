/*
 * Declares the RIPEMD-160 compression step, which folds num_blocks 64-byte blocks into h.
 */
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

void ripemd160_block_data_order(uint32_t* h, const uint8_t* in, size_t num_blocks);

}  // namespace tazu_lc
