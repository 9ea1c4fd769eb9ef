/*
 * Probes the processor once for the highest search level it runs and keeps the level in use in one
 * global. That global starts at the probed level; a later request is checked against the same
 * probe, stored, and passed on to the byte scans so both layers change together.
 */
#include "digest/search/search_level.h"

#include "textio/byte_scan_level.h"

namespace torvapex {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// True when the processor runs every instruction of the exact rows' line
// search (EXACT_LINES_TARGET of exact_lines_avx512.cpp).
bool hasExactLinesFeatures() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("avx512bitalg") &&
         __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("gfni") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
  // 32-bit x86 builds therefore stop at kAvx2, whatever the processor offers.
  return false;
#endif
}
#endif

}  // namespace

const char* searchLevelName(SearchLevel level) {
  switch (level) {
    case SearchLevel::kPlain:
      return "Plain";
    case SearchLevel::kSse2:
      return "Sse2";
    case SearchLevel::kAvx2:
      return "Avx2";
    case SearchLevel::kAvx512:
      return "Avx512";
    case SearchLevel::kNeon:
      return "Neon";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "Unknown";
}

SearchLevel bestSearchLevel() {
  static const SearchLevel best = [] {
#if defined(__x86_64__) || defined(__i386__)
    // Fills the data that the __builtin_cpu_supports calls read, since this may run during static
    // initialisation.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
      return hasExactLinesFeatures() ? SearchLevel::kAvx512
                                     : SearchLevel::kAvx2;
    }
    if (__builtin_cpu_supports("sse2")) return SearchLevel::kSse2;
#elif defined(__aarch64__) && defined(__ARM_NEON)
    return SearchLevel::kNeon;
#endif
    return SearchLevel::kPlain;
  }();
  return best;
}

SearchLevel currentSearchLevel = bestSearchLevel();

SearchLevel setSearchLevel(SearchLevel level) {
  // An unsupported request becomes the best level, not the nearest lower one: kAvx2 on an ARM
  // processor gives kNeon.
  if (!hasLevel(bestSearchLevel(), level)) level = bestSearchLevel();
  currentSearchLevel = level;
  // kNeon is tested first because an x86 build's hasLevel compares numbers and would count 4 as
  // including kAvx2; kAvx512 maps to kAvx2 here.
  setByteScanLevel(level == SearchLevel::kNeon           ? ByteScanLevel::kNeon
                   : hasLevel(level, SearchLevel::kAvx2) ? ByteScanLevel::kAvx2
                   : hasLevel(level, SearchLevel::kSse2)
                       ? ByteScanLevel::kSse2
                       : ByteScanLevel::kPlain);
  return level;
}

}  // namespace torvapex
