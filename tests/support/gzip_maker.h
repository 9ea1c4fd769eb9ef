// Compressed files made in the tests with zlib: gzip members with or without
// the optional header fields, several members one after another, and BGZF
// (blocks of at most 64 KiB, each a member whose extra field holds the block
// size, then the empty end-of-file block).

#ifndef TORVAPEX_TESTS_SUPPORT_GZIP_MAKER_H_
#define TORVAPEX_TESTS_SUPPORT_GZIP_MAKER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvapex {

// The optional parts of a gzip member's header.
struct GzipHeaderFields {
  std::string name;     // the original file name (FNAME), none when empty
  std::string comment;  // FCOMMENT, none when empty
  std::string extra;    // the whole extra field (FEXTRA), none when empty
  bool headerCrc = false;
};

// One gzip member holding `text`, compressed at `level` (0 to 9).
std::string gzipMember(std::string_view text, int level = 6,
                       const GzipHeaderFields& fields = {});

// One gzip member of `text` with zlib's `memoryLevel` (1 to 9: its blocks
// hold at most 2^(memoryLevel + 6) codes, so 1 makes small blocks) and
// `strategy` (Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED).
std::string gzipMemberOfBlocks(std::string_view text, int level,
                               int memoryLevel, int strategy);

// `text` as raw deflate data, compressed as gzipMemberOfBlocks does.
std::string rawDeflate(std::string_view text, int level, int memoryLevel,
                       int strategy);

// `text` cut at `cuts` (ascending offsets), one member per piece.
std::string gzipMembers(std::string_view text, const std::vector<size_t>& cuts,
                        int level = 6);

// The 28 bytes of BGZF's end-of-file block.
extern const std::string kBgzfEndOfFile;

// `text` as BGZF: members of up to `blockText` bytes of text, then the
// end-of-file block (left out with `withEndBlock` false).
std::string bgzfFile(std::string_view text, size_t blockText = 65280,
                     bool withEndBlock = true);

}  // namespace torvapex

#endif  // TORVAPEX_TESTS_SUPPORT_GZIP_MAKER_H_
