// Lets a test look at a block at the moment it reaches the platform free(): the test
// binary interposes free() (outside sanitizer builds) and checks the watched block's
// bytes before handing it on.
#pragma once

#include <cstddef>

namespace tazu_lc {

bool free_watch_available();
void watch_next_free(void* block, size_t size);
bool watched_block_was_freed();
bool watched_block_was_zero();

}  // namespace tazu_lc
