// Turns each cut into the fragment that ends at it, classifies the fragment by
// the sites at its two ends, and counts it into the length distribution of the
// run.

#ifndef TORVAPEX_DIGEST_FRAGMENT_COUNTER_H_
#define TORVAPEX_DIGEST_FRAGMENT_COUNTER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/working_parameters.h"

namespace torvapex {

enum FragmentCategory : int { Same = 0, Different = 1, All = 2 };

struct LengthDistribution {
  int32_t binSize = 1;
  int32_t maxFragmentLength = 1;
  int32_t lastRegularBin = 0;  // maxFragmentLength / binSize
  int32_t overflowBin = 1;     // lastRegularBin + 1
  // overflowBin + 1 rows each: 32-bit counts by Same/Different, 64-bit length
  // sums by Same/Different/All.
  std::vector<std::array<int32_t, 2>> counts;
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

// The category of the fragment that a cut by `entry` ends after the previous
// cut of `counter`.
inline int fragmentCategory(const FragmentCounter& counter,
                            const EnzymeEntry& entry) {
  const std::string* last = counter.lastCutSite;
  return (last != nullptr && last != &entry.site && !last->empty() &&
          *last != entry.site && *last != entry.secondSite)
             ? Different
             : Same;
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
  int32_t& count = distribution.counts[bin][static_cast<size_t>(category)];
  count = static_cast<int32_t>(static_cast<uint32_t>(count) + 1u);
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

}  // namespace torvapex

#endif  // TORVAPEX_DIGEST_FRAGMENT_COUNTER_H_
