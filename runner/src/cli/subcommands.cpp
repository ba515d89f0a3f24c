#include "cli/subcommands.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/commands.h"
#include "cli/exit_status_help.h"
#include "cli/options.h"
#include "output/data_output.h"
#include "commands/compare/bench.h"
#include "commands/compare/diff.h"
#include "commands/fuzz.h"
#include "commands/run.h"
#include "commands/cases/test.h"
#include "udfhost/exit_status.h"

namespace udfrun {

namespace {

constexpr const char *kTestDescription =
    "Runs a scalar UDF plug-in on case files of expected results and reports every case whose result is "
    "not the one expected, with its file:line, arguments, expected and actual result.";

constexpr const char *kTestFooter = R"(CASE FILES
  # comments; directives, then cases:  ARGUMENTS => EXPECTED
  args x:int, s:varchar(8)     the argument columns (as in a CSV header)
  result int                   the result type (default int)
  function NAME                the function (default: from the plug-in)
  tolerance 1e-9               float and double results match within it
  strict-nulls                 a null argument must give a null result
  block                        ends a call; later cases run in the next
  1, abc    => 2               a case: fields as in udfrun's CSV input
  NULL, ""  => NULL            (unquoted NULL or empty is null, "" empty)
  -1, x     => error TSDB_CODE_UDF_INVALID_VALUE
                               the call must fail (with that status)
  Cases expecting values run together as one call up to the next block,
  directive change or expected error; each expected error is its own call.

ISOLATION
  Each call runs in a worker process: a crash, exit() or hang is reported
  with the cases of the call and the first case that triggers it.)";

constexpr const char *kFuzzDescription =
    "Calls a scalar UDF plug-in on generated blocks of its argument types (edge values, sizes from 0 to "
    "64K rows, nulls, failing realloc() calls) and holds every call to the scalar contract; stops at the "
    "first finding and writes a reproducer.";

constexpr const char *kFuzzFooter = R"(EACH CALL MUST
  return 0 with a well-formed result of the block's row count, or a negative
  status with the result column still well-formed; and not crash, exit, hang,
  leak, write past a result buffer, or change its arguments or the result's
  colMeta. With --strict-nulls a null argument must give a null result.

FINDINGS
  The block is narrowed to the row that fails alone, or else the shortest
  start of it that fails (each part judged on its own), written as a CSV
  file that udfrun reads (--save-failing, default udfrun-fuzz-finding.csv),
  and the command that reproduces it is printed, quoted for a POSIX shell,
  with every option that shaped the call. The same --seed gives the same
  blocks. The summary counts the calls the function refused.

THE PLUG-IN'S OWN VALUES
  One value in four is drawn from the plug-in's own: the doubles, floats,
  integers and strings of its read-only data (--no-constants leaves them
  out), the values of --cases files and the entries of --dict files
  (libFuzzer's dictionary format), as each argument type holds them (json:
  objects of string keys and values among them).

WHICH ENGINE
  udfrun fuzz needs only the built plug-in and finds, within seconds, faults
  at sizes, edge values, nulls, failing allocations and the plug-in's own
  constants. A fault behind another exact value (an integer immediate, two
  compared arguments) it does not reach: for those, build a coverage-guided
  run with clang's libFuzzer,
  vesk_add_udf_fuzz(<name> ARGS <types> COVERAGE) in CMake or the template's
  make fuzz-coverage, which judges every call by these same rules and prints
  the udfrun command that reproduces its finding. Run both.)";

constexpr const char *kDiffDescription =
    "Calls two builds of a scalar UDF on the same blocks of the input, each in its own worker processes, "
    "and shows every row whose results differ: its line, its arguments, the old result and the new one.";

constexpr const char *kDiffFooter = R"(ROWS DIFFER WHEN
  one result is null and the other is not, or the values differ (0 and -0
  too, as they print apart); two NaNs do not differ, and with --tolerance X
  float and double results (and JSON doubles) match within X, relative to
  the old value when that is above 1.

