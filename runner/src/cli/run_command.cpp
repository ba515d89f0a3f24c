#include "cli/run_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>

#include "cli/commands.h"
#include "cli/exit_status_help.h"
#include "cli/options.h"
#include "commands/run.h"
#include "commands/setup.h"
#include "output/data_output.h"

namespace udfrun {

namespace {

constexpr const char *kDescription =
    "Loads a scalar UDF plug-in and runs it on CSV data, block by block, the way the database server's "
    "UDF runtime would, then shows each input row beside its result.";

constexpr const char *kFooterInput = R"(INPUT
  CSV (RFC 4180), plain or gzip, read as a stream. The first line names each
  argument column and its type, like  temperature:double,site:varchar,meta:json
  A field that is empty and unquoted, or the unquoted word NULL, is a null;
  "" is an empty string. Blank lines are skipped; a UTF-8 byte-order mark at
  the start is too. Lines end with LF, CRLF or CR.

TYPES AND HOW VALUES ARE WRITTEN
  null                   holds only nulls
  bool                   true, false, 1, 0
  tinyint smallint int bigint, utinyint usmallint uint ubigint
                         whole numbers, range-checked
  float double           12.5, -3e-4, inf, nan
  timestamp              milliseconds since 1970-01-01 UTC, or ISO 8601 such as
                         2026-03-01T12:00:00.250Z (no zone means UTC)
  varchar[(N)] binary[(N)]
                         text, stored as its bytes; at most N (default 65535)
  nchar[(N)]             UTF-8 text, stored as UCS-4 (4 bytes a character);
                         at most N characters (default 16383)
  json                   JSON text: null, true/false, whole numbers (bigint),
                         other numbers (double), strings (nchar); objects and
                         arrays are stored as their compact text in a string
  geometry[(N)]          hex of the value's bytes (WKB), 0x optional
  varbinary(N) decimal(N) blob(N) mediumblob(N)
                         hex of at most N bytes, zero-padded to N;
                         N at most 65535

OUTPUT
  csv    the input columns as the function received them, then the result;
         valid udfrun input again
  jsonl  one object a row: {"line":N,"args":{"name":value,...},"result":value}
  table  for people; column widths from the first block, long values cut

ISOLATION
  Each call runs in a worker process, as the database server runs UDFs
  outside its own. A crash (any signal), an exit(), a call that outlives
  --timeout, or a result that cannot be read safely ends the worker, never
  udfrun: it reports the block, its lines and what happened, narrows the
  block to the first row that triggers it in fresh workers, and with
  --save-failing writes that row as CSV. Results of earlier blocks are
  already written. --no-isolate calls the plug-in inside udfrun.
)";

// Options of the default command, which runs the plug-in on the input.
// Other commands (`udfrun NAME ...`) are CLI11 subcommands next to it; a
// first argument that names none is the plug-in, as it always was.
struct RunArguments {
  udfrun::RunOptions options;
  bool quiet = false;
  bool progress = false;
  bool noProgress = false;
};

void addRunOptions(CLI::App &app, CommonOptions &common, RunArguments &a) {
  RunOptions &options = a.options;
  common.plugin(options.pluginPath);
  common.input(options.inputPath);
  common.function(options.functionName, "Function name (default: from the file name, libNAME.so gives NAME)");
  common.resultType();
  common.blockRows(options.blockRows);
  common.serial(&options.threads);
  common.workers(options.workers);
  app.add_flag(option::kCheck.names, options.check, option::kCheck.help);
  common.strictNulls(options.strictNulls, "With --check: the function is strict, a null argument must give a null result");
  CLI::Option *noIsolate = common.noIsolate();
  common.timeout();
  common.saveFailing(options.saveFailing, options.overwrite,
                     "Write the row that ends a worker (crash, exit, hang) or fails the call to this CSV file (a "
                     "fresh name beside it if it exists)");
  app.add_option(option::kFailRealloc.names, options.failReallocAt, option::kFailRealloc.help)
      ->check(CLI::Range(int64_t{1}, INT64_MAX))
      ->excludes(noIsolate);
  common.format();
  auto *progress = app.add_flag("--progress", a.progress, "Show a progress line on standard error");
  app.add_flag("--no-progress", a.noProgress, "No progress line (default when standard error is not a terminal)")
      ->excludes(progress);
  app.add_flag("-q,--quiet", a.quiet, "No summary line on standard error");
}

int runParsed(RunArguments &a, CommonOptions &common) {
  RunOptions &options = a.options;
  options.resultType = common.resultTypeSpec;
  options.format = common.outputFormat;
  options.summary = !a.quiet;
  options.isolate = common.isolate;
  options.timeout = common.timeoutLimit;
  options.progress = a.progress || (!a.noProgress && isatty(STDERR_FILENO));

  std::ios::sync_with_stdio(false);
  return withStandardOutput(
      [&](std::ostream &out) { return withExceptionsReported(std::cerr, [&] { return run(options, out, std::cerr); }); },
      std::cerr, kExitBadInput, false);  // its threads order rows and messages themselves
}

}  // namespace

int runCommand(int argc, char **argv, const std::string &otherCommands) {
  CLI::App app{kDescription, "udfrun"};
  app.footer(std::string(kFooterInput) + "\nOTHER COMMANDS\n" + otherCommands + "\n\n" + exitStatusHelp() +
             "\n\nEXAMPLE\n  udfrun build/udf1_dup/libudf1_dup.so examples/sensors.csv");
  app.get_formatter()->column_width(26);
  RunArguments run;
  CommonOptions common(app);
  common.version();
  addRunOptions(app, common, run);
  if (std::optional<int> status = parseCommandLine(app, argc, argv)) return *status;
  if (std::optional<int> status = common.finish(argv, std::cerr)) return *status;
  return runParsed(run, common);
}

}  // namespace udfrun
