// The floors of the whole-program benchmark: what reading a FASTA file costs on
// this machine, with nothing of the digest but the work every digest must do.
//
//   torvapex_floors lines FILE      line ends counted (memchr over 1 MiB reads)
//   torvapex_floors capitals FILE   the same, and every sequence line copied,
//                                   capitalised (a-z only), into one reused
//                                   buffer
//
// Prints what it counted, so that no work can be left out; exit status 0, 1
// when the file cannot be read, 2 on a wrong call. Only LF ends a line here
// (the benchmark genomes have no other line end).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr size_t kBlockBytes = size_t{1} << 20;

// Keeps the buffer's bytes alive as far as the optimiser can tell.
inline void keepBytes(const char* bytes) {
#if defined(__GNUC__)
  asm volatile("" : : "r"(bytes) : "memory");
#else
  static const char* volatile sink;
  sink = bytes;
#endif
}

struct Counts {
  uint64_t bytes = 0;
  uint64_t lines = 0;
  uint64_t sequenceBytes = 0;
  uint64_t lastByteSum = 0;  // the last capitalised byte of each sequence line
};

// One sequence line, capitalised as it comes, perhaps over several reads.
struct LineBuffer {
  std::unique_ptr<char[]> bytes{new char[kBlockBytes]};
  size_t capacity = kBlockBytes;
  size_t size = 0;

  void appendCapitalised(const char* from, size_t count) {
    if (size + count > capacity) {
      while (size + count > capacity) capacity *= 2;
      std::unique_ptr<char[]> grown(new char[capacity]);
      std::memcpy(grown.get(), bytes.get(), size);
      bytes = std::move(grown);
    }
    char* to = bytes.get() + size;
    for (size_t i = 0; i < count; ++i) {
      const unsigned char c = static_cast<unsigned char>(from[i]);
      to[i] = static_cast<char>(
          c - (static_cast<unsigned char>(c - 'a') < 26 ? 32 : 0));
    }
    size += count;
  }
};

// Reads FILE to its end in blocks of kBlockBytes and hands each block to
// `block`; false (with a message) when it cannot be opened or read.
template <typename Block>
bool readBlocks(const char* path, Block&& block) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "torvapex_floors: cannot open %s: %s\n", path,
                 std::strerror(errno));
    return false;
  }
  void* raw = std::aligned_alloc(4096, kBlockBytes);
  std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(raw),
                                                     &std::free);
  bool ok = buffer != nullptr;
  while (ok) {
    const ssize_t got = read(fd, buffer.get(), kBlockBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::fprintf(stderr, "torvapex_floors: cannot read %s: %s\n", path,
                   std::strerror(errno));
      ok = false;
    } else if (got == 0) {
      break;
    } else {
      block(buffer.get(), static_cast<size_t>(got));
    }
  }
  close(fd);
  return ok;
}

bool countLines(const char* path, Counts& counts) {
  return readBlocks(path, [&](const char* p, size_t n) {
    counts.bytes += n;
    const char* const end = p + n;
    while (const void* found =
               std::memchr(p, '\n', static_cast<size_t>(end - p))) {
      ++counts.lines;
      p = static_cast<const char*>(found) + 1;
    }
  });
}

bool capitaliseLines(const char* path, Counts& counts) {
  LineBuffer line;
  bool atLineStart = true;
  bool inHeader = false;
  const bool ok = readBlocks(path, [&](const char* p, size_t n) {
    counts.bytes += n;
    const char* const end = p + n;
    while (p < end) {
      if (atLineStart) inHeader = *p == '>';
      atLineStart = false;
      const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p));
      const char* stop = found ? static_cast<const char*>(found) : end;
      if (!inHeader) line.appendCapitalised(p, static_cast<size_t>(stop - p));
      if (!found) break;
      ++counts.lines;
      if (!inHeader && line.size > 0) {
        keepBytes(line.bytes.get());
        counts.sequenceBytes += line.size;
        counts.lastByteSum +=
            static_cast<unsigned char>(line.bytes[line.size - 1]);
      }
      line.size = 0;
      atLineStart = true;
      p = stop + 1;
    }
  });
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 3 ? argv[1] : "";
  Counts counts;
  bool ok = false;
  if (mode == "lines") {
    ok = countLines(argv[2], counts);
  } else if (mode == "capitals") {
    ok = capitaliseLines(argv[2], counts);
  } else {
    std::fprintf(stderr, "usage: torvapex_floors lines|capitals FILE\n");
    return 2;
  }
  if (!ok) return 1;
  std::printf("%s bytes=%llu lines=%llu", argv[1],
              static_cast<unsigned long long>(counts.bytes),
              static_cast<unsigned long long>(counts.lines));
  if (mode == "capitals") {
    std::printf(" sequence_bytes=%llu last_byte_sum=%llu",
                static_cast<unsigned long long>(counts.sequenceBytes),
                static_cast<unsigned long long>(counts.lastByteSum));
  }
  std::printf("\n");
  return 0;
}
