#include "argument_views.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace udfhost::wire {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kBlockRecord = 64;  // the SUdfDataBlock, then the column records
static_assert(sizeof(SUdfDataBlock) <= kBlockRecord);

// What a write hit: (column + 1) << 3 | kind, or 0 << 3 | kind for the block.
enum WriteKind : uint32_t {
  kNullBitmap = 1, kData = 2, kOffsets = 3, kPayload = 4, kColumnRecord = 5, kBlock = 6, kPointers = 7,
};

// For the fault handler: plain words, written by the worker's main thread
// between calls and read by whichever thread faults.
char *volatile g_areaView = nullptr;
volatile size_t g_areaViewSize = 0;
const char *volatile g_area = nullptr;  // the writable view, where the argument records are
char *volatile g_records = nullptr;
volatile size_t g_recordsSize = 0;
volatile int32_t g_columns = 0;
volatile pid_t g_callingThread = 0;
volatile sig_atomic_t g_inCall = 0;
volatile sig_atomic_t g_opened = 0;
volatile uint32_t g_firstWrite = 0;
Control *volatile g_control = nullptr;

uint32_t locate(const char *address) {
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  uintptr_t area = reinterpret_cast<uintptr_t>(g_areaView);
  if (area != 0 && at >= area && at - area < g_areaViewSize) {
    uint64_t offset = at - area;
    const WireColumn *wires = reinterpret_cast<const WireColumn *>(g_area + kDataStart + sizeof(RequestHead));
    for (int32_t j = 0; j < g_columns; ++j) {
      const WireColumn &w = wires[j];
      bool variable = var(w.type);
      uint32_t column = static_cast<uint32_t>(j + 1) << 3;
      if (offset >= w.offset1 && offset - w.offset1 < w.size1) return column | (variable ? kOffsets : kNullBitmap);
      if (offset >= w.offset2 && offset - w.offset2 < w.size2) return column | (variable ? kPayload : kData);
    }
    return kData;  // somewhere in the block's data
  }
  uintptr_t records = reinterpret_cast<uintptr_t>(g_records);
  if (records != 0 && at >= records && at - records < g_recordsSize) {
    uint64_t offset = at - records;
    if (offset < kBlockRecord) return kBlock;
    uint64_t column = (offset - kBlockRecord) / sizeof(SUdfColumn);
    if (column < static_cast<uint64_t>(g_columns)) return static_cast<uint32_t>(column + 1) << 3 | kColumnRecord;
    return kPointers;
  }
  return 0;
}

void onFault(int, siginfo_t *info, void *) {
  uint32_t what = info->si_code == SEGV_ACCERR ? locate(static_cast<const char *>(info->si_addr)) : 0;
  if (what != 0) {
    if (g_inCall && static_cast<pid_t>(syscall(SYS_gettid)) == g_callingThread) {
      // The function itself, in its call: noted, then let through.
      if (g_firstWrite == 0) g_firstWrite = what;
      mprotect(g_areaView, g_areaViewSize, PROT_READ | PROT_WRITE);
      mprotect(g_records, g_recordsSize, PROT_READ | PROT_WRITE);
      g_opened = 1;
      return;
    }
    if (Control *control = g_control) {
      control->argumentWritePhase.store(control->phase.load(std::memory_order_relaxed), std::memory_order_relaxed);
      control->argumentWrite.store(what, std::memory_order_seq_cst);
    }
  }
  // The fault happens again at its default: the worker dies of it, and
  // the caller reports the signal. A SIGSEGV that was sent, not a fault,
  // would not come again: it is sent once more.
  struct {
    void *handler;
    unsigned long flags;
    void *restorer;
    uint64_t mask;
  } defaultAction{};
  syscall(SYS_rt_sigaction, SIGSEGV, &defaultAction, nullptr, sizeof defaultAction.mask);
  if (info->si_code <= 0) syscall(SYS_tgkill, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), SIGSEGV);
}

}  // namespace

void ArgumentViews::installFaultHandler(Control *control) {
  g_control = control;
  struct sigaction action {};
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
}

bool ArgumentViews::mapArea(const Area &area) {
  if (areaView_ != nullptr && areaViewSize_ == area.size) return true;
  if (areaView_ != nullptr) munmap(areaView_, areaViewSize_);
  g_areaView = nullptr;
  void *view = mmap(nullptr, area.size, PROT_READ, MAP_SHARED, area.fd, 0);
  areaView_ = view == MAP_FAILED ? nullptr : static_cast<char *>(view);
  areaViewSize_ = areaView_ != nullptr ? area.size : 0;
  g_areaViewSize = areaViewSize_;
  g_areaView = areaView_;
  return areaView_ != nullptr;
}

