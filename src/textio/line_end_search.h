// The search for line ends in the bytes read from a text file: the first CR,
// LF or byte 26 of a run of bytes, and the whole lines at the front of a run
// of buffered bytes. Each has one version per byte scan level
// (textio/byte_scan_level.h), chosen on every call; the results are the same
// at every level. Program thread only.

#ifndef TORVAPEX_TEXTIO_LINE_END_SEARCH_H_
#define TORVAPEX_TEXTIO_LINE_END_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace torvapex {

// The offset of the first CR, LF or byte 26 among the `size` bytes at `data`,
// or `size` where there is none. May load up to 63 bytes past `data + size`
// (never using them), which must be allocated and initialised.
size_t lineEndOffset(const char* data, size_t size);

// The most lines that one split delivers.
inline constexpr size_t kMaxBufferedLines = 64;

// The whole lines at the front of a run of buffered bytes: line i is lines[i]
// (a view into those bytes, without its line end), and taken[i] counts its
// bytes with its line end.
struct BufferedLines {
  size_t count = 0;
  std::string_view lines[kMaxBufferedLines];
  uint32_t taken[kMaxBufferedLines] = {};
};

// Fills `lines` with the whole lines from data[begin] on, up to
// kMaxBufferedLines of them, and returns their count (also in lines.count).
// A line counts where it ends with CR, LF or a pair of the two inside
// data[begin, end) and the byte after its line end is there too and is not
// byte 26; the lines stop before the first that does not, and may stop
// before a line of more than 4096 bytes (one of 4160 or more always stops
// them). May load up to 63 bytes past `data + end` (never using them), which
// must be allocated and initialised. Changes only `lines`.
size_t splitBufferedLines(const char* data, size_t begin, size_t end,
                          BufferedLines& lines);

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_LINE_END_SEARCH_H_
