#include "fuzz_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "digest/fragment_counter.h"
#include "digest/sequence_reader.h"
#include "driver/digestion_run.h"
#include "driver/working_parameters.h"
#include "report/progress_display.h"
#include "report/report_writer.h"
#include "support/fake_platform.h"
#include "support/gzip_maker.h"
#include "textio/console.h"
#include "textio/failure.h"
#include "textio/gzip_input.h"
#include "textio/number_text.h"
#include "textio/page_memory.h"
#include "textio/storage.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kEndMarker = 26;

// Takes the fields of an input from its front; 0 once the bytes run out.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }

  uint16_t word() {
    const uint16_t high = byte();
    return static_cast<uint16_t>((high << 8) | byte());
  }

  std::string bytes(size_t count) {
    count = std::min(count, size_ - position_);
    std::string taken(reinterpret_cast<const char*>(data_ + position_), count);
    position_ += count;
    return taken;
  }

  std::string rest() { return bytes(size_ - position_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Bytes made readable in a finding's description.
std::string shown(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text = "\"";
  for (const char c : bytes.substr(0, 200)) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127 && c != '"' && c != '\\') {
      text += c;
    } else {
      text += "\\x";
      text += kHex[u >> 4];
      text += kHex[u & 15];
    }
  }
  text += bytes.size() > 200 ? "\"..." : "\"";
  return text;
}

void clearFailure() {
  failureState().pendingFailure = 0;
  failureState().eventFlag.store(false);
}

std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The lines of a file as the text-file rules give them: CR, LF, CR LF or LF CR
// end a line, and a byte 26 ends the data.
std::vector<std::string> modelLines(std::string_view data) {
  data = data.substr(0, data.find(kEndMarker));
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < data.size()) {
    size_t j = i;
    while (j < data.size() && data[j] != kCarriageReturn &&
           data[j] != kLineFeed)
      ++j;
    lines.emplace_back(data.substr(i, j - i));
    if (j < data.size()) {
      const char partner =
          data[j] == kCarriageReturn ? kLineFeed : kCarriageReturn;
      ++j;
      if (j < data.size() && data[j] == partner) ++j;
    }
    i = j;
  }
  return lines;
}

// `contents` as a text file: one that begins with the gzip signature is
// compressed input (checkCompressedReader), so its third byte is changed.
std::string asTextFile(std::string contents) {
  if (startsWithGzipSignature(contents.data(), contents.size())) {
    contents[2] = static_cast<char>(contents[2] ^ 1);
  }
  return contents;
}

// ---------------------------------------------------------------------------
// A plain model of a digestion, straight from the rules: a string window per
// line, each row in table order consuming it from the front.

struct ModelRow {
  std::string site;
  std::string secondSite;
  int64_t outerCutOffset = 0;
};

struct ModelDistribution {
  int64_t binSize = 1;
  int64_t lastRegularBin = 0;
  int64_t overflowBin = 1;
  std::vector<std::array<int64_t, 2>> counts;
  std::vector<std::array<int64_t, 3>> sums;
  int64_t lastCut = 0;
  const std::string* lastSite = nullptr;
  int32_t recordNumber = 0;
  int64_t charactersRead = 0;

  void cut(int64_t position, const ModelRow& row) {
    const int64_t length = position - lastCut;
    const int64_t quotient = length / binSize;
    const int64_t bin = quotient <= lastRegularBin ? quotient : overflowBin;
    const bool different = lastSite != nullptr && !lastSite->empty() &&
                           *lastSite != row.site && *lastSite != row.secondSite;
    const size_t b = static_cast<size_t>(bin);
    counts[b][different ? 1 : 0] += 1;
    sums[b][different ? 1 : 0] += length;
    sums[b][2] += length;
    lastCut = position;
    lastSite = &row.site;
  }
};

ModelDistribution modelDigestion(const std::vector<std::string>& lines,
                                 const std::vector<ModelRow>& rows,
                                 int32_t binSize, int32_t maxFragmentLength) {
  ModelDistribution d;
  d.binSize = binSize;
  d.lastRegularBin = maxFragmentLength / binSize;
  d.overflowBin = d.lastRegularBin + 1;
  d.counts.assign(static_cast<size_t>(d.overflowBin) + 1, {0, 0});
  d.sums.assign(static_cast<size_t>(d.overflowBin) + 1, {0, 0, 0});
  int64_t& charactersRead = d.charactersRead;
  int64_t consumed = 0;
  std::string carried;
  for (const std::string& read : lines) {
    if (!read.empty() && read[0] == '>') {
      d.recordNumber += 1;
      charactersRead = 0;
      consumed = 0;
      carried.clear();
      d.lastCut = 0;
      d.lastSite = nullptr;
      continue;
    }
    const std::string line = upperCase(read);
    charactersRead += static_cast<int64_t>(line.size());
    std::string window = carried + line;
    for (const ModelRow& row : rows) {
      // An empty site with offset 0 would cut at the same place without end;
      // such a row has no sites.
      if (row.site.empty() && row.outerCutOffset == 0) continue;
      while (!window.empty()) {
        const size_t found = row.site.empty() ? 0 : window.find(row.site);
        if (found == std::string::npos) break;
        const int64_t cut =
            static_cast<int64_t>(found) + 1 + row.outerCutOffset - 1;
        d.cut(consumed + cut, row);
        window.erase(0, static_cast<size_t>(std::min<int64_t>(
                            cut, static_cast<int64_t>(window.size()))));
        consumed += cut;
      }
    }
    if (charactersRead - consumed > static_cast<int64_t>(line.size())) {
      consumed = charactersRead - static_cast<int64_t>(line.size());
      carried = line;
    } else {
      carried = window;
    }
  }
  return d;
}

