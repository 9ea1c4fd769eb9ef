#include "digest/sequence_reader.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#define TORVAPEX_SSE2_CAPITALS 1
#include <immintrin.h>
#else
#define TORVAPEX_SSE2_CAPITALS 0
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#define TORVAPEX_NEON_CAPITALS 1
#include <arm_neon.h>
#else
#define TORVAPEX_NEON_CAPITALS 0
#endif

#include "digest/search/search_level.h"
#include "textio/failure.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

// Statement numbers of the run's steps, shown by a failure dialog.
constexpr int32_t kResetDistributionStatement = 70;
constexpr int32_t kEmptyRecordStatement = 71;
constexpr int32_t kEndTestStatement = 77;
constexpr int32_t kReadStatement = 78;
constexpr int32_t kHeaderStatement = 79;
constexpr int32_t kSequenceStatement = 80;

// Where the line that the loop handled last can be found: the line variable is
// not copied for every line, only when a read fails (which may move the file's
// buffer, so the view of the last line cannot be kept) or when the loop ends.
enum class LastLine {
  kInVariable,  // record.lineText holds it
  kHeader,      // a header line: record.headerText holds its trimmed text
  kSequence,    // a sequence line: the scan window ends with it, capitalised
};

// Puts the line that the loop handled last into record.lineText. For a line
// that is only still held in its handled form (trimmed, or capitalised), that
// form is stored: handling it again has the very same effect as handling the
// line as read.
void keepLastLine(LastLine& last, SequenceRecord& record,
                  const CutScanState& scan, size_t lastLength) {
  if (last == LastLine::kHeader) {
    record.lineText = record.headerText;
  } else if (last == LastLine::kSequence) {
    record.lineText.assign(scan.storage.get() + scan.windowEnd - lastLength,
                           lastLength);
  }
  last = LastLine::kInVariable;
}

// The reader's sink for a line longer than the file's buffer holds: the line
// is written straight into the scan window behind the carried text, a
// sequence line capitalised as it comes, so it is copied only once.
struct WindowSink {
  CutScanState* scan = nullptr;
  SequenceRecord* record = nullptr;
  LastLine* last = nullptr;
  size_t lastLength = 0;  // of the line handled last
  size_t written = 0;     // bytes of the current line so far
  bool header = false;    // the current line begins with '>'
};

// Where the next `size` bytes of the line go (at least one, `data` its
// first): the window is made room for behind the bytes written so far. Making
// room may move the window, and with it the line handled last: that line is
// kept first.
char* roomInWindow(WindowSink& sink, const char* data, size_t size) {
  if (sink.written == 0) sink.header = data[0] == '>';
  if (!lineFitsBehindWindow(*sink.scan, sink.written + size)) {
    keepLastLine(*sink.last, *sink.record, *sink.scan, sink.lastLength);
  }
  return extendLine(*sink.scan, sink.written, size);
}

void appendToWindow(void* context, const char* data, size_t size) {
  WindowSink& sink = *static_cast<WindowSink*>(context);
  char* destination = roomInWindow(sink, data, size);
  if (sink.header) {
    std::memcpy(destination, data, size);
  } else {
    capitaliseInto(destination, std::string_view(data, size));
  }
  sink.written += size;
}

size_t capitaliseUntilLineEnd(char* destination, const char* source,
                              size_t size);

// appendToWindow up to the line's end, which is found on the way. Searching
// the first row ahead while the line is in the cache, or prefetching ahead of
// the line-end search, gained nothing on long lines.
size_t appendToWindowUntilLineEnd(void* context, const char* data,
                                  size_t size) {
  WindowSink& sink = *static_cast<WindowSink*>(context);
  if (size == 0) return 0;
  char* destination = roomInWindow(sink, data, size);
  size_t taken;
  if (sink.header) {
    taken = lineEndOffset(data, size);
    std::memcpy(destination, data, taken);
  } else {
    taken = capitaliseUntilLineEnd(destination, data, size);
  }
  sink.written += taken;
  return taken;
}

