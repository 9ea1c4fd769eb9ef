// The exact-lines strategy (AVX-512): the lines of a table of exact rows are
// searched straight from the bytes as read, without a branch on where their
// sites lie. The line is capitalised in registers and written into the
// window; the stretch from the carried text's search floor to the line's end
// is marked from the registers; each row takes every place of its site from
// where the rows before it left the window, which the exact marks make a
// matter of arithmetic on the marks; the fragments go to the pending
// fragments (fragment_counter.h), which finishScan counts.
//
// Preconditions, in one place:
// - of the table (prepareExactRows, BucketTables::exactRows): 4 to 8 rows
//   with sites, all with buckets (BucketTables::allRows), sites of up to
//   kBucketSiteMax bytes; no site with a proper prefix that is also its
//   suffix, none the start of another (or equal to it); each outer offset 1
//   to the site's length; no two site bytes that share their low four bits,
//   and none 0;
// - of the run (prepareScan): the level kAvx512, whose processor check
//   (search_level.cpp) covers every instruction of EXACT_LINES_TARGET;
// - of a line (exactLineQualifies): 1 to kExactSpan + 1 - the longest site
//   bytes, and the counter's previous cut by one of the rows or none;
// - inside the line's scan, which then hands the line to the plan's window
//   scan (ScanPath says why): every byte of the stretch with a site byte's low
//   four bits is that byte (kExactOtherByte), at most kPendingLineFragments
//   cuts (kExactManyCuts), and a first fragment below kExactFirstFragmentLimit
//   (kExactLongFragment), so that every length packs (kPackedLengthLimit).
//
// The two defaults keep their short masks (kShortRows: 4 rows at least make
// exact rows): through this scan they took 0.55 s against 0.41 s, whose cost
// grows only with their few cuts. Marks made from the bytes just written into
// the window wait for those stores, hence the marks from the registers.
//
// Internal to the site search.

#ifndef TORVAPEX_DIGEST_SEARCH_EXACT_LINES_AVX512_H_
#define TORVAPEX_DIGEST_SEARCH_EXACT_LINES_AVX512_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "digest/fragment_counter.h"
#include "digest/search/scan_state.h"

namespace torvapex {

// The longest stretch that the line's scan marks: the carried bytes from the
// search floor and the line.
inline constexpr size_t kExactSpan = 128;

// The longest fragment before the line's first cut that the line's scan
// takes: with the stretch and the longest site after it, every fragment
// length stays below kPackedLengthLimit.
inline constexpr int64_t kExactFirstFragmentLimit = (int64_t{1} << 30) - 256;
static_assert(kExactFirstFragmentLimit + static_cast<int64_t>(kExactSpan) +
                      static_cast<int64_t>(kBucketSiteMax) <
                  kPackedLengthLimit,
              "the first fragment's length must pack");

// Sets tables.exactRows and the tables that go with it (siteByteOf,
// cutOffsets, differentAfter), for tables whose buckets are filled.
void prepareExactRows(BucketTables& tables);

// True for a line of `lineLength` bytes that the line's scan takes, with the
// row of the counter's previous cut in `lastRow`: the one test per line.
bool exactLineQualifies(const CutScanState& state, size_t lineLength,
                        int& lastRow);

// A sequence line as read (its lower case not yet capitalised) of a run whose
// plan is kExactLines: where it qualifies, writes it into the window in
// capitals and scans it with the cuts of beginLine, capitals and scanWindow,
// whose fragments finishScan counts; false, with nothing done, for any other
// line.
bool scanExactLine(CutScanState& state, std::string_view line,
                   int64_t charactersRead);

}  // namespace torvapex

#endif  // TORVAPEX_DIGEST_SEARCH_EXACT_LINES_AVX512_H_
