// SIGTERM, SIGINT and SIGHUP end a run at a block boundary: the rows written so far
// stay whole, and udfrun then exits 128 + the signal, as a shell reports a
// program the signal ended. A second one ends udfrun at once.
#pragma once

namespace udfrun {

class StopSignals {
 public:
  // Installs the handlers (a signal that was ignored at start stays ignored).
  StopSignals();
  // Restores what was there before.
  ~StopSignals();
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

  // The first stop signal received, or 0. Safe from any thread.
  static int received();
};

}  // namespace udfrun
