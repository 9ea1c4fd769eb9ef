// The screen's outputs: each written under a temporary name beside the one
// asked for and renamed only when every output is complete, so that a failed
// or interrupted screen leaves nothing partial under the names asked for. A
// name that is not a regular file (/dev/null, a pipe, a terminal) is written
// in place: renaming a file onto it would replace the device.

#ifndef TORVAPEX_SCREEN_SCREEN_OUTPUT_H_
#define TORVAPEX_SCREEN_SCREEN_OUTPUT_H_

#include <string>
#include <string_view>
#include <vector>

#include "screen/pair_counts.h"

namespace torvapex {

struct PendingOutput {
  std::string name;       // the name asked for
  std::string temporary;  // where its bytes are until the rename
  bool inPlace = false;   // written to `name` itself: nothing to rename
};

// True when `a` and `b` name one existing file (same device and file number).
bool sameFile(const std::string& a, const std::string& b);

// Writes `bytes` to a new temporary file beside `name` and adds it to
// `outputs`. False with `reason` ("permission denied", ...) when it cannot.
bool writePending(const std::string& name, std::string_view bytes,
                  std::vector<PendingOutput>& outputs, std::string& reason);

// Writes the report of `counts` (report_file.h) to a new temporary file
// beside `name` and adds it to `outputs`. False with `reason` when it cannot.
bool writePendingReport(const std::string& name, const PairCounts& counts,
                        const std::vector<std::string>& names,
                        std::vector<PendingOutput>& outputs,
                        std::string& reason);

// Renames every pending output to its name. False with `failedName` and
// `reason` at the first that fails (the others stay as they are).
bool commitOutputs(std::vector<PendingOutput>& outputs, std::string& failedName,
                   std::string& reason);

// Removes every pending output's temporary file.
void discardOutputs(std::vector<PendingOutput>& outputs);

// Writes `bytes` to standard output. False with `reason` when the write
// fails (a closed pipe included).
bool writeStandardOutput(std::string_view bytes, std::string& reason);

}  // namespace torvapex

#endif  // TORVAPEX_SCREEN_SCREEN_OUTPUT_H_