std::string_view windowSinkLine(void* context) {
  const WindowSink& sink = *static_cast<const WindowSink*>(context);
  return std::string_view(sink.scan->storage.get() + sink.scan->windowEnd,
                          sink.written);
}

}  // namespace

void beginRecord(SequenceRecord& record, std::string_view line,
                 CutScanState& scan, FragmentCounter& counter) {
  record.charactersRead = 0;
  resetScan(scan);
  resetFragments(counter);
  record.recordNumber += 1;
  // Only blanks (code 32) are trimmed; tabs stay.
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    record.headerText.clear();
  } else {
    const size_t last = line.find_last_not_of(' ');
    record.headerText.assign(line.data() + first, last - first + 1);
  }
}

#if TORVAPEX_SSE2_CAPITALS
namespace {

// The 32 bytes with a..z turned into A..Z: moved by 128 - 'a', a..z become
// -128..-103 (signed), the bytes below -102.
__attribute__((target("avx2"))) inline __m256i capitals32(__m256i bytes) {
  const __m256i small = _mm256_cmpgt_epi8(
      _mm256_set1_epi8(-102),
      _mm256_add_epi8(bytes, _mm256_set1_epi8(static_cast<char>(128 - 'a'))));
  return _mm256_sub_epi8(bytes, _mm256_and_si256(small, _mm256_set1_epi8(32)));
}

// capitaliseInto for lines of at least 32 bytes, 32 bytes a step (the last
// step overlapping the one before).
__attribute__((target("avx2"))) void capitaliseAvx2(const unsigned char* source,
                                                    unsigned char* target,
                                                    size_t length) {
  size_t at = 0;
  for (;; at += 32) {
    if (at + 32 > length) {
      if (at == length) break;
      at = length - 32;  // the last step overlaps the one before
    }
    const __m256i bytes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + at),
                        capitals32(bytes));
    if (at + 32 == length) break;
  }
}

}  // namespace
#endif

#if TORVAPEX_NEON_CAPITALS
namespace {

// The 16 bytes with a..z turned into A..Z: a byte minus 'a' below 26 (unsigned)
// is a small letter.
inline uint8x16_t capitals16(uint8x16_t bytes) {
  const uint8x16_t small =
      vcltq_u8(vsubq_u8(bytes, vdupq_n_u8('a')), vdupq_n_u8(26));
  return vsubq_u8(bytes, vandq_u8(small, vdupq_n_u8(32)));
}

// capitaliseInto for lines of at least 16 bytes, 16 bytes a step (the last
// step overlapping the one before).
void capitaliseNeon(const unsigned char* source, unsigned char* target,
                    size_t length) {
  size_t at = 0;
  for (; at + 16 <= length; at += 16) {
    vst1q_u8(target + at, capitals16(vld1q_u8(source + at)));
  }
  if (at < length) {
    vst1q_u8(target + length - 16, capitals16(vld1q_u8(source + length - 16)));
  }
}

// capitaliseUntilLineEnd 16 bytes a step: each step is written whole (the
// window keeps slack behind the room asked for) and the line end looked for
// in the same bytes, a nibble a byte.
size_t capitaliseUntilLineEndNeon(const unsigned char* source,
                                  unsigned char* target, size_t size) {
  const uint8x16_t carriageReturn = vdupq_n_u8(13);
  const uint8x16_t lineFeed = vdupq_n_u8(10);
  const uint8x16_t endMarker = vdupq_n_u8(26);
  for (size_t at = 0; at < size; at += 16) {
    const uint8x16_t bytes = vld1q_u8(source + at);
    vst1q_u8(target + at, capitals16(bytes));
    const uint8x16_t ends = vorrq_u8(
        vorrq_u8(vceqq_u8(bytes, carriageReturn), vceqq_u8(bytes, lineFeed)),
        vceqq_u8(bytes, endMarker));
    const uint64_t found = vget_lane_u64(
        vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(ends), 4)), 0);
    if (found != 0) {
      return std::min(size,
                      at + static_cast<size_t>(__builtin_ctzll(found) / 4));
    }
  }
  return size;
}

}  // namespace
#endif

