#include "textio/text_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "textio/block_source.h"
#include "textio/failure.h"
#include "textio/line_end_search.h"
#include "textio/platform.h"
#include "textio/storage.h"

namespace torvapex {
namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kEndMarker = 26;

size_t gReadBlockSize = kDefaultReadBlockSize;
const DecodeHelpers* gLentHelpers = nullptr;

// `capacity` usable bytes plus the slack that the line-end scan may load (but
// never uses) past the data. Page-aligned and zero-filled, so that every byte
// the scan loads is initialised. Does not return when memory runs out.
StoragePointer allocateBuffer(size_t capacity) {
  // A size past the address space asks for the largest one, which the
  // storage refuses with this place's dialog.
  const size_t size =
      capacity <= SIZE_MAX - kBlockSlack ? capacity + kBlockSlack : SIZE_MAX;
  char* memory = obtainStorage(size, kReadBufferPlace);
  std::memset(memory, 0, size);
  return StoragePointer(memory);
}

// What a file's unread bytes point at before its first block: nothing to
// read, and room for the line-end scan to load.
alignas(64) const char kNoData[kBlockSlack] = {};

struct OpenFileRecord {
  FileMode mode = FileMode::kReading;
  PlatformHandle handle = -1;
  // 64-bit offset of the next byte to be read or written.
  uint64_t position = 0;
  bool endMarkerMet = false;

  // Reading only. The unread bytes are data[begin, end); the byte at `begin`
  // is the one at `position`. `data` points into the source's newest block
  // (the unfinished line in its headroom) or, for a line longer than the
  // headroom, into `lineBuffer`; kBlockSlack initialised bytes follow `end`.
  BlockSource* source = nullptr;
  const char* data = kNoData;
  size_t begin = 0;
  size_t end = 0;
  StoragePointer lineBuffer;
  size_t lineCapacity = 0;  // usable bytes of lineBuffer

  // Writing only: the bytes of one item, reused from item to item.
  std::string item;
};

// The file number table: entry n holds the file open under number n (entry 0 is
// never used).
std::vector<std::unique_ptr<OpenFileRecord>>& fileTable() {
  static std::vector<std::unique_ptr<OpenFileRecord>> table;
  return table;
}

OpenFileRecord* findFile(int16_t number) {
  auto& table = fileTable();
  if (number < 1 || static_cast<size_t>(number) >= table.size()) return nullptr;
  return table[static_cast<size_t>(number)].get();
}

// Gathers the unread bytes and the next `block` in the line buffer, for a line
// longer than a block's headroom. Bytes already there are only moved where
// that frees at least as much room as it copies, and the buffer grows
// (doubling) where it does not, so a long line costs linear time.
void gatherLongLine(OpenFileRecord& file, const SourceBlock& block) {
  const size_t kept = file.end - file.begin;
  char* buffer = file.lineBuffer.get();
  if (file.data != buffer || file.lineCapacity - file.end < block.size) {
    if (file.data == buffer && file.begin >= kept &&
        file.lineCapacity - kept >= block.size) {
      std::memmove(buffer, buffer + file.begin, kept);
    } else if (file.data != buffer && file.lineCapacity >= kept + block.size) {
      std::memcpy(buffer, file.data + file.begin, kept);
    } else {
      // Doubling stops where it would wrap round a 32-bit size.
      const size_t doubled = file.lineCapacity <= SIZE_MAX / 4
                                 ? 2 * file.lineCapacity
                                 : kept + block.size;
      const size_t capacity =
          roundUpToStorage(std::max(kept + block.size, doubled));
      StoragePointer grown = allocateBuffer(capacity);
      std::memcpy(grown.get(), file.data + file.begin, kept);
      file.lineBuffer = std::move(grown);
      file.lineCapacity = capacity;
      buffer = file.lineBuffer.get();
    }
    file.data = buffer;
    file.begin = 0;
    file.end = kept;
  }
  std::memcpy(buffer + file.end, block.data, block.size);
  file.end += block.size;
}

// Reads the next block, keeping the unread bytes data[begin, end): where they
// fit the block's headroom they are copied in front of it, else gathered with
// it in the line buffer. Returns the count read (0 at the end of the data) or
// minus a failure number; the kept bytes are the same either way.
int64_t refill(OpenFileRecord& file) {
  SourceBlock block;
  const int64_t got = nextBlock(*file.source, block);
  if (got <= 0) return got;
  const size_t kept = file.end - file.begin;
  if (kept <= kBlockHeadroom) {
    // The kept bytes lie in the block before, which stays valid meanwhile.
    std::memcpy(block.data - kept, file.data + file.begin, kept);
    file.data = block.data - kept;
    file.begin = 0;
    file.end = kept + block.size;
  } else {
    gatherLongLine(file, block);
  }
  return got;
}

// The unread byte `offset` bytes after `begin`, reading a block when the buffer
// holds none. Returns the byte (0..255), -1 at the end of the data, or sets
// `failure` and returns -2.
int peekByte(OpenFileRecord& file, size_t offset, int64_t& failure) {
  if (file.begin + offset >= file.end) {
    const int64_t got = refill(file);
    if (got < 0) {
      failure = -got;
      return -2;
    }
    if (got == 0) return -1;
  }
  return static_cast<unsigned char>(file.data[file.begin + offset]);
}

void consume(OpenFileRecord& file, size_t count) {
  file.begin += count;
  file.position += count;
}

}  // namespace