OUTPUT
  The rows that differ, in --format (table, csv, jsonl): the arguments, then
  old and new (csv: udfrun input again, with --with-lines each row's line
  first; jsonl: {"line":N,"args":{...},"old":V,"new":V}). On standard error, the summary line:
    udfrun diff: R rows, D differ
  with the calls that failed on either side, each named by its build.
  Messages name the build: old or new.)";

constexpr const char *kBenchDescription =
    "Times a scalar UDF plug-in's calls alone, on the input parsed once into blocks held in memory (or on "
    "blocks generated as udfrun fuzz makes them), and reports ns per row and per call with their spread and "
    "the fixed cost of a call; with --baseline, the ratio to another build, interleaved, with a 95% interval.";

constexpr const char *kBenchFooter = R"(FIGURES
  Each call is timed alone: no parsing, formatting or writing inside it. Per
  row and per call: the median with p10 and p90 over the calls. The round
  trip: a call's whole time as udfrun waits for it (with --isolate, handing
  the block to the worker and the result back; the figure a call costs a
  run), with the same spread. The fixed
  cost: time = a + b x rows, fitted through the median call time of each
  block size (when the blocks have one size, shorter copies of the first
  block are called too, outside the headline figures). The last line reads
    udfrun bench: <function>: <x> ns/row (p10 <a>, p90 <b>), <n> calls of <r> rows

BASELINE
  --baseline OLD calls both builds on the same blocks, in alternating order,
  so that the machine's noise falls on both alike. The ratio is of their
  per-row medians over rounds (a round lasts 2 ms or more and calls every
  block), with a 95% interval by a percentile bootstrap over the rounds,
  drawn in blocks of consecutive rounds (--bootstrap-block, default the
  square root of their number) so that lasting noise widens it:
    udfrun bench: <new> is <q>x <old> (95% CI <lo>-<hi>)
  --fail-if-slower Q exits 7 when the interval's lower bound is above Q.
  Messages name the build.)";

// "\n\n" then the command's EXIT STATUS part.
std::string statusFooter(std::initializer_list<StatusLine> lines) { return "\n\n" + exitStatusHelp(lines); }

}  // namespace

int testCommand(int argc, char **argv) {
  CLI::App app{kTestDescription, "udfrun test"};
  app.footer(kTestFooter + statusFooter({{kExitOk, "every case passed"},
                                         {kExitTestFailed, "a case failed"},
                                         {kExitPluginFailed, "a set-up hook failed"},
                                         {kExitBadInput, "a case file is malformed, or the report cannot be written"},
                                         {kExitLoadFailed},
                                         {kExitCrashed, "a worker that cannot start"},
                                         {kExitOutOfMemory},
                                         {kExitNothingTested, "nothing was tested: a case file holds no cases"}}));
  app.get_formatter()->column_width(26);
  TestOptions options;
  CommonOptions common(app);
  common.version();
  common.plugin(options.pluginPath);
  app.add_option("CASES", options.caseFiles, "Case files")->required();
  common.function(options.functionName, "Function name (default: the case file's, else from the file name)");
  common.timeout();
  common.strictNulls(options.strictNulls, "The function is strict: null in, null out, in every file");
  common.noIsolate("Call the plug-in inside udfrun instead of in a worker process");
  common.serial();
  app.add_flag("-v,--verbose", options.verbose, "Also list the cases that pass");
  if (std::optional<int> status = parseCommandLine(app, argc - 1, argv + 1)) return *status;
  if (std::optional<int> status = common.finish(argv, std::cerr)) return *status;
  options.isolate = common.isolate;
  options.timeout = common.timeoutLimit;
  std::ios::sync_with_stdio(false);
  return withStandardOutput([&](std::ostream &out) { return runTests(options, out, std::cerr); }, std::cerr,
                            kExitBadInput, true);
}

