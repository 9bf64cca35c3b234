/*
 * Returns unused heap memory to the system through glibc's malloc_trim, keeping no padding at the
 * top.
 */
#include "jov_ipc/heap.hpp"

#include <malloc.h>

namespace jov_ipc {

void release_free_heap_pages() { ::malloc_trim(0); }

}  // namespace jov_ipc