// The values of the number cells of one report line after its label: each
// cell is a comma, the integer text (a blank before a value >= 0, a minus sign
// before a negative one) and one blank. Returns false for a malformed cell.
bool reportCells(std::string_view cells, std::vector<int64_t>& values) {
  values.clear();
  while (!cells.empty()) {
    if (cells[0] != ',') return false;
    const size_t next = cells.find(',', 1);
    std::string_view cell = cells.substr(
        1, next == std::string_view::npos ? std::string_view::npos : next - 1);
    cells.remove_prefix(1 + cell.size());
    if (cell.size() < 3 || cell.back() != ' ') return false;
    const bool negative = cell[0] == '-';
    if (!negative && cell[0] != ' ') return false;
    const std::string_view digits = cell.substr(1, cell.size() - 2);
    if (digits.empty() || digits.size() > 19 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos ||
        (digits.size() > 1 && digits[0] == '0')) {
      return false;
    }
    const int64_t magnitude =
        std::strtoll(std::string(digits).c_str(), nullptr, 10);
    values.push_back(negative ? -magnitude : magnitude);
  }
  return true;
}

// The record as the run left it when the failing read was made: the passes
// handled before the failing one.
struct RecordAtFailure {
  bool taken = false;
  int32_t recordNumber = 0;
  int64_t charactersRead = 0;
};

// Fails read number `gFailAt` of the fake platform (counted from 1, the open's
// first read included) with `gFailWith`, noting the record at that moment.
Platform gFake;
int gFailAt = 0;
int gFailWith = 0;
int gReads = 0;
const SequenceRecord* gRecord = nullptr;
RecordAtFailure gAtFailure;

int64_t failingRead(PlatformHandle handle, void* buffer, size_t size) {
  if (++gReads == gFailAt) {
    gAtFailure = {true, gRecord->recordNumber, gRecord->charactersRead};
    return -gFailWith;
  }
  return gFake.readBytes(handle, buffer, size);
}

// The report goes into a memory sink, not the fake's file map: one append per
// write, no lookup by name.
constexpr char kReportPath[] = "./out.csv";
// Far above any handle the fake gives (it counts them up from 3 over the whole
// process).
constexpr PlatformHandle kSinkHandle =
    std::numeric_limits<PlatformHandle>::max();
std::string gSink;
bool gSinkOpen = false;

PlatformHandle sinkOpen(const std::string& path, bool forWriting) {
  if (!forWriting || path != kReportPath)
    return gFake.openPath(path, forWriting);
  gSink.clear();
  gSinkOpen = true;
  return kSinkHandle;
}

int sinkWrite(PlatformHandle handle, const void* data, size_t size) {
  if (handle != kSinkHandle) return gFake.writeBytes(handle, data, size);
  gSink.append(static_cast<const char*>(data), size);
  return 0;
}

void sinkClose(PlatformHandle handle) {
  if (handle != kSinkHandle) {
    gFake.closeHandle(handle);
  } else {
    gSinkOpen = false;
  }
}

// The system's allocator as the digestion sees it: one freed block of each
// size is kept for the next request, so that every input does not map and
// fault in the read ring anew.
struct CachedBlock {
  size_t bytes = 0;
  void* storage = nullptr;
};
std::array<CachedBlock, 8> gCachedBlocks;
std::map<void*, size_t> gBlockSizes;

void* cachedAllocate(size_t bytes) {
  for (CachedBlock& cached : gCachedBlocks) {
    if (cached.storage != nullptr && cached.bytes == bytes) {
      void* storage = cached.storage;
      cached.storage = nullptr;
      return storage;
    }
  }
  void* storage = allocatePages(bytes);
  if (storage != nullptr) gBlockSizes[storage] = bytes;
  return storage;
}

void cachedRelease(void* storage) {
  const size_t bytes = gBlockSizes[storage];
  for (CachedBlock& cached : gCachedBlocks) {
    if (cached.storage == nullptr) {
      cached = CachedBlock{bytes, storage};
      return;
    }
  }
  // Full: the oldest kind of block makes room.
  gBlockSizes.erase(gCachedBlocks[0].storage);
  freePages(static_cast<char*>(gCachedBlocks[0].storage));
  std::rotate(gCachedBlocks.begin(), gCachedBlocks.begin() + 1,
              gCachedBlocks.end());
  gCachedBlocks.back() = CachedBlock{bytes, storage};
}

}  // namespace

