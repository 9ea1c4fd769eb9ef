// One digestion run: reads the sequence file line by line, recognises the
// records, capitalises every sequence line and hands it to the site search.

#ifndef TORVAPEX_DIGEST_SEQUENCE_READER_H_
#define TORVAPEX_DIGEST_SEQUENCE_READER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "digest/fragment_counter.h"
#include "digest/site_search.h"
#include "driver/working_parameters.h"

namespace torvapex {

struct ProgressTimer;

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

// One complete run: resets `distribution` and `record`, opens workingDirectory
// + inputFileName (statement 73), arms the progress timer, reads every line
// (the end test is statement 77, the read 78) and closes the file. Failures are
// reported at each step's end. Returns the run's progress timer, still switched
// on.
ProgressTimer& runDigestion(const WorkingParameters& parameters,
                            SequenceRecord& record,
                            LengthDistribution& distribution);

}  // namespace torvapex

#endif  // TORVAPEX_DIGEST_SEQUENCE_READER_H_
