// One digestion run: reads the sequence file line by line, recognises the
// records, capitalises every sequence line and hands it to the site search.
// The file is opened and closed by the program that runs the digestion, which
// also decides what the console shows meanwhile; the reader only reads.

#ifndef TORVAPEX_DIGEST_SEQUENCE_READER_H_
#define TORVAPEX_DIGEST_SEQUENCE_READER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "digest/digest_settings.h"
#include "digest/fragment_counter.h"
#include "digest/site_search.h"

namespace torvapex {

struct SequenceRecord {
  int32_t recordNumber = 0;  // header lines read in this run
  std::string headerText;  // the last header line, spaces trimmed at both ends
  // 64-bit count of the sequence characters of the current record so far.
  int64_t charactersRead = 0;
  // The reader's line variable: the last line read, kept across runs, because a
  // read that fails leaves it as it was and the loop then handles it as the
  // line. Filled only when a read fails or the loop ends; a line kept at a
  // failed read may be in its handled form (a header trimmed, a sequence line
  // capitalised), which handling it again treats exactly like the line as read.
  std::string lineText;
};

// Handles one header line: charactersRead 0, the scan and the counter reset,
// one more record, and the trimmed header text.
void beginRecord(SequenceRecord& record, std::string_view line,
                 CutScanState& scan, FragmentCounter& counter);

// Writes `line` with a..z turned into A..Z to `destination` (`line.size()`
// bytes).
void capitaliseInto(char* destination, std::string_view line);

// A sequence line as read, handed to the site search: into the window in
// capitals and scanned, by scanSequenceLine where it takes the line, else by
// beginLine, capitaliseInto and scanWindow. `charactersRead` includes the
// line. Inline: the reader's loop calls it for every line.
inline void scanLineAsRead(CutScanState& scan, std::string_view line,
                           int64_t charactersRead) {
  if (!scanSequenceLine(scan, line, charactersRead)) {
    capitaliseInto(beginLine(scan, line.size()), line);
    scanWindow(scan, line.size(), charactersRead);
  }
}

// The engine's state of one run besides the record and the distribution: the
// site search and the fragment counter.
struct DigestionRun {
  CutScanState scan;
  FragmentCounter counter;
};

// The steps of a run before its file is opened: resets `distribution` to the
// bins of `settings` (statement 70), empties `record` and prepares `run` for
// the rows of `settings`, whose entries must stay unchanged until the run's
// end (statement 71). Failures are reported at each step's end.
void startDigestion(const DigestSettings& settings, SequenceRecord& record,
                    LengthDistribution& distribution, DigestionRun& run);

// Reads every line of file `number` (open for reading) to its end: the end
// test is statement 77, the read 78, a header line 79, a sequence line 80;
// then counts the fragments still pending. Failures are reported at each
// step's end. Does not close the file.
void digestLines(int16_t number, SequenceRecord& record, DigestionRun& run);

}  // namespace torvapex

#endif  // TORVAPEX_DIGEST_SEQUENCE_READER_H_