// ---------------------------------------------------------------------------

std::string checkTextToNumber(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::ostringstream finding;
  clearFailure();
  const long double value = textToNumber(text);
  const int32_t failure = failureState().pendingFailure;
  clearFailure();

  if (failure != 0 && failure != kOverflow) {
    finding << "failure " << failure << " for " << shown(text);
    return finding.str();
  }
  if (failure == kOverflow && value != 0) {
    finding << "overflow with a value " << static_cast<double>(value) << " for "
            << shown(text);
    return finding.str();
  }
  if (std::isnan(value)) return "NaN for " + shown(text);
  if (std::isinf(value)) {
    const bool exponent = text.find_first_of("EeDd") != std::string::npos;
    const size_t digits = static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
    if (!exponent && digits < 4900) return "infinite for " + shown(text);
  }
  if (!text.empty() && text.size() <= 18 &&
      text.find_first_not_of("0123456789") == std::string::npos) {
    const long double exact =
        static_cast<long double>(std::strtoull(text.c_str(), nullptr, 10));
    if (value != exact) return "not the exact integer for " + shown(text);
  }

  // Characters that cannot belong to a number end the scan, and blanks are
  // skipped wherever they stand: neither may change the value.
  const long double followed = textToNumber(text + "x");
  const int32_t followedFailure = failureState().pendingFailure;
  clearFailure();
  if (followed != value || followedFailure != failure) {
    return "a trailing x changes the value of " + shown(text);
  }
  const long double blanked = textToNumber(" " + text);
  const int32_t blankedFailure = failureState().pendingFailure;
  clearFailure();
  if (blanked != value || blankedFailure != failure) {
    return "a leading blank changes the value of " + shown(text);
  }

  // The value on its way into a 16-bit setting and onto the screen.
  const float single = static_cast<float>(value);
  (void)storeInteger16(single);
  (void)roundToInteger(single);
  (void)roundToInteger(value);
  if (std::isfinite(single)) {
    const std::string form = numberText(single);
    if (form.size() < 2 || form.size() > 13 ||
        form[0] != (single < 0 ? '-' : ' ')) {
      finding << "single-precision text " << shown(form) << " of "
              << static_cast<double>(single);
      return finding.str();
    }
    // Seven significant digits, rounded: within half a unit of the seventh.
    const long double back = textToNumber(form);
    clearFailure();
    const long double error =
        std::fabs(back - static_cast<long double>(single));
    if (error > std::fabs(static_cast<long double>(single)) * 5.0001e-7L) {
      finding << "single-precision text " << shown(form) << " is too far from "
              << static_cast<double>(single);
      return finding.str();
    }
  }
  return std::string();
}

std::string checkEntryFilters(const uint8_t* data, size_t size) {
  const std::string_view typed(reinterpret_cast<const char*>(data), size);
  const std::string_view line =
      typed.substr(0, typed.find_first_of(std::string_view("\r\n", 2)));
  std::ostringstream finding;

  const std::string value = textEntryValue(typed);
  if (value.size() > 255) {
    finding << "text value of " << value.size() << " bytes from "
            << shown(typed);
    return finding.str();
  }
  static const std::string_view kNeverKept(
      "\n\r\b\t\a\x0b\x0c\x1c\x1d\x1e\x1f");
  if (value.find_first_of(kNeverKept) != std::string::npos) {
    return "text value " + shown(value) + " keeps a control byte, from " +
           shown(typed);
  }
  if (!value.empty() && value[0] == '"') {
    return "text value " + shown(value) + " begins with a quote, from " +
           shown(typed);
  }
  const bool comma = value.find(',') != std::string::npos;
  if (comma && (value.find('"') != std::string::npos ||
                line.find('"') == std::string_view::npos)) {
    return "text value " + shown(value) +
           " holds a comma outside quotes, from " + shown(typed);
  }
  if (textEntryValue(line) != value) {
    return "bytes after the line end change the value, from " + shown(typed);
  }
  // Typed again (within quotes where it holds a comma), a value gives itself.
  const std::string again = comma ? "\"" + value : value;
  if (textEntryValue(again) != value) {
    return "text value " + shown(value) + " typed again gives " +
           shown(textEntryValue(again));
  }

  const int16_t number = integer16EntryValue(typed);
  if (integer16EntryValue(std::to_string(number)) != number) {
    finding << "16-bit value " << number << " from " << shown(typed)
            << " is not what its own text gives";
    return finding.str();
  }
  if (number != 0 &&
      line.find_first_of("0123456789ABCDEFabcdef") == std::string_view::npos) {
    finding << "16-bit value " << number << " without a digit in "
            << shown(typed);
    return finding.str();
  }
  if (integer16EntryValue(line) != number) {
    return "bytes after the line end change the 16-bit value, from " +
           shown(typed);
  }
  return std::string();
}

