// A batch of a genome's sequence as the screen passes it from the reader to
// the engine: the text of whole lines in capitals, record by record, with the
// few characters before it that a site may begin in, and, for the table
// method, the lines themselves.

#ifndef TORVAPEX_SCREEN_GENOME_BATCH_H_
#define TORVAPEX_SCREEN_GENOME_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "screen/site_finder.h"

namespace torvapex {

// One record's part of a batch: text[begin, end). text[begin, newBegin) is
// the end of the record's text in the batch before (a site may begin there);
// the batch's own characters are text[newBegin, end).
struct BatchSegment {
  uint64_t begin = 0;
  uint64_t newBegin = 0;
  uint64_t end = 0;
  // Record characters before text[begin] (64-bit).
  int64_t recordPosition = 0;
  uint64_t record = 0;      // the run's record number
  bool recordEnds = false;  // the record's last character is text[end - 1]
};

// A sequence line (the table method's unit).
struct BatchLine {
  int64_t start = 0;   // record characters before the line
  int64_t length = 0;  // its characters
  // Start of the line before it in the record; 0 for a record's first line.
  int64_t previousStart = 0;
  uint64_t endOffset = 0;  // text offset just after its last character
  uint64_t record = 0;
};

struct GenomeBatch {
  // text[0, size), followed by kSearchSlack more bytes, zeroed when the
  // batch is handed on (setBatchSlack): the search reads into them.
  std::unique_ptr<char[]> text;
  size_t capacity = 0;  // bytes of text, the slack excluded
  size_t size = 0;
  std::vector<BatchSegment> segments;
  std::vector<BatchLine> lines;  // filled for the table method only
  uint64_t firstLineNumber = 0;  // the run's number of lines[0]
  // For the table method: the line before lines[0] in the run is in the same
  // record when previousRecord == lines[0].record.
  int64_t characters = 0;  // the batch's own sequence characters
  bool last = false;       // no batch follows in this genome
};

// Makes room for `more` bytes after text[0, size), keeping the text; the new
// room and its slack are left unset. Does not return when memory runs out
// (throws bad_alloc).
void reserveBatchText(GenomeBatch& batch, size_t more);

// Zeroes the kSearchSlack bytes after text[0, size): called as the batch is
// handed to the search.
void setBatchSlack(GenomeBatch& batch);

// Empties the batch for reuse (its storage is kept).
void clearBatch(GenomeBatch& batch);

}  // namespace torvapex

#endif  // TORVAPEX_SCREEN_GENOME_BATCH_H_
