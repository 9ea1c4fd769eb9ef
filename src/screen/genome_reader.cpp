#include "screen/genome_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "digest/sequence_reader.h"
#include "textio/failure.h"
#include "textio/text_file.h"

namespace torvapex {

void reserveBatchText(GenomeBatch& batch, size_t more) {
  if (batch.capacity - batch.size >= more && batch.text != nullptr) return;
  const size_t wanted = std::max(batch.size + more, 2 * batch.capacity);
  // Not zeroed: the pages of a new room are first touched as the text is
  // written (zeroing three batches' rooms held up the start by 13 ms), and
  // the slack is set when the batch is handed on (setBatchSlack).
  std::unique_ptr<char[]> grown(new char[wanted + kSearchSlack]);
  if (batch.size > 0) std::memcpy(grown.get(), batch.text.get(), batch.size);
  batch.text = std::move(grown);
  batch.capacity = wanted;
}

void setBatchSlack(GenomeBatch& batch) {
  std::memset(batch.text.get() + batch.size, 0, kSearchSlack);
}

void clearBatch(GenomeBatch& batch) {
  // The text is kept: the slack after the next text is set when that batch
  // is handed on.
  batch.size = 0;
  batch.segments.clear();
  batch.lines.clear();
  batch.firstLineNumber = 0;
  batch.characters = 0;
  batch.last = false;
}

namespace {

struct Reader {
  const ReaderSettings* settings = nullptr;
  BatchChannel* channel = nullptr;
  GenomeTotals* totals = nullptr;
  GenomeBatch* batch = nullptr;
  bool recordOpen = false;
  uint64_t record = 0;
  int64_t charactersRead = 0;  // of the open record
  int64_t lastLineStart = 0;
  uint64_t lineNumber = 0;
  // The line that the file layer hands over piece by piece.
  size_t sinkStart = 0;
  size_t sinkWritten = 0;
  bool sinkHeader = false;
  bool sinkFirst = true;
};

BatchSegment& openSegment(Reader& reader) {
  return reader.batch->segments.back();
}

void startBatch(Reader& reader, GenomeBatch* batch) {
  reader.batch = batch;
  batch->firstLineNumber = reader.lineNumber;
}

void beginRecordAt(Reader& reader) {
  GenomeBatch& batch = *reader.batch;
  if (reader.recordOpen) {
    BatchSegment& segment = openSegment(reader);
    segment.end = batch.size;
    segment.recordEnds = true;
  }
  reader.recordOpen = true;
  ++reader.record;
  ++reader.totals->records;
  reader.charactersRead = 0;
  reader.lastLineStart = 0;
  BatchSegment segment;
  segment.begin = segment.newBegin = segment.end = batch.size;
  segment.record = reader.record;
  batch.segments.push_back(segment);
}

// `lines` sequence lines of `length` characters in all, already at the
// text's end, into the counts and the open segment.
void countSequence(Reader& reader, size_t length, uint64_t lines) {
  GenomeBatch& batch = *reader.batch;
  reader.charactersRead += static_cast<int64_t>(length);
  batch.characters += static_cast<int64_t>(length);
  reader.totals->characters += static_cast<int64_t>(length);
  reader.lineNumber += lines;
  openSegment(reader).end = batch.size;
}

// The line whose `length` characters are already at the text's end.
void endSequenceLine(Reader& reader, size_t length) {
  GenomeBatch& batch = *reader.batch;
  const int64_t start = reader.charactersRead;
  countSequence(reader, length, 1);
  if (reader.settings->keepLines) {
    BatchLine line;
    line.start = start;
    line.length = static_cast<int64_t>(length);
    line.previousStart = reader.lastLineStart;
    line.endOffset = batch.size;
    line.record = reader.record;
    batch.lines.push_back(line);
  }
  reader.lastLineStart = start;
}

// Hands the batch on once it is full: the open record goes on in the next,
// which begins with the last characters a site may begin in. The full batch
// is handed on before the next is taken, so that the engine has it while the
// reader waits for a free one.
void flushIfFull(Reader& reader, const ReadProgress* progress, int16_t number) {
  GenomeBatch& full = *reader.batch;
  if (full.size < reader.settings->batchBytes) return;
  std::string carried;
  int64_t carriedPosition = 0;
  if (reader.recordOpen) {
    BatchSegment& old = full.segments.back();
    old.end = full.size;
    const size_t count = static_cast<size_t>(
        std::min<uint64_t>(reader.settings->carriedBytes, old.end - old.begin));
    carried.assign(full.text.get() + full.size - count, count);
    carriedPosition = reader.charactersRead - static_cast<int64_t>(count);
  }
  reader.channel->submit(reader.channel->context, &full);
  GenomeBatch* next = reader.channel->take(reader.channel->context);
  startBatch(reader, next);
  if (reader.recordOpen) {
    reserveBatchText(*next, std::max<size_t>(carried.size(), 1));
    std::memcpy(next->text.get(), carried.data(), carried.size());
    next->size = carried.size();
    BatchSegment segment;
    segment.begin = 0;
    segment.newBegin = segment.end = carried.size();
    segment.recordPosition = carriedPosition;
    segment.record = reader.record;
    next->segments.push_back(segment);
  }
  if (progress != nullptr)
    progress->show(progress->context, fileBytesRead(number));
}

void takeLine(Reader& reader, std::string_view line) {
  if (!line.empty() && line[0] == '>') {
    beginRecordAt(reader);
    return;
  }
  if (!reader.recordOpen) beginRecordAt(reader);
  GenomeBatch& batch = *reader.batch;
  reserveBatchText(batch, line.size());
  capitaliseInto(batch.text.get() + batch.size, line);
  batch.size += line.size();
  endSequenceLine(reader, line.size());
}

// takeLine for the buffered lines from `from` to the last, where no line is
// kept (the tube method): one reservation for them all, and the counts of a
// run of sequence lines added once, at its end. Returns the bytes the lines
// took from the file.
size_t takeBufferedRun(Reader& reader, const BufferedLines& buffered,
                       size_t from) {
  size_t bytes = 0;
  size_t taken = 0;
  for (size_t i = from; i < buffered.count; ++i) {
    bytes += buffered.lines[i].size();
    taken += buffered.taken[i];
  }
  GenomeBatch& batch = *reader.batch;
  reserveBatchText(batch, bytes);
  char* const text = batch.text.get();
  size_t size = batch.size;
  size_t runStart = size;
  uint64_t runLines = 0;
  // The run so far into the counts, as endSequenceLine would have put it.
  const auto endRun = [&] {
    batch.size = size;
    if (runLines > 0) countSequence(reader, size - runStart, runLines);
    runLines = 0;
  };
  for (size_t i = from; i < buffered.count; ++i) {
    const std::string_view line = buffered.lines[i];
    const bool header = !line.empty() && line[0] == '>';
    if (header || !reader.recordOpen) {
      endRun();
      beginRecordAt(reader);
      runStart = size;
      if (header) continue;
    }
    capitaliseInto(text + size, line);
    size += line.size();
    ++runLines;
  }
  endRun();
  return taken;
}

// The sink of a line longer than the file's buffer: its bytes go straight to
// the batch's text, in capitals (a header's are dropped).
char* sinkRoom(Reader& reader, const char* data, size_t size) {
  if (reader.sinkFirst) {
    reader.sinkFirst = false;
    reader.sinkHeader = data[0] == '>';
    if (!reader.sinkHeader && !reader.recordOpen) beginRecordAt(reader);
    reader.sinkStart = reader.batch->size;
  }
  if (reader.sinkHeader) return nullptr;
  reserveBatchText(*reader.batch, reader.sinkWritten + size);
  return reader.batch->text.get() + reader.sinkStart + reader.sinkWritten;
}

void sinkAppend(void* context, const char* data, size_t size) {
  Reader& reader = *static_cast<Reader*>(context);
  char* target = sinkRoom(reader, data, size);
  if (target != nullptr) {
    capitaliseInto(target, std::string_view(data, size));
    reader.sinkWritten += size;
  }
}

size_t sinkAppendUntilLineEnd(void* context, const char* data, size_t size) {
  if (size == 0) return 0;
  const size_t taken = lineEndOffset(data, size);
  if (taken == 0) return 0;
  sinkAppend(context, data, taken);
  return taken;
}

std::string_view sinkAppended(void* context) {
  Reader& reader = *static_cast<Reader*>(context);
  if (reader.sinkHeader || reader.sinkFirst) return std::string_view(">", 1);
  return std::string_view(reader.batch->text.get() + reader.sinkStart,
                          reader.sinkWritten);
}

// The pending failure as a reason, then cleared.
std::string takeFailure(int16_t number) {
  const int32_t failure = failureState().pendingFailure;
  std::string reason = readFailureReason(failure, number);
  failureState().pendingFailure = 0;
  failureState().eventFlag.store(false);
  return reason;
}

}  // namespace

std::string readFailureReason(int32_t number, int16_t fileNumber) {
  uint64_t offset = 0;
  if (number == kPathFileAccessError &&
      compressedDamageOffset(fileNumber, offset)) {
    return "damaged compressed data at byte " + std::to_string(offset);
  }
  switch (number) {
    case kFileNotFound:
      return "no such file";
    case kPathNotFound:
      return "no such folder";
    case kPermissionDenied:
      return "permission denied (or a folder, not a file)";
    case kDeviceUnavailable:
      return "device unavailable";
    case kPathFileAccessError:
      return "read error";
    default:
      return std::string("failure ") + std::to_string(number) + " (" +
             failureText(number) + ")";
  }
}

bool readGenome(const std::string& name, const ReaderSettings& settings,
                BatchChannel& channel, const ReadProgress* progress,
                GenomeTotals& totals, std::string& reason) {
  Reader reader;
  reader.settings = &settings;
  reader.channel = &channel;
  reader.totals = &totals;
  startBatch(reader, channel.take(channel.context));

  const int16_t number = freeFileNumber();
  if (name == "-") {
    openStandardInput(number);
  } else {
    openFile(name, FileMode::kReading, number);
  }
  bool whole = true;
  if (failurePending()) {
    reason = takeFailure(number);
    closeFile(number);
    whole = false;
  }

  LineSink sink{sinkAppend, sinkAppendUntilLineEnd, sinkAppended, &reader};
  BufferedLines buffered;
  size_t nextBuffered = 0;
  size_t handedOut = 0;
  while (whole) {
    if (nextBuffered == buffered.count) {
      if (handedOut != 0) takeBufferedLines(number, handedOut);
      handedOut = 0;
      peekBufferedLines(number, buffered);
      nextBuffered = 0;
    }
    if (nextBuffered < buffered.count) {
      if (settings.keepLines) {
        takeLine(reader, buffered.lines[nextBuffered]);
        handedOut += buffered.taken[nextBuffered];
        ++nextBuffered;
      } else {
        handedOut += takeBufferedRun(reader, buffered, nextBuffered);
        nextBuffered = buffered.count;
      }
      if (nextBuffered == buffered.count) {
        takeBufferedLines(number, handedOut);
        handedOut = 0;
        buffered.count = nextBuffered = 0;
        flushIfFull(reader, progress, number);
      }
      continue;
    }
    const bool end = atEndOfFile(number);
    if (!failurePending() && end) break;
    std::string_view line;
    bool inSink = false;
    reader.sinkFirst = true;
    reader.sinkHeader = false;
    reader.sinkWritten = 0;
    if (!failurePending()) readLineInto(number, line, sink, inSink);
    if (failurePending()) {
      if (failureState().pendingFailure == kInputPastEndOfFile) {
        failureState().pendingFailure = 0;
        failureState().eventFlag.store(false);
        break;
      }
      reason = takeFailure(number);
      closeFile(number);
      whole = false;
      break;
    }
    if (inSink) {
      if (reader.sinkHeader) {
        beginRecordAt(reader);
      } else {
        reader.batch->size += reader.sinkWritten;
        endSequenceLine(reader, reader.sinkWritten);
      }
    } else {
      takeLine(reader, line);
    }
    flushIfFull(reader, progress, number);
  }
  if (whole) {
    if (progress != nullptr)
      progress->show(progress->context, fileBytesRead(number));
    closeFile(number);
  }
  if (reader.recordOpen) {
    BatchSegment& segment = openSegment(reader);
    segment.end = reader.batch->size;
    segment.recordEnds = true;
  }
  reader.batch->last = true;
  channel.submit(channel.context, reader.batch);
  return whole;
}

}  // namespace torvapex