std::string checkLineReader(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t blockByte = in.byte();
  const uint8_t failByte = in.byte();
  const std::string contents = asTextFile(in.rest());
  const size_t blockSize =
      blockByte < 200 ? 1 + blockByte % 40 : 4096 * (blockByte - 199);
  const int failAt = failByte & 0x0f;  // the Nth read after the open; 0 never
  const int failWith =
      (failByte & 0x10) != 0 ? kPermissionDenied : kPathFileAccessError;
  const bool useView = (failByte & 0x20) != 0;
  // The lines already buffered first, their bytes taken before any other call,
  // as the digestion reads them.
  const bool useBuffered = (failByte & 0x40) != 0;
  const std::string expected = contents.substr(0, contents.find(kEndMarker));
  std::ostringstream finding;
  auto where = [&] {
    std::ostringstream text;
    text << " (block " << blockSize << ", failing read " << failAt << ", file "
         << shown(contents) << ")";
    return text.str();
  };

  // The clock thread stays for the next input; every way out below switches
  // the run's timer off first.
  ScopedFakePlatform fake;
  setReadBlockSize(blockSize);
  struct RestoreBlockSize {
    ~RestoreBlockSize() { setReadBlockSize(kDefaultReadBlockSize); }
  } restore;
  fake.state().files["./f.txt"] = contents;
  openFile(".\\f.txt", FileMode::kReading, 1);
  if (failurePending()) return "the open failed" + where();
  if (failAt != 0) {
    fake.state().failReadNumber = fake.state().readCount + failAt;
    fake.state().failReadWith = failWith;
  }

  size_t position = 0;  // in `expected`, after the lines read so far
  bool failed = false;
  std::string variable = "previous";
  BufferedLines buffered;
  size_t nextBuffered = 0, handedOut = 0;
  for (size_t pass = 0; pass <= expected.size() + 2; ++pass) {
    if (useBuffered && nextBuffered == buffered.count) {
      takeBufferedLines(1, handedOut);
      handedOut = 0;
      peekBufferedLines(1, buffered);
      nextBuffered = 0;
    }
    const bool fromBuffer = useBuffered && nextBuffered < buffered.count;
    const bool end = !fromBuffer && atEndOfFile(1);
    if (failurePending()) return "the end test failed" + where();
    if (end) break;
    const std::string before = variable;
    std::string_view view = variable;
    if (fromBuffer) {
      variable.assign(buffered.lines[nextBuffered]);
      handedOut += buffered.taken[nextBuffered++];
    } else if (useView) {
      if (readLineView(1, view)) variable.assign(view.data(), view.size());
    } else {
      readLine(1, variable);
    }
    const int32_t failure = failureState().pendingFailure;
    if (failure != 0) {
      clearFailure();
      if (failed || failure != failWith) {
        finding << "failure " << failure << " at line " << position << where();
        return finding.str();
      }
      failed = true;
      if (variable != before || (useView && view != before)) {
        return "a failed read changed the line" + where();
      }
      continue;  // the same line is read again
    }
    if (variable.find_first_of(std::string("\r\n\x1a", 3)) !=
        std::string::npos) {
      return "line " + shown(variable) + " holds a line end" + where();
    }
    if (expected.compare(position, variable.size(), variable) != 0) {
      finding << "line " << shown(variable) << " is not the file at byte "
              << position << where();
      return finding.str();
    }
    position += variable.size();
    if (position < expected.size()) {
      const char stop = expected[position];
      if (stop != kCarriageReturn && stop != kLineFeed) {
        finding << "line " << shown(variable) << " ends at byte " << position
                << " without a line end" << where();
        return finding.str();
      }
      const char partner =
          stop == kCarriageReturn ? kLineFeed : kCarriageReturn;
      ++position;
      if (position < expected.size() && expected[position] == partner)
        ++position;
    }
  }
  takeBufferedLines(1, handedOut);
  if (position != expected.size()) {
    finding << "the end test was true at byte " << position << " of "
            << expected.size() << where();
    return finding.str();
  }
  if (!atEndOfFile(1)) return "the reading did not end" + where();
  if (failAt != 0 && !failed &&
      fake.state().readCount >= fake.state().failReadNumber) {
    return "the failing read was not reported" + where();
  }
  fake.state().failReadNumber = 0;
  variable = "previous";
  readLine(1, variable);
  const int32_t past = failureState().pendingFailure;
  clearFailure();
  if (past != kInputPastEndOfFile || !variable.empty()) {
    finding << "a read past the end gave failure " << past << " and "
            << shown(variable) << where();
    return finding.str();
  }
  closeFile(1);
  if (fake.state().openHandles != 0) return "the file was left open" + where();
  return std::string();
}

