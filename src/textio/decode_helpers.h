// Threads that a reader's caller lends for decoding a compressed file. A
// caller that keeps every processor busy with work of its own (the screen)
// lends its worker threads, so that the decoding takes turns with that work
// in the caller's own queue instead of running on threads of the reader's own
// that compete with it for the processors.

#ifndef TORVAPEX_TEXTIO_DECODE_HELPERS_H_
#define TORVAPEX_TEXTIO_DECODE_HELPERS_H_

namespace torvapex {

struct DecodeHelpers {
  // Has one of the lender's threads call run(job) soon. Called from any
  // thread, never with a lock of the reader's held; run returns once it has
  // nothing left to do, and may wait on other runs it was given.
  void (*post)(void* context, void (*run)(void* job), void* job) = nullptr;
  void* context = nullptr;
  // The lender's threads, busy with its own work (at least 1).
  int threads = 1;
};

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_DECODE_HELPERS_H_