int fuzzCommand(int argc, char **argv) {
  CLI::App app{kFuzzDescription, "udfrun fuzz"};
  app.footer(kFuzzFooter + statusFooter({{kExitOk, "no finding"},
                                         {kExitTestFailed, "a finding"},
                                         {kExitUsage},
                                         {kExitBadInput, "a --cases or --dict file cannot be read, or the report written"},
                                         {kExitLoadFailed},
                                         {kExitCrashed, "a worker that cannot start"},
                                         {kExitOutOfMemory},
                                         {kExitNothingTested, "nothing was tested: the function refused every call"}}));
  app.get_formatter()->column_width(26);
  FuzzOptions options;
  CommonOptions common(app);
  common.version();
  std::string args;
  common.plugin(options.pluginPath);
  app.add_option(option::kArgs.names, args, option::kArgs.help)->required();
  common.resultType();
  common.function(options.functionName);
  app.add_option(option::kTime.names, options.seconds, option::kTime.help)
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1e7));
  app.add_option(option::kRuns.names, options.maxCalls, option::kRuns.help)
      ->check(CLI::Range(int64_t{1}, INT64_MAX));
  app.add_option(option::kSeed.names, options.seed, option::kSeed.help)->capture_default_str();
  app.add_option(option::kMaxRows.names, options.maxRows, option::kMaxRows.help)
      ->capture_default_str()
      ->check(CLI::Range(1, 1 << 20));
  common.timeout();
  common.strictNulls(options.strictNulls);
  common.serial();
  common.saveFailing(options.reproducerPath, options.overwrite,
                     "Where the reproducer CSV of a finding goes (a fresh name beside it if it exists)")
      ->capture_default_str();
  app.add_flag(option::kNoConstants.names, options.noConstants, option::kNoConstants.help);
  app.add_option(option::kCases.names, options.caseFiles, option::kCases.help)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option(option::kDict.names, options.dictionaries, option::kDict.help)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  if (std::optional<int> status = parseCommandLine(app, argc - 1, argv + 1)) return *status;
  if (std::optional<int> status = common.finish(argv, std::cerr)) return *status;
  try {
    options.arguments = parseArgumentTypes(args);
  } catch (const std::invalid_argument &e) {
    std::cerr << "udfrun: error: --args: " << e.what() << '\n';
    return kExitUsage;
  }
  options.resultType = common.resultTypeSpec;
  options.timeout = common.timeoutLimit;
  std::ios::sync_with_stdio(false);
  return withStandardOutput([&](std::ostream &out) { return fuzz(options, out, std::cerr); }, std::cerr,
                            kExitBadInput, true);
}

int diffCommand(int argc, char **argv) {
  CLI::App app{kDiffDescription, "udfrun diff"};
  app.footer(kDiffFooter + statusFooter({{kExitOk, "no row differs"},
                                         {kExitTestFailed, "some rows differ"},
                                         {kExitPluginFailed, "a call of either build failed or left a malformed result"},
                                         {kExitCheckFailed, "a result broke the contract"},
                                         {kExitCrashed, "a call crashed, exited or hung (its worker ended)"},
                                         {kExitUsage},
                                         {kExitBadInput},
                                         {kExitLoadFailed, "a plug-in does not load"},
                                         {kExitOutOfMemory}}));
  app.get_formatter()->column_width(26);
  DiffOptions options;
  CommonOptions common(app);
  common.version();
  common.plugin(options.oldPath, "OLD", "The old build's shared library");
  common.plugin(options.newPath, "NEW", "The new build's shared library");
  common.input(options.inputPath);
  common.function(options.functionName,
                  "Function name in both builds (default: each from its file name, libNAME.so gives NAME)");
  app.add_option("--function-new", options.newFunctionName, "The new build's function, when it was renamed");
  common.resultType();
  common.blockRows(options.blockRows);
  common.strictNulls(options.strictNulls, "The function is strict: a null argument must give a null result");
  common.noIsolate("Call the plug-ins inside udfrun instead of in worker processes");
  common.serial();
  common.timeout();
  app.add_option("--tolerance", options.tolerance, "Float results match within this, as in case files")
      ->check(CLI::Range(0.0, 1e300));
  app.add_option("--max-rows-shown", options.maxRowsShown, "Rows that differ shown at most (all are counted)")
      ->capture_default_str()
      ->check(CLI::Range(int64_t{0}, INT64_MAX));
  common.format();
  app.add_flag(option::kWithLines.names, options.withLines, option::kWithLines.help);
  if (std::optional<int> status = parseCommandLine(app, argc - 1, argv + 1)) return *status;
  // Before standard input is read; either build may need a runtime.
  if (std::optional<int> status = common.finish(argv, std::cerr)) return *status;
  options.resultType = common.resultTypeSpec;
  options.format = common.outputFormat;
  options.isolate = common.isolate;
  options.timeout = common.timeoutLimit;
  std::ios::sync_with_stdio(false);
  return withStandardOutput([&](std::ostream &out) { return diff(options, out, std::cerr); }, std::cerr,
                            kExitBadInput, true);
}