bool ArgumentViews::reserveRecords(size_t columns) {
  size_t needed = kBlockRecord + columns * (sizeof(SUdfColumn) + sizeof(SUdfColumn *));
  needed = (needed + kPage - 1) & ~(kPage - 1);
  if (recordsView_ != nullptr && needed <= recordsSize_) return true;
  if (recordsView_ != nullptr) {
    g_records = nullptr;
    munmap(recordsWritable_, recordsSize_);
    munmap(recordsView_, recordsSize_ + kPage);
    recordsWritable_ = recordsView_ = nullptr;
    recordsSize_ = 0;
  }
  // Two views of one memory, then its descriptor closed: the records are
  // rebuilt for every call, so growing maps a new one.
  int fd = memfd_create("udfhost-arguments", MFD_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, static_cast<off_t>(needed)) == 0;
  void *writable = ok ? mmap(nullptr, needed, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  // The page after the read-only view stays inaccessible: a plug-in that
  // reads past its argument count faults.
  void *reserved = ok ? mmap(nullptr, needed + kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : MAP_FAILED;
  void *view = reserved != MAP_FAILED ? mmap(reserved, needed, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) : MAP_FAILED;
  close(fd);
  if (writable == MAP_FAILED || view == MAP_FAILED) {
    if (writable != MAP_FAILED) munmap(writable, needed);
    if (reserved != MAP_FAILED) munmap(reserved, needed + kPage);
    return false;
  }
  recordsWritable_ = static_cast<char *>(writable);
  recordsView_ = static_cast<char *>(view);
  recordsSize_ = needed;
  g_recordsSize = needed;
  g_records = recordsView_;
  return true;
}

SUdfDataBlock *ArgumentViews::place(const Area &area, const RequestHead &head) {
  size_t columns = head.numOfCols > 0 ? static_cast<size_t>(head.numOfCols) : 0;
  g_columns = 0;
  if (!mapArea(area) || !reserveRecords(columns)) return nullptr;
  g_area = area.base;
  auto *records = reinterpret_cast<SUdfColumn *>(recordsWritable_ + kBlockRecord);
  auto *recordsSeen = reinterpret_cast<SUdfColumn *>(recordsView_ + kBlockRecord);
  // The udfCols array ends where the guard page starts.
  size_t pointersAt = recordsSize_ - columns * sizeof(SUdfColumn *);
  auto *pointers = reinterpret_cast<SUdfColumn **>(recordsWritable_ + pointersAt);
  auto *pointersSeen = reinterpret_cast<SUdfColumn **>(recordsView_ + pointersAt);
  readArguments(areaView_, head, records, pointers);
  for (size_t j = 0; j < columns; ++j) pointers[j] = recordsSeen + j;
  *reinterpret_cast<SUdfDataBlock *>(recordsWritable_) = SUdfDataBlock{head.numOfRows, head.numOfCols, pointersSeen};
  g_columns = head.numOfCols;
  return reinterpret_cast<SUdfDataBlock *>(recordsView_);
}

void ArgumentViews::beginCall() {
  g_firstWrite = 0;
  // Always the worker's main thread: asked once, so that no call costs a system call.
  if (g_callingThread == 0) g_callingThread = static_cast<pid_t>(syscall(SYS_gettid));
  g_inCall = 1;
}

uint32_t ArgumentViews::endCall() {
  g_inCall = 0;
  if (g_opened) {
    mprotect(areaView_, areaViewSize_, PROT_READ);
    mprotect(recordsView_, recordsSize_, PROT_READ);
    g_opened = 0;
  }
  return g_firstWrite;
}

std::string argumentWriteText(uint32_t what) {
  uint32_t column = what >> 3;
  std::string argument = "argument " + std::to_string(column) + "'s ";
  switch (what & 7) {
    case kNullBitmap: return column ? argument + "null bitmap" : "the block's data";
    case kData: return column ? argument + "data" : "the block's data";
    case kOffsets: return argument + "varOffsets";
    case kPayload: return argument + "payload";
    case kColumnRecord: return argument + "record";
    case kBlock: return "the block's record";
    case kPointers: return "the udfCols array";
    default: return "the block";
  }
}

}  // namespace udfhost::wire
