#include "textio/line_end_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/search_levels.h"

namespace torvapex {
namespace {

constexpr char kEndMarker = 26;

// Bytes next to the line-end bytes in value, or equal to them but for the high
// bit, that a wrong compare would take for line ends.
constexpr std::string_view kNearLineEnds =
    "ACGT\t\v\f\x0e\x19\x1b\x8a\x8d\x9a\xff";

// `bytes` at an offset of `shift` bytes from a 64-byte boundary, followed by
// one 'x' and then `slack`, so that the vector loads start anywhere in a line
// and the bytes they load past the data hold line ends that must not count
// (not the first, where a search that ignores the data's end would stop just
// as well).
class ShiftedBytes {
 public:
  ShiftedBytes(std::string_view bytes, size_t shift, char slack = '\n')
      : storage_(64 + shift + bytes.size() + 64 + 64, slack) {
    const auto base = reinterpret_cast<uintptr_t>(storage_.data());
    data_ = storage_.data() + (64 - base % 64) + shift;
    bytes.copy(data_, bytes.size());
    data_[bytes.size()] = 'x';
  }
  const char* data() const { return data_; }

 private:
  std::vector<char> storage_;
  char* data_;
};

// ---- lineEndOffset ----

TEST(LineEndSearch, FindsTheFirstLineEndWhereverItLies) {
  std::mt19937 random(5);
  forEverySearchLevel([&] {
    for (size_t size = 0; size <= 200; ++size) {
      std::string bytes(size, ' ');
      for (char& c : bytes) c = kNearLineEnds[random() % kNearLineEnds.size()];
      const ShiftedBytes none(bytes, size % 64);
      ASSERT_EQ(size, lineEndOffset(none.data(), size))
          << "no line end in " << size << " bytes";
      for (size_t at = 0; at < size; ++at) {
        for (const char stop : {'\r', '\n', kEndMarker}) {
          std::string withStop = bytes;
          withStop[at] = stop;
          // A second line end after the first never counts.
          if (at + 1 < size) withStop[size - 1] = '\n';
          const ShiftedBytes shifted(withStop, (size + at) % 64, stop);
          ASSERT_EQ(at, lineEndOffset(shifted.data(), size))
              << "byte " << static_cast<int>(stop) << " at " << at << " of "
              << size;
        }
      }
    }
  });
}

// ---- splitBufferedLines ----

// The lines that splitBufferedLines must deliver from bytes[begin, end), by
// its contract, one byte at a time; only for lines of up to 4096 bytes.
std::vector<std::pair<std::string, uint32_t>> ModelLines(std::string_view bytes,
                                                         size_t begin) {
  std::vector<std::pair<std::string, uint32_t>> lines;
  size_t start = begin;
  while (lines.size() < kMaxBufferedLines) {
    size_t stop = start;
    while (stop < bytes.size() && bytes[stop] != '\r' && bytes[stop] != '\n' &&
           bytes[stop] != kEndMarker) {
      ++stop;
    }
    if (stop >= bytes.size() || bytes[stop] == kEndMarker) break;
    size_t next = stop + 1;
    const char partner = bytes[stop] == '\r' ? '\n' : '\r';
    if (next < bytes.size() && bytes[next] == partner) ++next;
    if (next >= bytes.size() || bytes[next] == kEndMarker) break;
    lines.emplace_back(std::string(bytes.substr(start, stop - start)),
                       static_cast<uint32_t>(next - start));
    start = next;
  }
  return lines;
}

std::vector<std::pair<std::string, uint32_t>> Split(std::string_view bytes,
                                                    size_t begin,
                                                    size_t shift = 0) {
  const ShiftedBytes shifted(bytes, shift);
  BufferedLines lines;
  lines.count = 99;
  const size_t count =
      splitBufferedLines(shifted.data(), begin, bytes.size(), lines);
  EXPECT_EQ(count, lines.count);
  std::vector<std::pair<std::string, uint32_t>> split;
  // Each line is a view of the bytes, where the one before it ended.
  const char* start = shifted.data() + begin;
  for (size_t i = 0; i < count && i < kMaxBufferedLines; ++i) {
    EXPECT_EQ(static_cast<const void*>(start),
              static_cast<const void*>(lines.lines[i].data()))
        << "line " << i;
    start += lines.taken[i];
    split.emplace_back(std::string(lines.lines[i]), lines.taken[i]);
  }
  return split;
}

TEST(LineEndSearch, SplitsTheWholeLinesAtTheFront) {
  using Lines = std::vector<std::pair<std::string, uint32_t>>;
  struct Case {
    const char* what;
    std::string bytes;
    size_t begin;
    Lines lines;
  };
  const std::string line4096(4096, 'A');
  const std::string line4160(4160, 'A');
  const Case cases[] = {
      {"every line-end form",
       "a\r\nb\n\rc\r\rd\n\ne",
       0,
       {{"a", 3}, {"b", 3}, {"c", 2}, {"", 1}, {"d", 2}, {"", 1}}},
      {"byte 26 after a line end stops them",
       "ab\ncd\r\nef\n\x1agh\n",
       0,
       {{"ab", 3}, {"cd", 4}}},
      {"byte 26 inside a line stops them", "ab\ncd\x1a\nef\n", 0, {{"ab", 3}}},
      {"from `begin` on", "ab\ncd\nef\n", 3, {{"cd", 3}}},
      {"the byte after the line end must be there", "ab\r\n", 0, {}},
      {"a CR at the end may have its LF still to come",
       "ab\ncd\r",
       0,
       {{"ab", 3}}},
      {"no line end", "abc", 0, {}},
      {"nothing", "", 0, {}},
      {"begin at the end", "ab\n", 3, {}},
      {"a line of 4096 bytes", line4096 + "\nb\n", 0, {{line4096, 4097}}},
      {"a line of 4160 bytes", line4160 + "\nb\n", 0, {}},
  };
  forEverySearchLevel([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      for (const size_t shift : {size_t{0}, size_t{1}, size_t{63}}) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        EXPECT_EQ(c.lines, Split(c.bytes, c.begin, shift));
      }
    }
  });
}

TEST(LineEndSearch, SplitsAtMostTheLargestNumberOfLines) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += "x\n";
  forEverySearchLevel([&] {
    const auto lines = Split(bytes, 0);
    ASSERT_EQ(kMaxBufferedLines, lines.size());
    EXPECT_EQ(std::make_pair(std::string("x"), uint32_t{2}), lines.back());
  });
}

TEST(LineEndSearch, SplitsLikeTheModelAcrossVectorBlocks) {
  // Lines of every length around the 64-byte blocks, every line-end form, the
  // near bytes, and now and then byte 26, from every start.
  std::mt19937 random(29);
  const char* const ends[] = {"\r\n", "\n", "\r", "\n\r"};
  forEverySearchLevel([&] {
    for (int trial = 0; trial < 300; ++trial) {
      std::string bytes;
      while (bytes.size() < 3000) {
        const size_t length = random() % 150;
        for (size_t i = 0; i < length; ++i) {
          bytes += kNearLineEnds[random() % kNearLineEnds.size()];
        }
        bytes += ends[random() % 4];
        if (random() % 200 == 0) bytes += kEndMarker;
      }
      bytes.resize(bytes.size() - random() % 3);
      const size_t begin = random() % 200;
      ASSERT_EQ(ModelLines(bytes, begin), Split(bytes, begin, trial % 64))
          << "trial " << trial << ", begin " << begin;
    }
  });
}

}  // namespace
}  // namespace torvapex