int benchCommand(int argc, char **argv) {
  CLI::App app{kBenchDescription, "udfrun bench"};
  app.footer(kBenchFooter + statusFooter({{kExitOk, "done"},
                                          {kExitTestFailed, "slower than --fail-if-slower"},
                                          {kExitPluginFailed, "a call failed or left a malformed result"},
                                          {kExitCheckFailed, "a result broke the contract"},
                                          {kExitCrashed, "a call crashed, exited or hung (with --isolate)"},
                                          {kExitUsage},
                                          {kExitBadInput},
                                          {kExitLoadFailed, "a plug-in does not load"},
                                          {kExitOutOfMemory}}));
  app.get_formatter()->column_width(26);
  BenchOptions options;
  CommonOptions common(app);
  common.version();
  std::string args;
  std::string baselineFunction;
  std::string baseline;
  double failIfSlower = 0;
  common.plugin(options.build.pluginPath);
  auto *input = common.input(options.inputPath);
  common.function(options.build.functionName);
  app.add_option(option::kArgs.names, args,
                 "Generated blocks of these argument types instead of INPUT, as fuzz makes them")
      ->excludes(input);
  app.add_option(option::kSeed.names, options.seed, option::kSeed.help)->capture_default_str();
  common.resultType();
  common.blockRows(options.blockRows);
  app.add_option(option::kTime.names, options.seconds, "Seconds of timed calls")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1e6));
  auto *base = app.add_option("--baseline", baseline, "Another build to compare with, interleaved on the same blocks");
  common.alsoPlugin(baseline);
  app.add_option("--baseline-function", baselineFunction, "The baseline's function (default: from its file name)")
      ->needs(base);
  app.add_option("--fail-if-slower", failIfSlower, "Exit 7 when the ratio's 95% lower bound is above this")
      ->needs(base)
      ->check(CLI::PositiveNumber);
  app.add_flag("--isolate", options.isolate, "Call in a worker process (which times the call itself)");
  common.serial();
  common.timeout("With --isolate: seconds a call may take before its worker is ended");
  app.add_flag("--json", options.json, "The result as one JSON object");
  app.add_option("--bootstrap-block", options.bootstrapBlock,
                 "Consecutive rounds the interval's bootstrap draws together (default: the square root of the rounds)")
      ->needs(base)
      ->check(CLI::Range(int64_t{1}, INT64_MAX));
  if (std::optional<int> status = parseCommandLine(app, argc - 1, argv + 1)) return *status;
  if (std::optional<int> status = common.finish(argv, std::cerr)) return *status;
  if (!baseline.empty()) options.baseline = BenchBuild{baseline, baselineFunction};
  if (app.count("--fail-if-slower")) options.failIfSlower = failIfSlower;
  try {
    if (!args.empty()) options.generatedArguments = parseArgumentTypes(args);
  } catch (const std::invalid_argument &e) {
    std::cerr << "udfrun: error: --args: " << e.what() << '\n';
    return kExitUsage;
  }
  options.resultType = common.resultTypeSpec;
  options.timeout = common.timeoutLimit;
  std::ios::sync_with_stdio(false);
  return withStandardOutput([&](std::ostream &out) { return bench(options, out, std::cerr); }, std::cerr,
                            kExitBadInput, true);
}

}  // namespace udfrun
