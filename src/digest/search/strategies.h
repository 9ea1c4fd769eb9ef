// The window scans of the search's strategies, one pair per level and
// strategy (without and with an observer of every cut); prepareScan puts one
// pair into the run's ScanPlan. Each is a function of its own (none is
// inlined), so that a line's call through the plan reaches it directly.
//
// Internal to the site search.

#ifndef TORVAPEX_DIGEST_SEARCH_STRATEGIES_H_
#define TORVAPEX_DIGEST_SEARCH_STRATEGIES_H_

#include <cstddef>
#include <cstdint>

#include "digest/search/scan_state.h"

namespace torvapex {

// Row by row (row_by_row.cpp, row_by_row_avx2.cpp): any table, any window.
void scanRowByRowPlain(CutScanState& state, size_t lineLength,
                       int64_t charactersRead);
void scanRowByRowPlainObserved(CutScanState& state, size_t lineLength,
                               int64_t charactersRead, CutObserver observer,
                               void* context);
void scanRowByRowSse2(CutScanState& state, size_t lineLength,
                      int64_t charactersRead);
void scanRowByRowSse2Observed(CutScanState& state, size_t lineLength,
                              int64_t charactersRead, CutObserver observer,
                              void* context);
void scanRowByRowAvx2(CutScanState& state, size_t lineLength,
                      int64_t charactersRead);
void scanRowByRowAvx2Observed(CutScanState& state, size_t lineLength,
                              int64_t charactersRead, CutObserver observer,
                              void* context);

// Row by row at the NEON level (row_by_row_neon.cpp), on aarch64 only.
void scanRowByRowNeon(CutScanState& state, size_t lineLength,
                      int64_t charactersRead);
void scanRowByRowNeonObserved(CutScanState& state, size_t lineLength,
                              int64_t charactersRead, CutObserver observer,
                              void* context);

// Short rows (short_rows_avx2.cpp, short_rows_neon.cpp):
// CutScanState::shortSiteMax not 0.
void scanShortRowsAvx2(CutScanState& state, size_t lineLength,
                       int64_t charactersRead);
void scanShortRowsAvx2Observed(CutScanState& state, size_t lineLength,
                               int64_t charactersRead, CutObserver observer,
                               void* context);

void scanShortRowsNeon(CutScanState& state, size_t lineLength,
                       int64_t charactersRead);
void scanShortRowsNeonObserved(CutScanState& state, size_t lineLength,
                               int64_t charactersRead, CutObserver observer,
                               void* context);

// All rows (all_rows_avx2.cpp, all_rows_neon.cpp): BucketTables::allRows.
void scanAllRowsAvx2(CutScanState& state, size_t lineLength,
                     int64_t charactersRead);
void scanAllRowsAvx2Observed(CutScanState& state, size_t lineLength,
                             int64_t charactersRead, CutObserver observer,
                             void* context);
void scanAllRowsNeon(CutScanState& state, size_t lineLength,
                     int64_t charactersRead);
void scanAllRowsNeonObserved(CutScanState& state, size_t lineLength,
                             int64_t charactersRead, CutObserver observer,
                             void* context);

}  // namespace torvapex

#endif  // TORVAPEX_DIGEST_SEARCH_STRATEGIES_H_
