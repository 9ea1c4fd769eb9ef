// Turns each cut into the fragment that ends at it, classifies the fragment by
// the sites at its two ends, and counts it into the length distribution of the
// run. Holds every counting rule: the bins, the categories, and the batched
// counting that the site search uses where it finds many cuts at once.

#ifndef TORVAPEX_DIGEST_FRAGMENT_COUNTER_H_
#define TORVAPEX_DIGEST_FRAGMENT_COUNTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "digest/enzyme.h"

namespace torvapex {

enum FragmentCategory : int { Same = 0, Different = 1, All = 2 };

struct LengthDistribution {
  int32_t binSize = 1;
  int32_t maxFragmentLength = 1;
  int32_t lastRegularBin = 0;  // maxFragmentLength / binSize
  int32_t overflowBin = 1;     // lastRegularBin + 1
  // overflowBin + 1 rows each: 64-bit counts by Same/Different and 64-bit
  // length sums by Same/Different/All (a bin of a large genome may receive more
  // than 2^31 fragments).
  std::vector<std::array<int64_t, 2>> counts;
  std::vector<std::array<int64_t, 3>> lengthSums;
};

struct FragmentCounter {
  int64_t lastCut = 0;  // record position of the previous cut; 0 for none
  // Site of the entry that made the previous cut; null for none (an empty
  // site).
  const std::string* lastCutSite = nullptr;
};

// Copies the two settings (32-bit, both at least 1), computes lastRegularBin
// and overflowBin, and sizes both tables to overflowBin + 1 zeroed rows.
void resetDistribution(LengthDistribution& distribution, int32_t binSize,
                       int32_t maxFragmentLength);

// Forgets the previous cut: lastCut 0, no site.
void resetFragments(FragmentCounter& counter);

// The category of the fragment that a cut by `entry` ends after a cut made at
// `lastSite` (null for none, the first cut of a record): Different only where
// both sites are non-empty and `lastSite` is neither `entry`'s own site nor
// equal to its site or second site.
inline int categoryAfter(const std::string* lastSite,
                         const EnzymeEntry& entry) {
  return (lastSite != nullptr && lastSite != &entry.site &&
          !lastSite->empty() && *lastSite != entry.site &&
          *lastSite != entry.secondSite)
             ? Different
             : Same;
}

// The category of the fragment that a cut by `entry` ends after the previous
// cut of `counter`.
inline int fragmentCategory(const FragmentCounter& counter,
                            const EnzymeEntry& entry) {
  return categoryAfter(counter.lastCutSite, entry);
}

// The bin of a fragment of `length` (at least 0) whose length divided by the
// bin size is `quotient`.
inline size_t fragmentBin(const LengthDistribution& distribution,
                          int64_t quotient) {
  return (quotient >= 0 && quotient <= distribution.lastRegularBin)
             ? static_cast<size_t>(quotient)
             : static_cast<size_t>(distribution.overflowBin);
}

// Counts the fragment of `length` that ends at `cutPosition` in `bin` and
// `category` and remembers the cut as made by `entry`.
inline void countFragment(FragmentCounter& counter,
                          LengthDistribution& distribution, int64_t cutPosition,
                          const EnzymeEntry& entry, int64_t length, size_t bin,
                          int category) {
  ++distribution.counts[bin][static_cast<size_t>(category)];
  distribution.lengthSums[bin][static_cast<size_t>(category)] += length;
  distribution.lengthSums[bin][All] += length;
  counter.lastCut = cutPosition;
  counter.lastCutSite = &entry.site;
}

// Counts the fragment that ends at `cutPosition` (64-bit record position,
// greater than counter.lastCut) and was cut by `entry` (whose site must outlive
// the run). A quotient beyond the 32-bit bin number counts in the overflow bin
// (such lengths are far outside any real record; this keeps the bin in the
// table).
inline void addCut(FragmentCounter& counter, LengthDistribution& distribution,
                   int64_t cutPosition, const EnzymeEntry& entry) {
  const int64_t length = cutPosition - counter.lastCut;
  countFragment(counter, distribution, cutPosition, entry, length,
                fragmentBin(distribution, length / distribution.binSize),
                fragmentCategory(counter, entry));
}

// Division by the distribution's bin size without a divide instruction: a
// fragment length n below 2^32 gives n / divisor as the high 64 bits of
// n * multiplier.
struct BinDivision {
  int64_t divisor = 0;      // the bin size it was made for; 0 for none yet
  uint64_t multiplier = 0;  // ceil(2^64 / divisor); 0 stands for divisor 1
};

// Makes `division` divide by `binSize` (at least 1).
void prepareBinDivision(BinDivision& division, int32_t binSize);

// The high 64 bits of the 128-bit product of `a` (below 2^32) and `b`: one
// multiplication where the compiler has a 128-bit type, else from 32-bit
// halves, a * b = a * high * 2^32 + a * low, and neither sum below overflows.
inline uint64_t mulHigh(uint64_t a, uint64_t b) {
#ifdef __SIZEOF_INT128__
  __extension__ using Product = unsigned __int128;
  return static_cast<uint64_t>((static_cast<Product>(a) * b) >> 64);
#else
  const uint64_t low = b & 0xFFFFFFFFu;
  const uint64_t high = b >> 32;
  return (a * high + ((a * low) >> 32)) >> 32;
#endif
}

// length / binSize for a fragment length of at least 0, by the multiplier that
// prepareBinDivision made for binSize (0 for a bin size of 1) below 2^32.
inline int64_t binQuotient(int64_t length, uint64_t multiplier,
                           int64_t binSize) {
  return multiplier == 0 ? length
         : static_cast<uint64_t>(length) <= UINT32_MAX
             ? static_cast<int64_t>(
                   mulHigh(static_cast<uint64_t>(length), multiplier))
             : length / binSize;
}

// The distribution's tables and bin division held in locals, for the loops
// that count many fragments: add counts one as addCut counts it.
struct HeldDistribution {
  HeldDistribution(LengthDistribution& distribution,
                   const BinDivision& division)
      : counts(distribution.counts.data()),
        sums(distribution.lengthSums.data()),
        multiplier(division.multiplier),
        binSize(distribution.binSize),
        lastRegularBin(static_cast<uint64_t>(distribution.lastRegularBin)),
        overflowBin(static_cast<size_t>(distribution.overflowBin)) {}

