/*
 * Builds compressed test data in memory with zlib. The gzip and raw deflate makers all go through
 * one helper, where the window bits choose the wrapping and an optional header adds fields. Files
 * of several members are made by joining complete members. BGZF blocks are put together by hand
 * around raw deflate data, because each block's header must state its compressed size.
 */
#include "support/gzip_maker.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace torvapex {
namespace {

// Compresses `text` with `windowBits` (negative: raw deflate; 15 + 16: gzip).
std::string deflateWith(std::string_view text, int level, int windowBits,
                        gz_header* header, int memoryLevel = 8,
                        int strategy = Z_DEFAULT_STRATEGY) {
  // Zeroed members make zlib use its own allocation functions.
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, memoryLevel,
                   strategy) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // zlib takes the header only after the initialisation and before the first deflate call, and
  // deflateBound then allows for its size.
  if (header != nullptr) deflateSetHeader(&stream, header);
  // The buffer holds the whole result, so a single deflate call with Z_FINISH is enough and no
  // loop is needed.
  std::string out(deflateBound(&stream, text.size()) + 1024, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // Thrown only after deflateEnd, so a failure does not leak the stream's memory.
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// Lowest byte first: 0x1234 in 2 bytes is written as 34 12.
void appendLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

}  // namespace

std::string gzipMember(std::string_view text, int level,
                       const GzipHeaderFields& fields) {
  gz_header header{};
  header.os = 3;
  // zlib keeps pointers to non-const bytes, so these copies have to live until deflateWith
  // returns.
  std::string name = fields.name;
  std::string comment = fields.comment;
  std::string extra = fields.extra;
  if (!name.empty()) header.name = reinterpret_cast<Bytef*>(name.data());
  if (!comment.empty()) {
    header.comment = reinterpret_cast<Bytef*>(comment.data());
  }
  if (!extra.empty()) {
    header.extra = reinterpret_cast<Bytef*>(extra.data());
    header.extra_len = static_cast<uInt>(extra.size());
  }
  header.hcrc = fields.headerCrc ? 1 : 0;
  return deflateWith(text, level, 15 + 16, &header);
}

std::string gzipMemberOfBlocks(std::string_view text, int level,
                               int memoryLevel, int strategy) {
  gz_header header{};
  header.os = 3;
  return deflateWith(text, level, 15 + 16, &header, memoryLevel, strategy);
}

std::string rawDeflate(std::string_view text, int level, int memoryLevel,
                       int strategy) {
  return deflateWith(text, level, -15, nullptr, memoryLevel, strategy);
}

std::string gzipMembers(std::string_view text, const std::vector<size_t>& cuts,
                        int level) {
  std::string out;
  size_t from = 0;
  // Cuts 2 and 5 in 8 bytes give members of 2, 3 and 3 bytes. A repeated cut gives an empty
  // member.
  for (const size_t cut : cuts) {
    out += gzipMember(text.substr(from, cut - from), level);
    from = cut;
  }
  out += gzipMember(text.substr(from), level);
  return out;
}

// The length is passed because the zero bytes would otherwise end the string early.
const std::string kBgzfEndOfFile(
    "\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00\x42\x43\x02\x00"
    "\x1b\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00",
    28);

std::string bgzfFile(std::string_view text, size_t blockText,
                     bool withEndBlock) {
  std::string out;
  // blockText must be above zero or the loop never advances. Empty text gives no data block.
  for (size_t from = 0; from < text.size(); from += blockText) {
    const std::string_view piece =
        text.substr(from, std::min(blockText, text.size() - from));
    const std::string data = deflateWith(piece, 6, -15, nullptr);
    // 16 fixed bytes and the 2-byte size come before the data, the checksum and text length after
    // it. With 100 bytes of data the block is 126 long and 125 is stored, which must fit 16 bits.
    const size_t blockSize = 18 + data.size() + 8;
    // The literal is split before BC because those letters would otherwise be read as part of the
    // hex escape.
    out += std::string(
        "\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00"
        "BC\x02\x00",
        16);
    appendLittleEndian(out, static_cast<uint32_t>(blockSize - 1), 2);
    out += data;
    appendLittleEndian(out,
                       static_cast<uint32_t>(crc32(
                           0, reinterpret_cast<const Bytef*>(piece.data()),
                           static_cast<uInt>(piece.size()))),
                       4);
    appendLittleEndian(out, static_cast<uint32_t>(piece.size()), 4);
  }
  if (withEndBlock) out += kBgzfEndOfFile;
  return out;
}

}  // namespace torvapex