std::string checkDigestion(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  WorkingParameters parameters;
  setDefaults(parameters);
  parameters.inputFileName = "in.fa";
  parameters.outputFileName = "out.csv";
  // Any bin size from 1 to 32767 with any maximum up to 256 bins of it (a
  // layout byte of 252 and up); the other layouts give at most 16 regular
  // bins, since the report's cost grows with the bins and many bins find
  // nothing that a few do not.
  parameters.binSize = 1 + in.word() % 32767;
  const uint8_t layout = in.byte();
  const uint16_t maximum = in.word();
  parameters.maxFragmentLength =
      layout >= 252
          ? 1 + static_cast<int32_t>(std::min<int64_t>(
                    maximum % 32767, int64_t{parameters.binSize} * 256 - 1))
          : 1 + static_cast<int32_t>(
                    (int64_t{parameters.binSize} * (layout % 16) +
                     maximum % parameters.binSize) %
                    32767);
  const uint8_t blockByte = in.byte();
  const size_t blockSize =
      blockByte < 128 ? 1 + blockByte % 32 : kDefaultReadBlockSize;
  // The Nth read of the file fails (0: none), and the user answers Yes.
  const uint8_t failByte = in.byte();
  const int failAt = failByte < 192 ? 0 : failByte % 32;
  const int failWith =
      failByte % 2 == 0 ? kPathFileAccessError : kPermissionDenied;
  parameters.enzymeCount = static_cast<int16_t>(1 + in.byte() % kMaxEnzymes);
  std::vector<ModelRow> rows;
  for (int number = 1; number <= parameters.enzymeCount; ++number) {
    EnzymeEntry& entry = parameters.enzymes.row(number);
    const uint8_t lengthByte = in.byte();
    const size_t siteLength =
        lengthByte < 240 ? lengthByte % 8 : (lengthByte - 239) * 20u;
    entry.site = upperCase(in.bytes(siteLength));
    const uint8_t offsetByte = in.byte();
    entry.siteCutOffset =
        offsetByte < 200 ? offsetByte % 12 : in.word() % 32768;
    // A typed name never holds the bytes that end or edit an entry.
    entry.name = in.bytes(in.byte() % 4);
    for (char& c : entry.name) {
      if (std::string_view("\n\r\b\t\a\x0b\x0c\x1c\x1d\x1e\x1f").find(c) !=
          std::string_view::npos) {
        c = '_';
      }
    }
    deriveSecondStrand(entry);
    rows.push_back({entry.site, entry.secondSite, entry.outerCutOffset});
  }
  const std::string contents = asTextFile(in.rest());
  std::ostringstream finding;
  auto where = [&] {
    std::ostringstream text;
    text << " (bin size " << parameters.binSize << ", maximum "
         << parameters.maxFragmentLength << ", block " << blockSize
         << ", failing read " << failAt << ", " << parameters.enzymeCount
         << " rows:";
    for (const ModelRow& row : rows) {
      text << ' ' << shown(row.site) << '/' << row.outerCutOffset;
    }
    text << "; file " << shown(contents) << ")";
    return text.str();
  };

  // The clock thread stays for the next input; every way out below switches
  // the run's timer off first.
  ScopedFakePlatform fake(/*keepClockThread=*/true);
  setReadBlockSize(blockSize);
  struct RestoreBlockSize {
    ~RestoreBlockSize() { setReadBlockSize(kDefaultReadBlockSize); }
  } restore;
  fake.state().files["./in.fa"] = contents;
  fake.state().standardInput = "y\ny\n";
  struct RestoreAllocator {
    StorageAllocator previous =
        installStorageAllocator({cachedAllocate, cachedRelease});
    ~RestoreAllocator() { installStorageAllocator(previous); }
  } restoreAllocator;
  SequenceRecord record;
  LengthDistribution distribution;
  gFake = platform();
  gFailAt = failAt;
  gFailWith = failWith;
  gReads = 0;
  gRecord = &record;
  gAtFailure = RecordAtFailure();
  Platform failing = gFake;
  failing.readBytes = failingRead;
  failing.openPath = sinkOpen;
  failing.writeBytes = sinkWrite;
  failing.closeHandle = sinkClose;
  gSink.clear();
  gSinkOpen = false;
  installPlatform(failing);
  struct RestoreFake {
    ~RestoreFake() { installPlatform(gFake); }
  } restoreFake;
  try {
    ProgressTimer& timer = runDigestion(parameters, record, distribution);
    gFailAt = 0;
    const int16_t number =
        writeDistributionReport(reportSettings(parameters), distribution);
    closeFile(number);
    stopProgressTimer(timer);
  } catch (const ProcessEnded&) {
    stopProgressClock();
    return "the program ended after the dialogs " +
           shown(fake.state().standardError) + where();
  }
  if (failureState().pendingFailure != 0) {
    finding << "failure " << failureState().pendingFailure << where();
    return finding.str();
  }
  if (fake.state().openHandles != 0 || gSinkOpen) {
    return "a file was left open" + where();
  }

  // The distribution: every fragment lies in its bin's length range, and the
  // tables are those of the plain model.
  const int64_t binSize = distribution.binSize;
  const size_t bins = static_cast<size_t>(distribution.overflowBin) + 1;
  if (distribution.lastRegularBin !=
          parameters.maxFragmentLength / parameters.binSize ||
      distribution.counts.size() != bins ||
      distribution.lengthSums.size() != bins) {
    return "the tables have the wrong size" + where();
  }
  for (size_t b = 0; b < bins; ++b) {
    const bool overflow = b + 1 == bins;
    const int64_t shortest =
        std::max<int64_t>(1, static_cast<int64_t>(b) * binSize);
    for (int category : {Same, Different}) {
      const int64_t count =
          distribution.counts[b][static_cast<size_t>(category)];
      const int64_t sum =
          distribution.lengthSums[b][static_cast<size_t>(category)];
      const bool inRange =
          count >= 0 && sum >= count * shortest &&
          (overflow ||
           sum <= count * ((static_cast<int64_t>(b) + 1) * binSize - 1));
      if (!inRange) {
        finding << "bin " << b << " category " << category << ": " << count
                << " fragments summing to " << sum << where();
        return finding.str();
      }
    }
    if (distribution.lengthSums[b][All] !=
        distribution.lengthSums[b][Same] +
            distribution.lengthSums[b][Different]) {
      finding << "bin " << b << ": the sum of all is not the two sums"
              << where();
      return finding.str();
    }
  }

  // The lines the run handled. A failed open leaves them as they are (at
  // most one empty line more, when the end marker that the open would have
  // met is read as a line). A failed read makes its pass handle the line
  // before it once more (an empty one in the first pass), and the next pass
  // reads the line again; the failing pass is one after which the record
  // stood as it did at the failure.
  const std::vector<std::string> read = modelLines(contents);
  std::vector<std::vector<std::string>> handled;
  const std::string& dialogs = fake.state().standardError;
  const std::string failed =
      "\nUnhandled Error #" + std::to_string(failWith) + "\nLine:";
  const std::string tail =
      std::string("\n") + failureText(failWith) + "\nContinue?\nYes/No? ";
  if (dialogs.empty()) {
    handled.push_back(read);
  } else if (dialogs == failed + "73" + tail ||
             dialogs == failed + "73" + tail +
                            "\nUnhandled Error #62\nLine:78\nInput past end "
                            "of file\nContinue?\nYes/No? ") {
    handled.push_back(read);
    handled.push_back(std::vector<std::string>{""});
  } else if (dialogs == failed + "78" + tail) {
    int32_t recordNumber = 0;
    int64_t charactersRead = 0;
    for (size_t pass = 0; pass <= read.size(); ++pass) {
      if (pass > 0) {
        const std::string& line = read[pass - 1];
        if (!line.empty() && line[0] == '>') {
          ++recordNumber;
          charactersRead = 0;
        } else {
          charactersRead += static_cast<int64_t>(line.size());
        }
      }
      if (recordNumber != gAtFailure.recordNumber ||
          charactersRead != gAtFailure.charactersRead) {
        continue;
      }
      std::vector<std::string> again = read;
      again.insert(again.begin() + static_cast<std::ptrdiff_t>(pass),
                   pass == 0 ? std::string() : read[pass - 1]);
      handled.push_back(std::move(again));
    }
  } else {
    return "the dialogs " + shown(dialogs) + where();
  }
  if (gAtFailure.taken == dialogs.empty()) {
    return "the failed read was not reported as one dialog" + where();
  }
  if (handled.empty()) {
    finding << "a read failed in a pass after which no record stood at record "
            << gAtFailure.recordNumber << " with " << gAtFailure.charactersRead
            << " characters" << where();
    return finding.str();
  }
  bool matched = false;
  std::string difference;
  for (const std::vector<std::string>& passes : handled) {
    const ModelDistribution model = modelDigestion(
        passes, rows, parameters.binSize, parameters.maxFragmentLength);
    std::ostringstream differs;
    if (record.recordNumber != model.recordNumber ||
        record.charactersRead != model.charactersRead) {
      differs << "record " << record.recordNumber << " with "
              << record.charactersRead << " characters, the model's "
              << model.recordNumber << " with " << model.charactersRead;
    }
    for (size_t b = 0; b < bins && differs.tellp() == 0; ++b) {
      for (size_t c = 0; c < 3; ++c) {
        const int64_t count = c < 2 ? distribution.counts[b][c] : 0;
        const int64_t modelCount = c < 2 ? model.counts[b][c] : 0;
        if (count != modelCount ||
            distribution.lengthSums[b][c] != model.sums[b][c]) {
          differs << "bin " << b << " column " << c << ": counted " << count
                  << " summing to " << distribution.lengthSums[b][c]
                  << ", the model " << modelCount << " summing to "
                  << model.sums[b][c];
          break;
        }
      }
    }
    if (differs.tellp() == 0) {
      matched = true;
      break;
    }
    if (difference.empty()) difference = differs.str();
  }
  if (!matched) return difference + where();

  // The report: seven lines, each ended by CR LF, and no other line end.
  const std::string& report = gSink;
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < report.size(); ++i) {
    if (report[i] == kCarriageReturn) {
      if (i + 1 >= report.size() || report[i + 1] != kLineFeed)
        return "a CR without LF in the report" + where();
      lines.push_back(std::string_view(report).substr(start, i - start));
      start = i + 2;
      ++i;
    } else if (report[i] == kLineFeed) {
      return "an LF without CR in the report" + where();
    }
  }
  if (start != report.size() || lines.size() != 7) {
    finding << "the report has " << lines.size() << " ended lines and "
            << report.size() - start << " bytes after them" << where();
    return finding.str();
  }
  std::string heading = "Fragment size distribution for double digest with: ";
  for (int row = 1; row <= parameters.enzymeCount; ++row) {
    heading += " , " + parameters.enzymes.row(row).name;
  }
  heading += ", enzyme(s)";
  if (lines[0] != heading) return "line 1 is " + shown(lines[0]) + where();

  std::string categories = "Categories: ";
  for (int64_t b = 0; b <= distribution.lastRegularBin; ++b) {
    categories += ", " + std::to_string(b * binSize) + " ";
  }
  categories += ",> " + std::to_string(parameters.maxFragmentLength) + " ";
  if (lines[1] != categories) return "line 2 is " + shown(lines[1]) + where();

  static const char* const kLabels[] = {
      "Same overhang: ", "Different overhang: ",
      "Sum of same overhang segments: ", "Sum of different overhang segments: ",
      "Sum of all segments: "};
  std::vector<int64_t> cells[5];
  for (size_t l = 0; l < 5; ++l) {
    const std::string_view label = kLabels[l];
    const std::string_view text = lines[l + 2];
    if (text.substr(0, label.size()) != label ||
        !reportCells(text.substr(label.size()), cells[l]) ||
        cells[l].size() != bins) {
      finding << "line " << l + 3 << " is " << shown(text) << where();
      return finding.str();
    }
  }
  for (size_t b = 0; b < bins; ++b) {
    if (cells[0][b] != distribution.counts[b][Same] ||
        cells[1][b] != distribution.counts[b][Different] ||
        cells[2][b] != distribution.lengthSums[b][Same] ||
        cells[3][b] != distribution.lengthSums[b][Different] ||
        cells[4][b] != distribution.lengthSums[b][All]) {
      finding << "bin " << b << " of the report differs from the distribution"
              << where();
      return finding.str();
    }
    if (cells[2][b] + cells[3][b] != cells[4][b]) {
      finding << "bin " << b << ": line 5 + line 6 is not line 7" << where();
      return finding.str();
    }
  }
  return std::string();
}

