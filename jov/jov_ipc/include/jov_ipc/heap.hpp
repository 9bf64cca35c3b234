#pragma once

// Giving memory back to the system after a connection that held a lot of it.
//
// The allocator keeps one heap per thread that allocates (up to eight per core), and memory a
// connection freed stays resident in the heap of the worker that served it, ready for reuse
// there only. A desktop with many workers would then keep a large frame's or a flooded queue's
// worth of pages in every worker's heap, so its size under attack grew with the number of
// cores rather than with what it holds at once.

namespace jov_ipc {

// Returns the free pages of every heap to the system. It walks each heap under its lock, so
// it is for the end of a connection that held many megabytes, not for every connection.
void release_free_heap_pages();

}  // namespace jov_ipc
