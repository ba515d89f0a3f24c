#include "udfhost/exit_status.h"

#include "udfhost/worker_exit.h"

namespace udfhost {

const ExitStatusRow *exitStatusRow(int status) {
  if (status > kSignalStatus) status = kSignalStatus;
  for (const ExitStatusRow &row : kExitStatuses) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

int exitSeverity(int status) {
  const ExitStatusRow *row = exitStatusRow(status);
  return row ? row->severity : 0;
}

int moreSevere(int a, int b) { return exitSeverity(b) > exitSeverity(a) ? b : a; }

ExitStatus exitStatusFor(const Verdict &verdict) {
  if (verdict.outcome.hostOutOfMemory) return kExitOutOfMemory;
  switch (verdict.kind) {
    case Verdict::Kind::kSuccess: return kExitOk;
    case Verdict::Kind::kFailureStatus: return kExitPluginFailed;
    case Verdict::Kind::kViolation:
      return verdict.malformed() || verdict.outcome.status != TSDB_CODE_SUCCESS ? kExitPluginFailed
                                                                               : kExitCheckFailed;
    case Verdict::Kind::kExit:
      return workerOutOfMemory(verdict.outcome.exitStatus) && !verdict.outcome.inPluginCode ? kExitOutOfMemory
                                                                                             : kExitCrashed;
    case Verdict::Kind::kCrash:
    case Verdict::Kind::kHang:
    case Verdict::Kind::kUnreadable: return kExitCrashed;
  }
  return kExitCrashed;
}

}  // namespace udfhost