namespace {

struct MemoryFile {
  const std::string* bytes = nullptr;
  size_t position = 0;
  size_t piece = 1;
};

int64_t readMemoryFile(void* context, char* buffer, size_t size) {
  auto& file = *static_cast<MemoryFile*>(context);
  const size_t count =
      std::min({size, file.piece, file.bytes->size() - file.position});
  file.bytes->copy(buffer, count, file.position);
  file.position += count;
  return static_cast<int64_t>(count);
}

// The whole text of `file` through the compressed-input reader, `piece` bytes
// of it read at a time, `outputSize` bytes of text asked for at a time, BGZF
// decoded on `threads` threads, a first member of one stream in pieces on
// `pieceThreads`. Sets `failures` to the failures met; `finding` to a broken
// property.
std::string inflateAll(const std::string& file, size_t piece, size_t outputSize,
                       int threads, int pieceThreads,
                       std::vector<int64_t>& failures, std::string& finding) {
  MemoryFile memory{&file, 0, piece};
  const size_t first = std::min<size_t>(file.size(), 3);
  memory.position = first;
  GzipInput* input = openGzipInput(readMemoryFile, &memory, file.data(), first,
                                   threads, pieceThreads);
  std::string text;
  std::vector<char> buffer(outputSize);
  int ends = 0;
  // A deflate stream gives at most 1032 bytes of text per byte; every call
  // but the failure's and the last gives at least one.
  const size_t mostCalls = file.size() * 1100 + 100;
  for (size_t call = 0; call < mostCalls && ends < 3; ++call) {
    const int64_t got = readGzipInput(*input, buffer.data(), outputSize);
    if (got > 0) {
      if (ends > 0) finding = "text after the end";
      if (!failures.empty()) finding = "text after the failure";
      text.append(buffer.data(), static_cast<size_t>(got));
    } else if (got == 0) {
      ++ends;
    } else {
      if (ends > 0) finding = "a failure after the end";
      failures.push_back(-got);
    }
  }
  closeGzipInput(input);
  if (ends < 3 && finding.empty()) finding = "the reader never ends";
  return text;
}

// The file's lines through the text-file operations, reading on after a
// failure as after Yes. Sets `failures` and `finding` like inflateAll.
std::vector<std::string> readLinesOf(const std::string& file, size_t blockSize,
                                     std::vector<int32_t>& failures,
                                     std::string& finding) {
  ScopedFakePlatform fake;
  setReadBlockSize(blockSize);
  struct RestoreBlockSize {
    ~RestoreBlockSize() { setReadBlockSize(kDefaultReadBlockSize); }
  } restore;
  fake.state().files["./f.gz"] = file;
  openFile(".\\f.gz", FileMode::kReading, 1);
  std::vector<std::string> lines;
  if (failurePending()) {
    finding = "the open failed";
    return lines;
  }
  const size_t mostPasses = file.size() * 1100 + 100;
  bool ended = false;
  for (size_t pass = 0; pass < mostPasses; ++pass) {
    const bool end = atEndOfFile(1);
    if (failurePending()) {
      finding = "the end test failed";
      return lines;
    }
    if (end) {
      ended = true;
      break;
    }
    std::string line;
    readLine(1, line);
    if (const int32_t failure = failureState().pendingFailure; failure != 0) {
      clearFailure();
      failures.push_back(failure);
      continue;
    }
    if (line.find_first_of(std::string("\r\n\x1a", 3)) != std::string::npos) {
      finding = "line " + shown(line) + " holds a line end";
      return lines;
    }
    lines.push_back(line);
  }
  if (!ended) finding = "the end test never became true";
  closeFile(1);
  return lines;
}

}  // namespace