namespace {

#if TORVAPEX_SSE2_CAPITALS
// capitaliseUntilLineEnd 32 bytes a step: each step is written whole (the
// window keeps slack behind the room asked for) and the line end looked for
// in the same bytes.
__attribute__((target("avx2"))) size_t capitaliseUntilLineEndAvx2(
    const unsigned char* source, unsigned char* target, size_t size) {
  const __m256i carriageReturn = _mm256_set1_epi8(13);
  const __m256i lineFeed = _mm256_set1_epi8(10);
  const __m256i endMarker = _mm256_set1_epi8(26);
  for (size_t at = 0; at < size; at += 32) {
    const __m256i bytes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + at),
                        capitals32(bytes));
    const __m256i ends = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(bytes, carriageReturn),
                        _mm256_cmpeq_epi8(bytes, lineFeed)),
        _mm256_cmpeq_epi8(bytes, endMarker));
    const uint32_t found = static_cast<uint32_t>(_mm256_movemask_epi8(ends));
    if (found != 0) {
      return std::min(size, at + static_cast<size_t>(__builtin_ctz(found)));
    }
  }
  return size;
}
#endif

// Writes the bytes at `source` before the first line end among `size` (in
// capitals) to `destination`, which has room for `size` bytes and the
// window's slack; returns their count.
size_t capitaliseUntilLineEnd(char* destination, const char* source,
                              size_t size) {
#if TORVAPEX_SSE2_CAPITALS
  if (hasLevel(searchLevel(), SearchLevel::kAvx2)) {
    return capitaliseUntilLineEndAvx2(
        reinterpret_cast<const unsigned char*>(source),
        reinterpret_cast<unsigned char*>(destination), size);
  }
#endif
#if TORVAPEX_NEON_CAPITALS
  if (searchLevel() == SearchLevel::kNeon) {
    return capitaliseUntilLineEndNeon(
        reinterpret_cast<const unsigned char*>(source),
        reinterpret_cast<unsigned char*>(destination), size);
  }
#endif
  const size_t taken = lineEndOffset(source, size);
  capitaliseInto(destination, std::string_view(source, taken));
  return taken;
}

}  // namespace

void capitaliseInto(char* destination, std::string_view line) {
  const unsigned char* source =
      reinterpret_cast<const unsigned char*>(line.data());
  unsigned char* target = reinterpret_cast<unsigned char*>(destination);
  const size_t length = line.size();
#if TORVAPEX_SSE2_CAPITALS
  // 32 bytes a step with AVX2 (measured on 60- and 80-column lines: about 2 %
  // off the run), else 16 with SSE2, which is part of every x86-64 processor;
  // the last step overlaps the one before where the length is no multiple of
  // the step, so that no line ends in a byte-by-byte loop.
  if (length >= 32 && hasLevel(searchLevel(), SearchLevel::kAvx2)) {
    capitaliseAvx2(source, target, length);
    return;
  }
  if (length >= 16) {
    // a..z, moved by 128 - 'a', become -128..-103 (signed): the bytes below
    // -102.
    const __m128i shift = _mm_set1_epi8(static_cast<char>(128 - 'a'));
    const __m128i belowSmall = _mm_set1_epi8(-102);
    const __m128i caseBit = _mm_set1_epi8(32);
    const auto capitalise16 = [&](size_t at) {
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at));
      const __m128i small =
          _mm_cmpgt_epi8(belowSmall, _mm_add_epi8(bytes, shift));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target + at),
                       _mm_sub_epi8(bytes, _mm_and_si128(small, caseBit)));
    };
    size_t at = 0;
    for (; at + 16 <= length; at += 16) capitalise16(at);
    if (at < length) capitalise16(length - 16);
    return;
  }
#endif
#if TORVAPEX_NEON_CAPITALS
  if (length >= 16 && searchLevel() == SearchLevel::kNeon) {
    capitaliseNeon(source, target, length);
    return;
  }
