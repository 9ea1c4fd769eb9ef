// The instruction set of the file layer's byte scans (the line-end search of
// the text files): found once from the processor. Tests lower it to run every
// width's code; no result depends on it. Program thread only.

#ifndef TORVAPEX_TEXTIO_BYTE_SCAN_LEVEL_H_
#define TORVAPEX_TEXTIO_BYTE_SCAN_LEVEL_H_

namespace torvapex {

// kPlain works everywhere; kSse2 and kAvx2 exist on x86 processors that have
// them, kNeon on every 64-bit ARM processor.
enum class ByteScanLevel : int { kPlain = 0, kSse2 = 1, kAvx2 = 2, kNeon = 3 };

// The highest level this processor runs: kAvx2 or kSse2 on x86 (kAvx2 only
// where the system also saves the AVX registers), kNeon on 64-bit ARM, kPlain
// elsewhere.
inline ByteScanLevel bestByteScanLevel() {
  static const ByteScanLevel best = [] {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return ByteScanLevel::kAvx2;
    if (__builtin_cpu_supports("sse2")) return ByteScanLevel::kSse2;
#elif defined(__aarch64__) && defined(__ARM_NEON)
    return ByteScanLevel::kNeon;
#endif
    return ByteScanLevel::kPlain;
  }();
  return best;
}

// The level in use: bestByteScanLevel() until setByteScanLevel changes it.
inline ByteScanLevel currentByteScanLevel = bestByteScanLevel();

inline ByteScanLevel byteScanLevel() { return currentByteScanLevel; }

// Makes the scans use `level` from now on, lowered to bestByteScanLevel()
// where the processor lacks it. Returns the level taken.
inline ByteScanLevel setByteScanLevel(ByteScanLevel level) {
  // The x86 levels each include those below them; kNeon only kPlain.
  const ByteScanLevel best = bestByteScanLevel();
  const bool runs =
      level == ByteScanLevel::kPlain || level == best ||
      (best != ByteScanLevel::kNeon && level != ByteScanLevel::kNeon &&
       static_cast<int>(level) < static_cast<int>(best));
  if (!runs) level = best;
  currentByteScanLevel = level;
  return level;
}

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_BYTE_SCAN_LEVEL_H_