int16_t freeFileNumber() {
  const auto& table = fileTable();
  for (int32_t number = 1; number < INT16_MAX; ++number) {
    if (static_cast<size_t>(number) >= table.size() ||
        table[static_cast<size_t>(number)] == nullptr) {
      return static_cast<int16_t>(number);
    }
  }
  return INT16_MAX;
}

namespace {

// The file opened for reading last (the run's input): a file opened for
// writing must not be it, or the report would replace its own genome.
struct RunInput {
  bool known = false;
  FileIdentity identity;
};

RunInput& runInput() {
  static RunInput input;
  return input;
}

// Remembers the file open under `handle` as the run's input.
void rememberRunInput(PlatformHandle handle) {
  const Platform& system = platform();
  runInput().known = system.handleIdentity != nullptr &&
                     system.handleIdentity(handle, runInput().identity);
}

// True when `path` names the run's input file now.
bool namesRunInput(const std::string& path) {
  const Platform& system = platform();
  FileIdentity target;
  return runInput().known && system.pathIdentity != nullptr &&
         system.pathIdentity(path, target) && target == runInput().identity;
}

// Takes `handle` under `number` in `mode`; a file for reading gets its source
// and its first block.
void openHandle(PlatformHandle handle, FileMode mode, int16_t number,
                bool endIsFinal);

}  // namespace

void openFile(const std::string& name, FileMode mode, int16_t number) {
  if (failurePending()) return;
  if (number < 1) {
    raiseFailure(kBadFileNameOrNumber);
    return;
  }
  if (findFile(number) != nullptr) {
    raiseFailure(kFileAlreadyOpen);
    return;
  }
  std::string path = name;
  const char separator = platform().pathSeparator;
  for (char& c : path) {
    if (c == '\\' || c == '/') c = separator;
  }
  if (mode == FileMode::kWriting) {
    // Refused before the file is opened, so before anything is emptied.
    if (namesRunInput(path)) {
      raiseFailure(kPathFileAccessError);
      return;
    }
  } else {
    runInput().known = false;
  }
  const PlatformHandle handle =
      platform().openPath(path, mode == FileMode::kWriting);
  if (handle < 0) {
    raiseFailure(-handle);
    return;
  }
  if (mode == FileMode::kReading) rememberRunInput(handle);
  openHandle(handle, mode, number, false);
}

void openStandardInput(int16_t number) {
  if (failurePending()) return;
  if (number < 1) {
    raiseFailure(kBadFileNameOrNumber);
    return;
  }
  if (findFile(number) != nullptr) {
    raiseFailure(kFileAlreadyOpen);
    return;
  }
  const PlatformHandle handle = platform().standardInputHandle != nullptr
                                    ? platform().standardInputHandle()
                                    : -1;
  if (handle < 0) {
    raiseFailure(kFileNotFound);
    return;
  }
  rememberRunInput(handle);
  openHandle(handle, FileMode::kReading, number, true);
}

uint64_t fileBytesRead(int16_t number) {
  const OpenFileRecord* file = findFile(number);
  if (file == nullptr || file->source == nullptr) return 0;
  return sourceFileBytes(*file->source);
}

bool compressedDamageOffset(int16_t number, uint64_t& offset) {
  const OpenFileRecord* file = findFile(number);
  return file != nullptr && file->source != nullptr &&
         sourceDamageOffset(*file->source, offset);
}

