#include "screen/screen_system.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

namespace torvapex {
namespace {

// Fixed storage, so that the signal handler reads names without allocating.
constexpr size_t kMostUnfinished = 4096;
constexpr size_t kNameBytes = 1024;
char gUnfinished[kMostUnfinished][kNameBytes];
volatile std::sig_atomic_t gUnfinishedInUse[kMostUnfinished];
std::mutex gUnfinishedMutex;

extern "C" void removeUnfinishedAndEnd(int signalNumber) {
  for (size_t i = 0; i < kMostUnfinished; ++i) {
    if (gUnfinishedInUse[i] != 0) std::remove(gUnfinished[i]);
  }
#ifdef _WIN32
  _exit(128 + signalNumber);
#else
  ::_exit(128 + signalNumber);
#endif
}

}  // namespace

bool standardErrorIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) == 1;
#endif
}

int usableProcessors() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void prepareStandardStreams() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#else
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGHUP, removeUnfinishedAndEnd);
#endif
  std::signal(SIGINT, removeUnfinishedAndEnd);
  std::signal(SIGTERM, removeUnfinishedAndEnd);
}

void rememberUnfinished(const std::string& name) {
  if (name.size() >= kNameBytes) return;
  std::lock_guard<std::mutex> guard(gUnfinishedMutex);
  for (size_t i = 0; i < kMostUnfinished; ++i) {
    if (gUnfinishedInUse[i] == 0) {
      std::memcpy(gUnfinished[i], name.c_str(), name.size() + 1);
      gUnfinishedInUse[i] = 1;
      return;
    }
  }
}

void forgetUnfinished(const std::string& name) {
  std::lock_guard<std::mutex> guard(gUnfinishedMutex);
  for (size_t i = 0; i < kMostUnfinished; ++i) {
    if (gUnfinishedInUse[i] != 0 && name == gUnfinished[i]) {
      gUnfinishedInUse[i] = 0;
      return;
    }
  }
}

}  // namespace torvapex