#endif
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = source[i];
    target[i] = static_cast<unsigned char>(
        c - (static_cast<unsigned char>(c - 'a') < 26 ? 32 : 0));
  }
}

void startDigestion(const DigestSettings& settings, SequenceRecord& record,
                    LengthDistribution& distribution, DigestionRun& run) {
  resetDistribution(distribution, settings.binSize, settings.maxFragmentLength);
  endOfStep(kResetDistributionStatement);
  record.recordNumber = 0;
  record.headerText.clear();
  record.charactersRead = 0;
  prepareScan(run.scan, settings, run.counter, distribution);
  resetFragments(run.counter);
  endOfStep(kEmptyRecordStatement);
}

// Line by line: marking each row over many lines at once was slower (0.93 s
// against 0.77 s for eight rows), and capitalising the next line ahead made
// eight rows slower.
void digestLines(int16_t number, SequenceRecord& record, DigestionRun& run) {
  CutScanState& scan = run.scan;
  FragmentCounter& counter = run.counter;
  // The line variable: a view of the last line read, inside the file's buffer,
  // or of record.lineText, which a read that fails leaves as the line.
  std::string_view line = record.lineText;
  LastLine last = LastLine::kInVariable;
  // Lines already in the file's buffer are found many at a time: for them the
  // end test is false without any effect, and the read only takes their bytes,
  // which is done for all the lines handed out at once, before the file is
  // used again. Every step end still comes between the steps of each line, and
  // a failure pending at a read sends that read to readLineView as before.
  // A line that the file's buffer cannot hold goes straight into the window.
  WindowSink sink;
  sink.scan = &scan;
  sink.record = &record;
  sink.last = &last;
  LineSink lineSink{appendToWindow, appendToWindowUntilLineEnd, windowSinkLine,
                    &sink};
  bool inSink = false;
  BufferedLines buffered;
  size_t nextBuffered = 0;
  size_t handedOutBytes = 0;
  const auto takeHandedOut = [&] {
    if (handedOutBytes != 0) takeBufferedLines(number, handedOutBytes);
    handedOutBytes = 0;
  };
  for (;;) {
    if (nextBuffered == buffered.count) {
      takeHandedOut();
      peekBufferedLines(number, buffered);
      nextBuffered = 0;
    }
    const bool fromBuffer = nextBuffered < buffered.count;
    const bool end = fromBuffer ? false : atEndOfFile(number);
    endOfStep(kEndTestStatement);
    if (end) break;
    if (fromBuffer && !failurePending()) {
      line = buffered.lines[nextBuffered];
      inSink = false;
      handedOutBytes += buffered.taken[nextBuffered];
      ++nextBuffered;
    } else {
      takeHandedOut();
      buffered.count = nextBuffered = 0;
      sink.lastLength = line.size();
      sink.written = 0;
      if (!readLineInto(number, line, lineSink, inSink)) {
        // The failed read may have moved the buffer that `line` points into.
        keepLastLine(last, record, scan, line.size());
        line = record.lineText;
      }
    }
    endOfStep(kReadStatement);
    if (!line.empty() && line[0] == '>') {
      beginRecord(record, line, scan, counter);
      last = LastLine::kHeader;
      endOfStep(kHeaderStatement);
    } else {
      record.charactersRead += static_cast<int64_t>(line.size());
      if (inSink) {
        // Already in the window, in capitals.
        commitLine(scan, line.size());
        scanWindow(scan, line.size(), record.charactersRead);
      } else {
        scanLineAsRead(scan, line, record.charactersRead);
      }
      last = LastLine::kSequence;
      endOfStep(kSequenceStatement);
    }
  }
  takeHandedOut();
  finishScan(scan);
  // The view dies with the file: keep the last line, as read, for the next run.
  if (line.data() != record.lineText.data()) {
    record.lineText.assign(line.data(), line.size());
  }
}

}  // namespace torvapex
