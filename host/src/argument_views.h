// What a worker hands the plug-in as its arguments, read-only to it. Private
// to the host library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "veskudf.h"
#include "worker_area.h"
#include "worker_wire.h"

namespace udfhost::wire {

// The argument columns' buffers are seen through a read-only view of the
// shared area, and the block, its column records and the udfCols array
// through a read-only view of pages of their own (the worker writes them
// through a second, writable view, so that no call costs a system call). A
// write through any pointer the plug-in was given faults, however late it
// comes (a thread a call left running): no later block is read changed. The
// calling thread's own writes during its call are let through once noted,
// so that the checks can say what it changed.
class ArgumentViews {
 public:
  ArgumentViews() = default;
  ArgumentViews(const ArgumentViews &) = delete;
  ArgumentViews &operator=(const ArgumentViews &) = delete;

  // Installs the handler that names a write to an argument in `control`
  // before the worker dies of it. Once, before the plug-in is loaded, so
  // that a handler the plug-in installs comes after it.
  static void installFaultHandler(Control *control);

  // The request's block, laid out in the views; nullptr when out of memory.
  SUdfDataBlock *place(const Area &area, const RequestHead &head);

  // Around the call.
  void beginCall();
  // Protects the views again; what the call wrote first, or 0.
  uint32_t endCall();

 private:
  bool mapArea(const Area &area);
  bool reserveRecords(size_t columns);

  char *areaView_ = nullptr;
  size_t areaViewSize_ = 0;
  char *recordsWritable_ = nullptr;
  char *recordsView_ = nullptr;
  size_t recordsSize_ = 0;  // of each view (the read-only one has a guard page after it)
};

// A write a worker noted, as "argument 2's payload", "the block's record" or
// "the udfCols array".
std::string argumentWriteText(uint32_t what);

}  // namespace udfhost::wire
