// What every command does before its own work, done once: the input opened
// to its column list, and the session started, each giving an exit status
// with its one message; and the one place an exception becomes a status.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "input/parse.h"
#include "input/read_ahead.h"
#include "input/source.h"
#include "input/splitter.h"
#include "udfhost/session.h"

namespace udfrun {

// An input opened and its header read.
struct OpenedInput {
  std::string name;  // in messages: the path, or "<stdin>"
  std::unique_ptr<Source> source;
  // Between the source and the splitter when asked for; started by the
  // command once its workers are forked.
  std::unique_ptr<ReadAheadSource> readAhead;
  std::unique_ptr<Splitter> splitter;
  std::vector<ArgumentColumn> columns;
};

// Opens `path` ("-": standard input) and reads its header into the column
// list (blocks of `blockRows`), through a read-ahead stage when `readAhead`.
// Returns kExitOk, or kExitBadInput with the input failure said on `err`.
int openInput(const std::string &path, int32_t blockRows, bool readAhead, OpenedInput &input, std::ostream &err);

// Starts the session: loads the plug-in, starts its workers, runs its set-up
// hook (inside udfrun bounded by the plan's time limit, see hook_guard.h)
// and checks its status. Returns kExitOk, or the status with the message on
// `err`; `role` ("old build") names the plug-in in messages when there are
// two. The sanitizer re-exec comes earlier, before standard input is read
// (cli/options.h).
int openSession(const udfhost::SessionPlan &plan, std::optional<udfhost::Session> &session, std::ostream &err,
                const std::string &role = {});

// "the old build (lib/libf.so)", as messages name one of two builds.
std::string buildLabel(const std::string &role, const std::string &pluginPath);

// The one place an exception becomes an exit status: says what it was on
// `err` ("udfrun: error: " `whose` ...) and returns its status. A plug-in
// that does not load is 4; a std::system_error while workers start is 6 (a
// worker that cannot start), elsewhere 8 (a thread a limit refuses), as
// memory running out is. Others are rethrown.
int reportException(std::exception_ptr error, std::ostream &err, const std::string &whose = {},
                    bool startingWorkers = false);

// Runs `body`, which returns an exit status; what it throws is reported.
template <class Body>
int withExceptionsReported(std::ostream &err, Body &&body) {
  try {
    return body();
  } catch (...) {
    return reportException(std::current_exception(), err);
  }
}

}  // namespace udfrun