  // A fragment of `length` (at least 1) in `category` (Same or Different).
  [[gnu::always_inline]] void add(int64_t length, size_t category) const {
    const int64_t quotient = binQuotient(length, multiplier, binSize);
    // Unsigned: a negative quotient is out of range as well.
    const size_t bin = static_cast<uint64_t>(quotient) <= lastRegularBin
                           ? static_cast<size_t>(quotient)
                           : overflowBin;
    ++counts[bin][category];
    sums[bin][category] += length;
    sums[bin][All] += length;
  }

  std::array<int64_t, 2>* counts;
  std::array<int64_t, 3>* sums;
  uint64_t multiplier;
  int64_t binSize;
  uint64_t lastRegularBin;
  size_t overflowBin;
};

// Fragments found and not yet counted, for a search that finds the cuts of a
// whole line at once: each is packed as its length times 2 plus its category
// (Same 0, Different 1) in 32 bits, so only lengths below kPackedLengthLimit
// may be put here. The buffer holds kPendingFragments and the room that one
// line may fill behind them, kPendingLineFragments.
inline constexpr int64_t kPackedLengthLimit = int64_t{1} << 31;
inline constexpr size_t kPendingFragments = 1024;
inline constexpr size_t kPendingLineFragments = 32;

struct PendingFragments {
  size_t count = 0;
  alignas(64) uint32_t packed[kPendingFragments + kPendingLineFragments];
};

// Counts every pending fragment into `distribution` (with `division` made for
// its bin size) and empties `pending`. The order of the fragments does not
// matter: the distribution only adds.
void countPendingFragments(PendingFragments& pending,
                           LengthDistribution& distribution,
                           const BinDivision& division);

}  // namespace torvapex

#endif  // TORVAPEX_DIGEST_FRAGMENT_COUNTER_H_
