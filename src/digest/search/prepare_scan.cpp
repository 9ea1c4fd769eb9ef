// prepareScan: the rows as the search uses them, the shared pass's tables,
// and the plan of the run (its level and strategy, and the window scan of
// both), chosen once; and the operations that go with a run's start and end.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "digest/search/exact_lines_avx512.h"
#include "digest/search/strategies.h"
#include "digest/search/window_engine.h"
#include "digest/site_search.h"

namespace torvapex {
namespace {

// The shared pass marks every place of the window for each byte of the
// longest site; the row-by-row search stops at each row's first site. Below
// this many rows with buckets the rows are searched on their own (measured:
// with two rows of four bytes on 80-byte lines the marks cost about 40 %
// more).
constexpr int kFewestBucketRows = 4;

// For rows searched on their own (CutScanState::shortSiteMax): their longest
// site where every row with sites has one of 2 to kShortSiteMax bytes, else 0.
size_t longestShortSite(const std::vector<ScanRow>& rows) {
  size_t longest = 0;
  for (const ScanRow& row : rows) {
    if (!row.hasSites) continue;
    const size_t length = row.pattern.length;
    if (length < 2 || length > kShortSiteMax) return 0;
    longest = std::max(longest, length);
  }
  return longest;
}

// Gives the first kBuckets rows with sites of 1 to kBucketSiteMax bytes a
// bucket and fills the tables for them.
void prepareBuckets(CutScanState& state) {
  state.shortSiteMax = 0;
  BucketTables& tables = state.buckets;
  tables = BucketTables();
  tables.allRows = true;
  for (ScanRow& row : state.rows) {
    row.bucket = -1;
    if (!row.hasSites) continue;
    const size_t length = row.pattern.length;
    // A site byte with the high bit set would never be found by the byte
    // shuffles of the shared pass.
    const bool plainBytes = std::none_of(
        row.pattern.site, row.pattern.site + length,
        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (tables.count == kBuckets || length == 0 || length > kBucketSiteMax ||
        !plainBytes) {
      tables.allRows = false;
      continue;
    }
    BucketTables::BucketRow& bucketRow = tables.bucketRows[tables.count];
    std::memcpy(&bucketRow.siteWord, row.pattern.head, sizeof(uint64_t));
    bucketRow.siteMask =
        length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1u;
    bucketRow.outerCutOffset = row.outerCutOffset;
    bucketRow.entry = row.entry;
    bucketRow.row = row.index;
    bucketRow.sameAfterOrNone = row.sameAfter << 1 | 1u;
    row.bucket = tables.count++;
    tables.siteMax = std::max(tables.siteMax, length);
  }
  if (tables.count < kFewestBucketRows) {
    // A few rows are searched faster on their own.
    for (ScanRow& row : state.rows) row.bucket = -1;
    tables = BucketTables();
    state.shortSiteMax = longestShortSite(state.rows);
    return;
  }
  for (const ScanRow& row : state.rows) {
    if (row.bucket < 0) continue;
    const unsigned char bit = static_cast<unsigned char>(1u << row.bucket);
    for (size_t j = 0; j < kBucketSiteMax; ++j) {
      for (int half = 0; half < 32; half += 16) {
        if (j < row.pattern.length) {
          const unsigned char byte =
              static_cast<unsigned char>(row.pattern.site[j]);
          tables.lowNibble[j][half + byte % 16] |= bit;
        } else {
          for (int n = 0; n < 16; ++n) tables.lowNibble[j][half + n] |= bit;
          for (int n = 0; n < 16; ++n) tables.shorter[j][half + n] |= bit;
        }
      }
    }
  }
  prepareExactRows(tables);
}

// The plan for the run: the highest strategy that the rows and the level
// allow.
ScanPlan choosePlan(const CutScanState& state, SearchLevel level) {
  ScanPlan plan;
  plan.level = level;
  plan.strategy = ScanStrategy::kRowByRow;
  plan.scanWindow = scanRowByRowPlain;
  plan.scanWindowObserved = scanRowByRowPlainObserved;
#if TORVAPEX_X86_SEARCH
  if (hasLevel(level, SearchLevel::kAvx2)) {
    if (state.buckets.allRows) {
      plan.strategy =
          hasLevel(level, SearchLevel::kAvx512) && state.buckets.exactRows
              ? ScanStrategy::kExactLines
              : ScanStrategy::kAllRows;
      plan.scanWindow = scanAllRowsAvx2;
      plan.scanWindowObserved = scanAllRowsAvx2Observed;
    } else if (state.shortSiteMax != 0) {
      plan.strategy = ScanStrategy::kShortRows;
      plan.scanWindow = scanShortRowsAvx2;
      plan.scanWindowObserved = scanShortRowsAvx2Observed;
    } else {
      plan.scanWindow = scanRowByRowAvx2;
      plan.scanWindowObserved = scanRowByRowAvx2Observed;
    }
  } else if (hasLevel(level, SearchLevel::kSse2)) {
    plan.scanWindow = scanRowByRowSse2;
    plan.scanWindowObserved = scanRowByRowSse2Observed;
  }
#elif TORVAPEX_NEON_SEARCH
  // The strategies of AVX2, at 16 bytes a vector; no exact lines' search.
  if (level == SearchLevel::kNeon) {
    if (state.buckets.allRows) {
      plan.strategy = ScanStrategy::kAllRows;
      plan.scanWindow = scanAllRowsNeon;
      plan.scanWindowObserved = scanAllRowsNeonObserved;
    } else if (state.shortSiteMax != 0) {
      plan.strategy = ScanStrategy::kShortRows;
      plan.scanWindow = scanShortRowsNeon;
      plan.scanWindowObserved = scanShortRowsNeonObserved;
    } else {
      plan.scanWindow = scanRowByRowNeon;
      plan.scanWindowObserved = scanRowByRowNeonObserved;
    }
  }
#else
  (void)state;
#endif
  return plan;
}

}  // namespace

void prepareScan(CutScanState& state, const DigestSettings& settings,
                 FragmentCounter& counter, LengthDistribution& distribution) {
  state.rows.clear();
  for (const EnzymeEntry& entry : settings.enzymes) {
    ScanRow row;
    row.entry = &entry;
    prepareSitePattern(row.pattern, entry.site.data(), entry.site.size());
    row.outerCutOffset = entry.outerCutOffset;
    // A cut lies outerCutOffset - 1 characters after the site's first
    // character, so it advances the window only for an offset of at least 1.
    // The derived offset is at least 1 for every non-empty site, so this leaves
    // out exactly the rows with an empty site and offset 0, which would find
    // the same place without end.
    row.hasSites = row.outerCutOffset >= 1;
    row.index = static_cast<int>(state.rows.size());
    state.rows.push_back(row);
  }
  // The fragment counter's classification, for every pair of rows.
  for (ScanRow& row : state.rows) {
    row.sameAfter = 0;
    for (const ScanRow& previous : state.rows) {
      if (categoryAfter(&previous.entry->site, *row.entry) == Same) {
        row.sameAfter |= uint64_t{1} << previous.index;
      }
    }
  }
  prepareBuckets(state);
  state.lastCutRow = -1;
  state.pending.count = 0;
  state.plan = choosePlan(state, searchLevel());
  state.pathLines = {};
  state.counter = &counter;
  state.distribution = &distribution;
  prepareBinDivision(state.binDivision, distribution.binSize);
  resetScan(state);
}

void finishScan(CutScanState& state) {
  if (state.pending.count != 0) {
    countPendingFragments(state.pending, *state.distribution,
                          state.binDivision);
  }
}

void scanLine(CutScanState& state, std::string_view line,
              int64_t charactersRead) {
  char* destination = beginLine(state, line.size());
  if (!line.empty()) std::memcpy(destination, line.data(), line.size());
  scanWindow(state, line.size(), charactersRead);
}

}  // namespace torvapex
