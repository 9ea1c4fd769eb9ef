// The allocation failure sweep: the scripted session (its compressed run
// included) is run once to count the program's allocations, then once for
// every allocation N with allocation N failing. The program's allocations are
// every global operator new (replaced in this test program, and counted on
// the program's thread only while the program runs, outside the fake
// platform) and every request for working storage (through the storage
// allocator of textio/storage.h: the read buffer, the gzip reader's buffer and
// decoder state, the scan window). Each time the critical dialog appears once,
// with "Out of memory" and the caption of the place that asked (#1 for an
// operator new, #11 or #12 for the read buffer or the scan window), and the
// process ends with exit code 0 and nothing more written; or the session goes
// on unharmed. Never a crash, a second dialog, or a report that is not a
// prefix of its exact report.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "reliability/sweep_session.h"
#include "textio/page_memory.h"
#include "textio/storage.h"

namespace torvapex {
namespace {

enum class Origin { kOperatorNew, kStorage };

// The counting state. Only the test's own thread counts: the progress clock
// thread's allocations are never made to fail.
thread_local bool tProgramThread = false;
int gHeld = 1;  // counting while 0 (see SessionOptions::allocationCounting)
std::array<long, 2> gCounts{};
Origin gFailOrigin = Origin::kOperatorNew;
long gFailAt = 0;  // 0: none
bool gFailed = false;

void allocationCounting(bool counting) { gHeld += counting ? -1 : 1; }

// Counts an allocation of `origin`; true when it is the one to fail.
bool failThisOne(Origin origin) {
  if (!tProgramThread || gHeld != 0) return false;
  const long number = ++gCounts[static_cast<size_t>(origin)];
  if (origin != gFailOrigin || number != gFailAt) return false;
  gFailed = true;
  return true;
}

void* storageAllocate(size_t bytes) {
  if (failThisOne(Origin::kStorage)) return nullptr;
  return allocatePages(bytes);
}

void storageRelease(void* storage) { freePages(static_cast<char*>(storage)); }

}  // namespace
}  // namespace torvapex

