// udfrun: run a UDF plug-in on your own data, without a database server.
#include <malloc.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <new>
#include <optional>
#include <system_error>

#include "cli/commands.h"
#include "cli/timeout_option.h"
#include "cli/subcommands.h"
#include "commands/run.h"
#include "output/data_output.h"
#include "output/standard_descriptors.h"
#include "udfhost/session.h"
#include "values/types.h"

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

constexpr const char *kFooterStatus = R"(
EXIT STATUS
  0 success; 1 a call failed or left a malformed result; 2 bad command line;
  3 bad input data, unreadable input or unwritable output; 4 the plug-in does not load;
  5 --check found a violation;
  6 a call crashed, exited, hung or left an unreadable result (its worker ended);
  7 udfrun test: a case failed; udfrun fuzz: a finding; udfrun diff: rows
  differ; udfrun bench: slower than --fail-if-slower; 8 out of memory (or a
  thread a limit refuses); 128+N stopped by signal N after a whole block

EXAMPLE
  udfrun build/udf1_dup/libudf1_dup.so examples/sensors.csv)";
// Options of the default command, which runs the plug-in on the input.
// Other commands (`udfrun NAME ...`) are CLI11 subcommands next to it; a
// first argument that names none is the plug-in, as it always was.
struct RunArguments {
  udfrun::RunOptions options;
  std::string resultType = "int";
  std::string format = "auto";
  bool quiet = false;
  bool progress = false;
  bool noProgress = false;
  bool noIsolate = false;
  double timeout = udfhost::kDefaultCallTimeout.count() / 1000.0;
};

void addRunOptions(CLI::App &app, RunArguments &a) {
  udfrun::RunOptions &options = a.options;
  app.add_option("PLUGIN", options.pluginPath, "The plug-in's shared library")->required();
  app.add_option("INPUT", options.inputPath, "CSV input file (.gz too), or - for standard input")
      ->capture_default_str();
  app.add_option("-f,--function", options.functionName,
                 "Function name (default: from the file name, libNAME.so gives NAME)");
  app.add_option("-r,--result-type", a.resultType, "Result column type")->capture_default_str();
  app.add_option("-b,--block-rows", options.blockRows, "Rows per block handed to one call")
      ->capture_default_str()
      ->check(CLI::Range(1, INT32_MAX));
  auto *threads = app.add_option("-j,--threads", options.threads,
                                 "Calls at once, each block on its own result column (default: one per core, at most 8 "
                                 "and at most --workers)")
                      ->check(CLI::Range(1, 256));
  app.add_flag_callback("--serial", [&options] { options.threads = 1; },
                        "One call at a time, in input order, in one worker (--threads 1), for a function that keeps state")
      ->excludes(threads);
  app.add_option("-w,--workers", options.workers,
                 "Threads that parse, check and format blocks (default: one per core but one; at most 8 with --serial)")
      ->check(CLI::Range(1, 256));
  app.add_flag("-c,--check", options.check,
               "Check each result against the column invariants and the scalar contract; exit 5 on a violation");
  app.add_flag("--strict-nulls", options.strictNulls,
               "With --check: the function is strict, a null argument must give a null result");
  auto *noIsolate =
      app.add_flag("--no-isolate", a.noIsolate, "Call the plug-in inside udfrun instead of in worker processes");
  app.add_option("--timeout", a.timeout, "Seconds a call may take before its worker is ended")
      ->capture_default_str()
      ->check(udfrun::timeoutSeconds());
  app.add_option("--save-failing", options.saveFailing,
                 "Write the row that ends a worker (crash, exit, hang) to this CSV file");
  app.add_option("--fail-realloc", options.failReallocAt,
                 "Make the K-th realloc() inside each call fail (as udfrun fuzz reports it)")
      ->check(CLI::Range(int64_t{1}, INT64_MAX))
      ->excludes(noIsolate);
  app.add_option("--format", a.format, "Output: table, csv or jsonl (default: table on a terminal, else csv)")
      ->check(CLI::IsMember({"auto", "table", "csv", "jsonl"}));
  auto *progress = app.add_flag("--progress", a.progress, "Show a progress line on standard error");
  app.add_flag("--no-progress", a.noProgress, "No progress line (default when standard error is not a terminal)")
      ->excludes(progress);
  app.add_flag("-q,--quiet", a.quiet, "No summary line on standard error");
}

