// The instruction set that the digestion's byte work (the site search and the
// capitalising of sequence lines) runs with: found once from the processor,
// chosen for a run by prepareScan. Tests and benchmarks lower it to run every
// level's code; no result depends on it. Program thread only.

#ifndef TORVAPEX_DIGEST_SEARCH_SEARCH_LEVEL_H_
#define TORVAPEX_DIGEST_SEARCH_SEARCH_LEVEL_H_

namespace torvapex {

// kPlain works everywhere; kSse2 and kAvx2 exist on x86 processors that have
// them; kAvx512 is kAvx2 with the AVX-512 search of exact rows' lines
// (exact_lines_avx512.h), on x86-64 processors with the AVX-512 features it
// uses. kNeon is the 64-bit ARM processors' level (NEON is part of every
// one), with the strategies of kAvx2 at 16 bytes a vector.
enum class SearchLevel : int {
  kPlain = 0,
  kSse2 = 1,
  kAvx2 = 2,
  kAvx512 = 3,
  kNeon = 4
};

// The name of `level` ("Plain", "Sse2", "Avx2", "Avx512", "Neon").
const char* searchLevelName(SearchLevel level);

// The highest level this processor runs (kAvx2 and kAvx512 only where the
// system also saves the registers they use).
SearchLevel bestSearchLevel();

// The level in use: bestSearchLevel() until setSearchLevel changes it. A plain
// variable, set when the program starts rather than on first use, so that the
// capitalising, which asks for it on every line, reads it without a guard.
extern SearchLevel currentSearchLevel;

inline SearchLevel searchLevel() { return currentSearchLevel; }

// Makes the searches use `level` from the next prepareScan on (and the byte
// scans of the file layer the same width), lowered to bestSearchLevel() where
// the processor lacks it. Returns the level taken.
SearchLevel setSearchLevel(SearchLevel level);

// True where `level` includes `wanted`: every x86 level includes those below
// it, and kNeon includes only kPlain. An x86 build never runs at kNeon
// (setSearchLevel lowers it), so only other builds test a level for it, and
// the x86 build's per-line tests stay one compare.
inline bool hasLevel(SearchLevel level, SearchLevel wanted) {
  if (wanted == SearchLevel::kNeon) return level == wanted;
#if !defined(__x86_64__) && !defined(__i386__)
  if (level == SearchLevel::kNeon) return wanted == SearchLevel::kPlain;
#endif
  return static_cast<int>(level) >= static_cast<int>(wanted);
}

// True for the levels with the short-rows and all-rows strategies and the
// shared pass: AVX2 and up, and NEON.
inline bool hasSharedPass(SearchLevel level) {
  return level == SearchLevel::kNeon || hasLevel(level, SearchLevel::kAvx2);
}

}  // namespace torvapex

#endif  // TORVAPEX_DIGEST_SEARCH_SEARCH_LEVEL_H_