// The global allocation functions, as the standard library's do it (the
// new-handler is called until it gives memory, throws or ends the process),
// with the chosen allocation failing once.
namespace {

void* allocate(size_t size, size_t alignment) {
  bool fail = torvapex::failThisOne(torvapex::Origin::kOperatorNew);
  for (;;) {
    if (!fail) {
      if (size == 0) size = 1;
      // Over-aligned requests (at most a page here) come from the page
      // allocator and go back to it through the aligned deletes.
      void* memory =
          alignment == 0 ? std::malloc(size) : torvapex::allocatePages(size);
      if (memory != nullptr) return memory;
    }
    fail = false;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocateNoThrow(size_t size, size_t alignment) noexcept {
  try {
    return allocate(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(size_t size) { return allocate(size, 0); }
void* operator new[](size_t size) { return allocate(size, 0); }
void* operator new(size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return allocateNoThrow(size, 0);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return allocateNoThrow(size, 0);
}
void* operator new(size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return allocateNoThrow(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return allocateNoThrow(size, static_cast<size_t>(alignment));
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept {
  torvapex::freePages(static_cast<char*>(memory));
}
void operator delete[](void* memory, std::align_val_t) noexcept {
  torvapex::freePages(static_cast<char*>(memory));
}
void operator delete(void* memory, size_t, std::align_val_t) noexcept {
  torvapex::freePages(static_cast<char*>(memory));
}
void operator delete[](void* memory, size_t, std::align_val_t) noexcept {
  torvapex::freePages(static_cast<char*>(memory));
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  torvapex::freePages(static_cast<char*>(memory));
}
void operator delete[](void* memory, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  torvapex::freePages(static_cast<char*>(memory));
}

namespace torvapex {
namespace {

struct AllocationOutcome {
  SessionOutcome session;
  std::array<long, 2> counts{};
  bool failed = false;
};

// Runs the session with allocation `number` of `origin` failing (0: none).
// Every session starts from the same state: the program's out-of-memory
// handler, left installed by an earlier session, is run once beforehand (it
// gives back its memory reserve, which start-up then takes anew), so that
// every session makes the same allocations.
AllocationOutcome runCounted(Origin origin, long number) {
  if (std::new_handler handler = std::get_new_handler()) {
    ScopedFakePlatform fake;
    fake.state().standardInput = "\n";
    try {
      handler();
    } catch (...) {
      // It ends the program, which the fake turns into an exception: this
      // only prepares the state, the sessions below are the test.
    }
  }
  const StorageAllocator previous =
      installStorageAllocator({storageAllocate, storageRelease});
  tProgramThread = true;
  gCounts = {};
  gFailOrigin = origin;
  gFailAt = number;
  gFailed = false;
  SessionOptions options;
  options.allocationCounting = allocationCounting;
  // With the fourth run, on the genome compressed: the gzip reader's buffers
  // and decoder state are working storage too.
  options.compressedRun = true;
  AllocationOutcome outcome;
  outcome.session = runSession(options);
  tProgramThread = false;
  installStorageAllocator(previous);
  outcome.counts = gCounts;
  outcome.failed = gFailed;
  return outcome;
}

const AllocationOutcome& cleanRun() {
  static const AllocationOutcome* clean = [] {
    // The first session also makes the allocations that stay for the life of
    // the process (the file table, the console's buffers): not counted.
    (void)runCounted(Origin::kOperatorNew, 0);
    return new AllocationOutcome(runCounted(Origin::kOperatorNew, 0));
  }();
  return *clean;
}

bool isPrefix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() &&
         whole.compare(0, part.size(), part) == 0;
}

struct AllocationCase {
  Origin origin;
  const char* name;
};

void PrintTo(const AllocationCase& sweep, std::ostream* out) {
  *out << sweep.name;
}

// The faults of the session with allocation `number` failing.
std::string checkSession(Origin origin, long number,
                         std::set<std::string>& storageCaptions) {
  const AllocationOutcome& clean = cleanRun();
  const AllocationOutcome run = runCounted(origin, number);
  const SessionOutcome& outcome = run.session;
  std::ostringstream faults;
  auto fault = [&faults](const std::string& text) { faults << "\n  " << text; };
  if (!run.failed) fault("the allocation was never asked for");
  if (outcome.ending == Ending::kHang) fault("the session did not end");
  if (outcome.ending == Ending::kException) {
    fault("the program threw " + outcome.exception);
  }
  if (outcome.ending == Ending::kEnded && outcome.exitCode != 0) {
    fault("exit code " + std::to_string(outcome.exitCode));
  }
  for (const char* path : kReportPaths) {
    auto written = outcome.files.find(path);
    if (written == outcome.files.end()) continue;
    if (!isPrefix(written->second, clean.session.files.at(path))) {
      fault(std::string("the report ") + path +
            " is not a prefix of its exact report: " +
            shownBytes(written->second));
    }
  }
  if (outcome.dialogs.empty()) {
    // The session went on unharmed: it is the clean one.
    if (outcome.files != clean.session.files) {
      fault("no dialog, but the files differ from the clean session's");
    }
    if (outcome.standardOutput != clean.session.standardOutput) {
      fault("no dialog, but the console differs from the clean session's");
    }
    return faults.str();
  }
  if (outcome.dialogs.size() != 1) {
    fault(std::to_string(outcome.dialogs.size()) +
          " dialogs; the second: " + outcome.dialogs[1].caption);
  }
  const ShownDialog& dialog = outcome.dialogs[0];
  if (dialog.lines != std::vector<std::string>{"Out of memory"} ||
      dialog.prompt != "OK? ") {
    fault("not the critical dialog: " + shownBytes(outcome.standardError));
  }
  if (origin == Origin::kOperatorNew) {
    if (dialog.caption != "Critical Error #1") {
      fault("the caption " + dialog.caption + " for an operator new");
    }
  } else {
    storageCaptions.insert(dialog.caption);
    if (dialog.caption != "Critical Error #11" &&
        dialog.caption != "Critical Error #12") {
      fault("the caption " + dialog.caption + " for working storage");
    }
  }
  if (outcome.standardOutput.size() != outcome.outputAtLastAnswer) {
    fault("the console was written after the critical dialog: " +
          shownBytes(outcome.standardOutput.substr(std::min(
              outcome.outputAtLastAnswer, outcome.standardOutput.size()))));
  }
  return faults.str();
}

class AllocationSweep : public testing::TestWithParam<AllocationCase> {};

TEST_P(AllocationSweep, EveryAllocation) {
  const AllocationCase& sweep = GetParam();
  const AllocationOutcome& clean = cleanRun();
  ASSERT_EQ(clean.session.ending, Ending::kEnded) << clean.session.exception;
  ASSERT_TRUE(clean.session.dialogs.empty()) << clean.session.standardError;
  const long count = clean.counts[static_cast<size_t>(sweep.origin)];
  ASSERT_GT(count, 0);
  std::set<std::string> storageCaptions;
  int failing = 0;
  for (long number = 1; number <= count; ++number) {
    const std::string faults =
        checkSession(sweep.origin, number, storageCaptions);
    if (faults.empty()) continue;
    if (++failing <= 5) {
      ADD_FAILURE() << "allocation " << number << " of " << count << ":"
                    << faults;
    }
  }
  EXPECT_EQ(failing, 0) << "of " << count << " allocations";
  if (sweep.origin == Origin::kStorage) {
    // Both places of working storage were reached.
    EXPECT_EQ(storageCaptions, (std::set<std::string>{"Critical Error #11",
                                                      "Critical Error #12"}));
  }
}

std::string caseName(const testing::TestParamInfo<AllocationCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Allocations, AllocationSweep,
    testing::Values(AllocationCase{Origin::kOperatorNew, "OperatorNew"},
                    AllocationCase{Origin::kStorage, "WorkingStorage"}),
    caseName);

// The clean session repeats itself allocation for allocation, which the sweep
// relies on.
TEST(AllocationSweepSession, EverySessionMakesTheSameAllocations) {
  const AllocationOutcome& clean = cleanRun();
  const AllocationOutcome again = runCounted(Origin::kOperatorNew, 0);
  EXPECT_EQ(again.counts, clean.counts);
  EXPECT_EQ(again.session.files, clean.session.files);
  EXPECT_GT(clean.counts[static_cast<size_t>(Origin::kStorage)], 2);
  // The fourth run, on the genome compressed, is swept too.
  ASSERT_EQ(clean.session.files.count(kReportPaths[3]), 1u);
  EXPECT_EQ(clean.session.files.at(kReportPaths[3]),
            clean.session.files.at(kReportPaths[1]));
}

}  // namespace
}  // namespace torvapex
