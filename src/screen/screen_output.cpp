/*
 * Writes outputs in two phases. writePending and writePendingReport put the bytes under a
 * temporary name and add an entry to the caller's vector; commitOutputs then renames the entries
 * into place, or discardOutputs removes them. Temporary names are also registered with
 * rememberUnfinished before their files are opened, and forgotten after the rename or removal, so
 * that an interrupt in between can clean them up. After a failed write or commit the vector still
 * holds what is left to discard.
 */
#include "screen/screen_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "screen/report_file.h"
#include "screen/screen_system.h"
#include "textio/platform.h"

namespace torvapex {
namespace {

// Opening for writing creates a missing file, so ENOENT here points to a missing folder rather
// than a missing file.
std::string errorReason(int error) {
  switch (error) {
    case ENOENT:
      return "no such folder";
    case EACCES:
    case EPERM:
      return "permission denied";
    case ENOSPC:
      return "no space left on the device";
    case EISDIR:
      return "is a folder";
    default:
      return std::strerror(error);
  }
}

// "table.tsv" becomes "table.tsv.tmp" followed by eight hexadecimal digits. Staying in the same
// folder keeps the later rename within one file system. The generator is shared by all calls and
// has no lock, so calls must not overlap.
std::string temporaryNameFor(const std::string& name) {
  static std::mt19937_64 generator(std::random_device{}());
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp%08llx",
                static_cast<unsigned long long>(generator() & 0xffffffffu));
  return name + suffix;
}

// The output for `name`: under a temporary name beside it, or in place where
// `name` is something other than a regular file (a device or a pipe).
PendingOutput pendingFor(const std::string& name) {
  std::error_code error;
  // status follows symbolic links, so a link to a device counts as the device. A name that does
  // not exist yet, or cannot be examined, gets a temporary name.
  const std::filesystem::file_status status =
      std::filesystem::status(systemPath(name), error);
  if (!error && std::filesystem::exists(status) &&
      !std::filesystem::is_regular_file(status)) {
    return PendingOutput{name, name, true};
  }
  return PendingOutput{name, temporaryNameFor(name), false};
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(systemPath(a), systemPath(b), error) &&
         !error;
}

bool writePending(const std::string& name, std::string_view bytes,
                  std::vector<PendingOutput>& outputs, std::string& reason) {
  std::error_code error;
  // This must come before pendingFor, which would take a folder for something to write in place,
  // as it exists and is not a regular file.
  if (std::filesystem::is_directory(systemPath(name), error)) {
    reason = "is a folder";
    return false;
  }
  const PendingOutput output = pendingFor(name);
  // Registered before the file is created, so that an interrupt just after the open still finds
  // the name.
  if (!output.inPlace) rememberUnfinished(output.temporary);
  std::FILE* file = openForWriting(output.temporary);
  if (file == nullptr) {
    // errno is read first because forgetUnfinished may change it.
    reason = errorReason(errno);
    if (!output.inPlace) forgetUnfinished(output.temporary);
    return false;
  }
  // Added before the bytes are written, so that a write that fails halfway leaves an entry for
  // discardOutputs to remove.
  outputs.push_back(output);
  errno = 0;
  const bool written =
      std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
      std::fflush(file) == 0;
  // Saved before fclose, which may overwrite errno. The file is closed even after a failed write,
  // and a failed close counts as a failure because the last bytes may be reported lost only then.
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    reason = errorReason(writeError != 0 ? writeError : errno);
    return false;
  }
  return true;
}

bool writePendingReport(const std::string& name, const PairCounts& counts,
                        const std::vector<std::string>& names,
                        std::vector<PendingOutput>& outputs,
                        std::string& reason) {
  std::error_code error;
  if (std::filesystem::is_directory(systemPath(name), error)) {
    reason = "is a folder";
    return false;
  }
  // The file layer turns every backslash of a name into the system's
  // separator, which would name another file where that is '/'.
  if (name.find('\\') != std::string::npos && platform().pathSeparator == '/') {
    reason = "a name with a backslash cannot be written on this system";
    return false;
  }
  const PendingOutput output = pendingFor(name);
  if (!output.inPlace) rememberUnfinished(output.temporary);
  // The entry is added before the outcome is known, so a report that fails partway is still
  // removed by discardOutputs.
  outputs.push_back(output);
  return writeReportFile(output.temporary, counts, names, reason);
}

bool commitOutputs(std::vector<PendingOutput>& outputs, std::string& failedName,
                   std::string& reason) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].inPlace) continue;
    std::error_code error;
    std::filesystem::rename(systemPath(outputs[i].temporary),
                            systemPath(outputs[i].name), error);
    if (error) {
      failedName = outputs[i].name;
      reason = error.message();
      // Entries already renamed are dropped from the list. If the third of four fails, i is 2: the
      // first two go, and the failed one and the last stay for discardOutputs.
      outputs.erase(outputs.begin(),
                    outputs.begin() + static_cast<std::ptrdiff_t>(i));
      return false;
    }
    forgetUnfinished(outputs[i].temporary);
  }
  outputs.clear();
  return true;
}

void discardOutputs(std::vector<PendingOutput>& outputs) {
  for (const PendingOutput& output : outputs) {
    // For an output in place, `temporary` is the name asked for, so removing it would delete the
    // device or pipe itself.
    if (output.inPlace) continue;
    removeFile(output.temporary);
    forgetUnfinished(output.temporary);
  }
  outputs.clear();
}

bool writeStandardOutput(std::string_view bytes, std::string& reason) {
  errno = 0;
  // Without the flush, a failure could stay hidden in the buffer until the program ends. EPIPE can
  // be seen here on POSIX systems because prepareStandardStreams ignores SIGPIPE.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    reason = errno == EPIPE ? std::string("the pipe was closed")
                            : errorReason(errno);
    return false;
  }
  return true;
}

}  // namespace torvapex