namespace {

void openHandle(PlatformHandle handle, FileMode mode, int16_t number,
                bool endIsFinal) {
  auto file = std::make_unique<OpenFileRecord>();
  file->mode = mode;
  file->handle = handle;
  OpenFileRecord& opened = *file;
  auto& table = fileTable();
  if (table.size() <= static_cast<size_t>(number)) {
    table.resize(static_cast<size_t>(number) + 1);
  }
  table[static_cast<size_t>(number)] = std::move(file);
  if (mode == FileMode::kWriting) return;

  opened.source =
      openBlockSource(handle, gReadBlockSize, endIsFinal, gLentHelpers);
  // The first byte tells whether the file holds data; the position stays 0.
  const int64_t got = refill(opened);
  if (got < 0) {
    raiseFailure(static_cast<int32_t>(-got));
    return;
  }
  if (got > 0 && opened.data[opened.begin] == kEndMarker)
    opened.endMarkerMet = true;
}

}  // namespace

namespace {

// Hands `count` unread bytes to `sink` and drops them from the buffer, but not
// yet from the file: the position stays until the line is complete, and
// `handed` counts them.
void handToSink(OpenFileRecord& file, LineSink& sink, size_t count,
                size_t& handed) {
  if (count == 0) return;
  sink.append(sink.context, file.data + file.begin, count);
  file.begin += count;
  handed += count;
}

// After a read that failed partway through a line: the bytes handed to the
// sink, followed by the unread ones, become the unread bytes again, in the
// line buffer, as if the line had been gathered there.
void takeBackFromSink(OpenFileRecord& file, LineSink& sink) {
  const std::string_view given = sink.appended(sink.context);
  const size_t kept = file.end - file.begin;
  const size_t total = given.size() + kept;
  char* buffer = file.lineBuffer.get();
  if (total > file.lineCapacity) {
    const size_t capacity = roundUpToStorage(total);
    StoragePointer grown = allocateBuffer(capacity);
    std::memcpy(grown.get() + given.size(), file.data + file.begin, kept);
    file.lineBuffer = std::move(grown);
    file.lineCapacity = capacity;
    buffer = file.lineBuffer.get();
  } else {
    // The unread bytes may lie in the line buffer itself.
    std::memmove(buffer + given.size(), file.data + file.begin, kept);
  }
  std::memcpy(buffer, given.data(), given.size());
  file.data = buffer;
  file.begin = 0;
  file.end = total;
}

// readLineView, with a line that is not wholly in the buffer handed to `sink`
// when there is one (see readLineInto).
bool readLineWith(int16_t number, std::string_view& line, LineSink* sink,
                  bool& inSink) {
  inSink = false;
  if (failurePending()) return false;
  OpenFileRecord* found = findFile(number);
  if (found == nullptr) {
    raiseFailure(kBadFileNameOrNumber);
    return false;
  }
  if (found->mode != FileMode::kReading) {
    raiseFailure(kBadFileMode);
    return false;
  }
  OpenFileRecord& file = *found;

  // Offsets below count from `begin`, which a refill may move; a failing read
  // leaves every unread byte unread (the bytes handed to the sink are taken
  // back), so the same line is read again by the next call.
  size_t scanned = 0;
  size_t handed = 0;
  const auto fail = [&](int64_t failure) {
    if (handed != 0) takeBackFromSink(file, *sink);
    raiseFailure(static_cast<int32_t>(failure));
    return false;
  };
  // The line ends after the next `rest` unread bytes, and `taken` bytes go.
  const auto deliver = [&](size_t rest, size_t taken) {
    if (handed != 0) {
      handToSink(file, *sink, rest, handed);
      line = sink->appended(sink->context);
      inSink = true;
      consume(file, taken - rest);
      file.position += handed;
    } else {
      line = std::string_view(file.data + file.begin, rest);
      consume(file, taken);
    }
    return true;
  };
  size_t lineEnd;
  for (;;) {
    const size_t available = file.end - file.begin;
    if (handed != 0) {
      // A line in the sink: the sink finds its end as it takes the bytes, in
      // one pass over them.
      const size_t taken = sink->appendUntilLineEnd(
          sink->context, file.data + file.begin, available);
      file.begin += taken;
      handed += taken;
      if (taken < available) {
        lineEnd = 0;
        break;
      }
    } else {
      lineEnd = scanned + lineEndOffset(file.data + file.begin + scanned,
                                        available - scanned);
      if (lineEnd < available) break;
      scanned = available;
      // A line that outgrows the headroom goes to the sink from here on,
      // rather than into the line buffer.
      if (sink != nullptr && available > kBlockHeadroom) {
        handToSink(file, *sink, available, handed);
        scanned = 0;
      }
    }
    const int64_t got = refill(file);
    if (got < 0) return fail(-got);
    if (got == 0) {  // the end of the data ends the line
      file.endMarkerMet = true;
      if (scanned == 0 && handed == 0) {
        line = std::string_view();
        raiseFailure(kInputPastEndOfFile);
        return true;
      }
      return deliver(scanned, scanned);
    }
  }

  const char stop = file.data[file.begin + lineEnd];
  if (stop == kEndMarker) {  // not delivered: the position stays on it
    file.endMarkerMet = true;
    if (lineEnd == 0 && handed == 0) {
      line = std::string_view();
      raiseFailure(kInputPastEndOfFile);
      return true;
    }
    return deliver(lineEnd, lineEnd);
  }

  // A CR or LF, possibly paired with the other one; the byte after the line end
  // is looked at (and left unread) so that the end marker is known before the
  // next end test. A line in the sink gets its last piece first, so that a
  // refill here keeps only the line end.
  if (handed != 0) {
    handToSink(file, *sink, lineEnd, handed);
    lineEnd = 0;
  }
  const int partner = static_cast<unsigned char>(
      stop == kCarriageReturn ? kLineFeed : kCarriageReturn);
  int64_t failure = 0;
  size_t taken = lineEnd + 1;
  int next = peekByte(file, taken, failure);
  if (next == partner) {
    ++taken;
    next = peekByte(file, taken, failure);
  }
  if (next == -2) return fail(failure);
  file.endMarkerMet = next == -1 || next == kEndMarker;
  return deliver(lineEnd, taken);
}

}  // namespace

