/*
 * Picks which build of the tokenizer runs on this processor. can_run tests the processor's
 * features, best_string_scan_kernel takes the first kernel that passes, and index_ops turns it
 * into a table of operations, whose address is kept in the atomic g_index_ops.
 * set_string_scan_kernel replaces that choice with a given kernel.
 */
#include "string_scan.hpp"

namespace tazu_vorlin_json::deserialize::detail {

#if defined(__x86_64__)

bool can_run(StringScanKernel kernel) {
  switch (kernel) {
    case StringScanKernel::Portable:
    case StringScanKernel::Sse2:
      return true;
    case StringScanKernel::Avx2:
      // The kernel is chosen during static initialisation, possibly before the compiler's
      // own constructor has read the processor's features.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    case StringScanKernel::Avx2Index:
      __builtin_cpu_init();
      // Its number reader uses LZCNT ("lzcnt", which both GCC and Clang know by that name).
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("pclmul") &&
             __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("lzcnt");
    // The AVX2 index check comes first: it also runs __builtin_cpu_init, which the feature tests
    // after it rely on.
    case StringScanKernel::Avx512Index:
      return can_run(StringScanKernel::Avx2Index) && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512vbmi2");
  }
  return false;
}

#else

bool can_run(StringScanKernel kernel) { return kernel == StringScanKernel::Portable; }

#endif

// Order matters: a processor that passes the AVX-512 check passes all the later ones too, so the
// most demanding kernel is tried first.
StringScanKernel best_string_scan_kernel() {
  if (can_run(StringScanKernel::Avx512Index)) return StringScanKernel::Avx512Index;
  if (can_run(StringScanKernel::Avx2Index)) return StringScanKernel::Avx2Index;
  if (can_run(StringScanKernel::Avx2)) return StringScanKernel::Avx2;
  if (can_run(StringScanKernel::Sse2)) return StringScanKernel::Sse2;
  return StringScanKernel::Portable;
}

namespace {

const IndexOps* index_ops(StringScanKernel kernel) {
  switch (kernel) {
    case StringScanKernel::Avx512Index:
      return &kIndexOpsAvx512;
    case StringScanKernel::Avx2Index:
      return &kIndexOpsAvx2;
    case StringScanKernel::Avx2:
      return &kPerTokenOpsAvx2;
    case StringScanKernel::Sse2:
      return &kPerTokenOpsSse2;
    case StringScanKernel::Portable:
      break;
  }
  return &kPerTokenOpsPortable;
}

}  // namespace

// Null until a kernel is chosen or pinned.
std::atomic<const IndexOps*> g_index_ops{nullptr};

// Threads that race here store the same pointer, since the choice depends only on the processor,
// so relaxed order is enough between them.
const IndexOps* choose_index_ops() {
  const IndexOps* ops = index_ops(best_string_scan_kernel());
  g_index_ops.store(ops, std::memory_order_relaxed);
  return ops;
}

// The caller must check can_run(kernel) first: the kernel is stored as given, and an unsupported
// one would execute instructions the processor lacks.
void set_string_scan_kernel(StringScanKernel kernel) {
  g_index_ops.store(index_ops(kernel), std::memory_order_relaxed);
}

const char* name(StringScanKernel kernel) {
  switch (kernel) {
    case StringScanKernel::Avx512Index:
      return "avx512-index";
    case StringScanKernel::Avx2Index:
      return "avx2-index";
    case StringScanKernel::Avx2:
      return "avx2";
    case StringScanKernel::Sse2:
      return "sse2";
    case StringScanKernel::Portable:
      break;
  }
  return "portable";
}

}  // namespace tazu_vorlin_json::deserialize::detail