std::string checkCompressedReader(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  const uint8_t blockByte = in.byte();
  const uint8_t cutByte = in.byte();
  const std::string bytes = in.rest();
  const size_t blockSize =
      blockByte < 200 ? 1 + blockByte % 40 : 4096 * (blockByte - 199);
  const size_t piece = 1 + cutByte % 7;
  const int threads = (cutByte & 0x80) != 0 ? 2 : 0;
  // Pieces of a few hundred bytes, for many in a small file.
  const int pieceThreads = (cutByte & 0x40) != 0 ? 2 : 0;
  setGzipPieceStretch(64 + static_cast<size_t>(blockByte % 8) * 200);
  struct RestoreStretch {
    ~RestoreStretch() { setGzipPieceStretch(0); }
  } restoreStretch;
  std::string finding;
  std::vector<int64_t> failures;
  std::vector<int32_t> lineFailures;

  if ((mode & 1) == 0) {
    const std::string file = std::string("\x1f\x8b\x08", 3) + bytes;
    const std::string text = inflateAll(file, piece, blockSize, threads,
                                        pieceThreads, failures, finding);
    if (!finding.empty()) return finding + " in " + shown(file);
    if (failures.size() > 1 || (failures.size() == 1 && failures[0] != 75)) {
      return "failures other than one 75 in " + shown(file);
    }
    // In pieces or in turn, the same failures, and the text of the one
    // begins the other's.
    std::vector<int64_t> otherFailures;
    const std::string other =
        inflateAll(file, piece, blockSize, threads, pieceThreads == 0 ? 2 : 0,
                   otherFailures, finding);
    if (!finding.empty()) return finding + " in " + shown(file);
    if (otherFailures != failures) {
      return "pieces and turn meet different failures in " + shown(file);
    }
    if (text.compare(0, std::min(text.size(), other.size()), other, 0,
                     std::min(text.size(), other.size())) != 0) {
      return "pieces and turn give different text in " + shown(file);
    }
    readLinesOf(file, blockSize, lineFailures, finding);
    if (!finding.empty()) return finding + " in " + shown(file);
    if (lineFailures.size() > 1 ||
        (lineFailures.size() == 1 && lineFailures[0] != 75)) {
      return "line reads: failures other than one 75 in " + shown(file);
    }
    // A sound file is sound however it is read. (Where damage is found, and
    // how much text comes before it, depends on how the bytes are handed to
    // the inflater; and the lines may end at a byte 26 before it.)
    if (failures.empty() && !lineFailures.empty()) {
      return "the lines met a failure that the reader did not in " +
             shown(file);
    }
    return "";
  }

  std::string file;
  const size_t cut = bytes.size() * cutByte / 256;
  switch ((mode >> 1) % 3) {
    case 0:
      file = gzipMember(bytes, (mode >> 3) % 10);
      break;
    case 1:
      file = gzipMembers(bytes, {cut}, (mode >> 3) % 10);
      break;
    default:
      file = bgzfFile(bytes, 1 + cut);
      break;
  }
  const std::string text = inflateAll(file, piece, blockSize, threads,
                                      pieceThreads, failures, finding);
  if (!finding.empty()) return finding + " for the bytes " + shown(bytes);
  if (!failures.empty()) return "a failure for the bytes " + shown(bytes);
  if (text != bytes) {
    return "the text " + shown(text) + " is not the bytes " + shown(bytes);
  }
  const std::vector<std::string> lines =
      readLinesOf(file, blockSize, lineFailures, finding);
  if (!finding.empty()) return finding + " for the bytes " + shown(bytes);
  if (!lineFailures.empty()) return "a line failure for " + shown(bytes);
  if (lines != modelLines(bytes)) {
    return "the lines are not those of the bytes " + shown(bytes);
  }
  return "";
}

}  // namespace torvapex