bool readLineView(int16_t number, std::string_view& line) {
  bool inSink = false;
  return readLineWith(number, line, nullptr, inSink);
}

bool readLineInto(int16_t number, std::string_view& line, LineSink& sink,
                  bool& inSink) {
  return readLineWith(number, line, &sink, inSink);
}

void peekBufferedLines(int16_t number, BufferedLines& lines) {
  lines.count = 0;
  if (failurePending()) return;
  const OpenFileRecord* found = findFile(number);
  if (found == nullptr || found->mode != FileMode::kReading ||
      found->endMarkerMet) {
    return;
  }
  splitBufferedLines(found->data, found->begin, found->end, lines);
}

void takeBufferedLines(int16_t number, size_t bytes) {
  OpenFileRecord* file = findFile(number);
  if (file != nullptr && bytes != 0) consume(*file, bytes);
}

void readLine(int16_t number, std::string& variable) {
  std::string_view line;
  if (readLineView(number, line)) variable.assign(line.data(), line.size());
}

bool atEndOfFile(int16_t number) {
  if (failurePending()) return false;
  OpenFileRecord* file = findFile(number);
  if (file == nullptr) {
    raiseFailure(kBadFileNameOrNumber);
    return false;
  }
  if (file->endMarkerMet) return true;
  if (file->begin < file->end) return false;
  // Only now ask the source, so that data appended meanwhile counts.
  if (file->source != nullptr)
    return sourceAtEnd(*file->source, file->position);
  const int64_t size = platform().fileSize(file->handle);
  return size < 0 || file->position >= static_cast<uint64_t>(size);
}

void writeItem(int16_t number, std::string_view text, bool trailingBlank,
               bool endLine) {
  if (failurePending()) return;
  OpenFileRecord* file = findFile(number);
  if (file == nullptr) {
    raiseFailure(kBadFileNameOrNumber);
    return;
  }
  if (file->mode != FileMode::kWriting) {
    raiseFailure(kBadFileMode);
    return;
  }
  std::string& item = file->item;
  item.assign(text.data(), text.size());
  if (trailingBlank) item += ' ';
  if (endLine) item += "\r\n";
  if (item.empty()) return;
  const int result =
      platform().writeBytes(file->handle, item.data(), item.size());
  if (result < 0) {
    raiseFailure(-result);
    return;
  }
  file->position += item.size();
}

void closeFile(int16_t number) {
  if (failurePending()) return;
  OpenFileRecord* file = findFile(number);
  if (file == nullptr) return;
  closeBlockSource(file->source);
  platform().closeHandle(file->handle);
  fileTable()[static_cast<size_t>(number)].reset();
}

void closeAllFiles() {
  auto& table = fileTable();
  for (auto& file : table) {
    if (file != nullptr) {
      closeBlockSource(file->source);
      platform().closeHandle(file->handle);
    }
  }
  table.clear();
  runInput().known = false;
}

void setReadBlockSize(size_t bytes) {
  gReadBlockSize = std::max<size_t>(bytes, 1);
}

void lendDecodeThreads(const DecodeHelpers* helpers) { gLentHelpers = helpers; }

}  // namespace torvapex
