// The instruction set of the program's byte searches (the line-end search of
// the text files and the site search of the digestion): found once from the
// processor. Tests lower it to run every level's code; no result depends on it.
// Program thread only.

#ifndef TORVAPEX_TEXTIO_SEARCH_LEVEL_H_
#define TORVAPEX_TEXTIO_SEARCH_LEVEL_H_

namespace torvapex {

// kPlain works everywhere; kSse2 and kAvx2 exist on x86 processors that have
// them.
enum class SearchLevel : int { kPlain = 0, kSse2 = 1, kAvx2 = 2 };

// The highest level this processor runs: kAvx2 or kSse2 on x86 (kAvx2 only
// where the system also saves the AVX registers), kPlain elsewhere.
inline SearchLevel bestSearchLevel() {
  static const SearchLevel best = [] {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SearchLevel::kAvx2;
    if (__builtin_cpu_supports("sse2")) return SearchLevel::kSse2;
#endif
    return SearchLevel::kPlain;
  }();
  return best;
}

// The level in use: bestSearchLevel() until setSearchLevel changes it. Set
// when the program starts rather than on first use, so that the searches,
// which ask for it on every line, read it without a guard.
inline SearchLevel currentSearchLevel = bestSearchLevel();

inline SearchLevel& activeSearchLevel() { return currentSearchLevel; }

inline SearchLevel searchLevel() { return activeSearchLevel(); }

// Makes the searches use `level` from now on, lowered to bestSearchLevel()
// where the processor lacks it. Returns the level taken.
inline SearchLevel setSearchLevel(SearchLevel level) {
  if (static_cast<int>(level) > static_cast<int>(bestSearchLevel())) {
    level = bestSearchLevel();
  }
  activeSearchLevel() = level;
  return level;
}

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_SEARCH_LEVEL_H_
