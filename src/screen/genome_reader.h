// Reads a genome for the screen with the main program's reader (plain text,
// gzip, multi-member and BGZF by content, standard input for "-") and cuts its
// sequence into batches for the engine. Headers begin records; every other
// line is sequence, capitalised; a byte 26 ends the data.
//
// Runs on the program's thread (the file layer's thread); the batches go to
// the engine through a channel that may hand them to other threads.

#ifndef TORVAPEX_SCREEN_GENOME_READER_H_
#define TORVAPEX_SCREEN_GENOME_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "screen/genome_batch.h"

namespace torvapex {

// Where the batches come from and go to.
struct BatchChannel {
  // An empty batch to fill; blocks until one is free.
  GenomeBatch* (*take)(void* context);
  // A filled batch, in order; the last of a genome has `last` set.
  void (*submit)(void* context, GenomeBatch* batch);
  void* context = nullptr;
};

struct ReaderSettings {
  size_t batchBytes = size_t{4} << 20;  // a batch ends after a line past this
  size_t carriedBytes = 0;  // characters a site may begin before a batch
  bool keepLines = false;   // fill GenomeBatch::lines
};

// What the reader shows while it reads: bytes of the file read so far (a
// compressed file's compressed bytes); called about every batch.
struct ReadProgress {
  void (*show)(void* context, uint64_t fileBytes);
  void* context = nullptr;
};

struct GenomeTotals {
  int64_t characters = 0;  // sequence characters read
  uint64_t records = 0;    // records with a header, and a headless first one
};

// Reads `name` ("-": standard input) to its end into batches. Returns true
// when it was read whole; otherwise false with `reason` the failure as a user
// reads it ("no such file", "damaged compressed data at byte 1234", ...),
// every file closed and the failure cleared.
bool readGenome(const std::string& name, const ReaderSettings& settings,
                BatchChannel& channel, const ReadProgress* progress,
                GenomeTotals& totals, std::string& reason);

// The reason readGenome gives for failure `number` on the file open under
// `fileNumber` (which may be closed: then no damage offset is known).
std::string readFailureReason(int32_t number, int16_t fileNumber);

}  // namespace torvapex

#endif  // TORVAPEX_SCREEN_GENOME_READER_H_