int runCommand(RunArguments &a, char **argv) {
  udfrun::RunOptions &options = a.options;
  // Before standard input is read: a re-executed udfrun reads it instead.
  udfhost::reexecWithSanitizerRuntime(options.pluginPath, argv, std::cerr);

  try {
    options.resultType = udfrun::parseTypeSpec(a.resultType);
    udfrun::checkBlockFits(options.resultType, options.blockRows);
  } catch (const std::invalid_argument &e) {
    std::cerr << "udfrun: error: --result-type: " << e.what() << '\n';
    return udfrun::kExitUsage;
  }
  options.format = udfrun::outputFormatNamed(a.format);
  options.summary = !a.quiet;
  options.isolate = !a.noIsolate;
  options.timeout = udfrun::timeoutFromSeconds(a.timeout);
  options.progress = a.progress || (!a.noProgress && isatty(STDERR_FILENO));

  std::ios::sync_with_stdio(false);
  std::string why;
  std::optional<int> data = udfrun::takeStandardOutput(why);
  if (!data) {
    std::cerr << "udfrun: error: " << why << '\n';
    return udfrun::kExitBadInput;
  }
  udfrun::DataOutputBuffer buffer(*data);
  std::ostream out(&buffer);
  int code;
  try {
    code = udfrun::run(options, out, std::cerr);
  } catch (const std::bad_alloc &) {
    static constexpr char kMessage[] = "udfrun: error: out of memory (a limit on memory, ulimit -v?)\n";
    std::cerr.write(kMessage, sizeof kMessage - 1);
    code = udfrun::kExitOutOfMemory;
  } catch (const std::system_error &e) {
    std::cerr << "udfrun: error: " << e.what() << " (a limit on processes or memory: ulimit -u, ulimit -v?)\n";
    code = udfrun::kExitOutOfMemory;
  }
  bool reported = !out;  // the run said why already
  if (!buffer.close() && !reported) {
    std::cerr << "udfrun: error: cannot write the output: " << udfrun::outputFailure(out) << '\n';
    if (code == udfrun::kExitOk) code = udfrun::kExitBadInput;
  }
  return code;
}

// udfrun's commands, a row each: `udfrun NAME ...`. A first argument that
// names none is the plug-in of the default command, which runs it on input.
const udfrun::Command kCommands[] = {
    {"test", "PLUGIN CASES...", "expected results from case files", udfrun::testCommand},
    {"fuzz", "PLUGIN --args TYPES", "generated blocks held to the contract", udfrun::fuzzCommand},
    {"diff", "OLD NEW [INPUT]", "the rows two builds disagree on", udfrun::diffCommand},
    {"bench", "PLUGIN [INPUT]", "ns per row, or --baseline OLD for a ratio", udfrun::benchCommand},
};

// The command line of the default command, or another command's.
int dispatch(int argc, char **argv) {
  if (argc > 1) {
    if (const udfrun::Command *command = udfrun::findCommand(kCommands, argv[1])) return command->main(argc, argv);
    if (std::optional<std::string> error = udfrun::unknownCommand(kCommands, argv[1])) {
      std::cerr << *error;
      return udfrun::kExitUsage;
    }
  }
  CLI::App app{kDescription, "udfrun"};
  app.footer(std::string(kFooterInput) + "\nOTHER COMMANDS\n" + udfrun::commandsHelp(kCommands) + "\n" + kFooterStatus);
  app.get_formatter()->column_width(26);
  RunArguments run;
  addRunOptions(app, run);
  if (std::optional<int> status = udfrun::parseCommandLine(app, argc, argv)) return *status;
  return runCommand(run, argv);
}

}  // namespace

int main(int argc, char **argv) {
  udfrun::claimStandardDescriptors();
  // Blocks are allocated on one thread and freed on another; with an arena
  // for several threads, memory would creep up with the length of the input
  // (with 4, a 10M-row run peaked 1.2 times as high as a 1M-row one).
  mallopt(M_ARENA_MAX, 1);
  // A block's buffers (its text, a JSON column's payload) pass the default
  // mmap threshold: each would be mapped, faulted in and unmapped again,
  // and every unmapping interrupts all threads. Kept on the heap, they are
  // reused; the in-flight blocks bound how much that is.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  try {
    return dispatch(argc, argv);
  } catch (const std::bad_alloc &) {
    std::cerr << "udfrun: error: out of memory" << std::endl;
    return udfrun::kExitOutOfMemory;
  }
}
