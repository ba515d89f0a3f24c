#include "cli/subcommands.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "commands/fuzz.h"
#include "commands/run.h"
#include "commands/test.h"
#include "udfhost/session.h"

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
  with the cases of the call and the first case that triggers it.

EXIT STATUS
  0 every case passed; 7 a case failed; 3 a case file is malformed;
  4 the plug-in does not load)";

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
  The block is narrowed to its first failing row, written as a CSV file that
  udfrun reads (--save-failing, default udfrun-fuzz-finding.csv), and the
  command that reproduces it is printed, with the failing realloc() call's
  index. The same --seed gives the same blocks.

WHICH ENGINE
  udfrun fuzz needs only the built plug-in and finds, within seconds, faults
  at sizes, edge values, nulls and failing allocations. A fault behind one
  exact value (a magic key, a format prefix, two compared arguments) it does
  not reach: for those, build a coverage-guided run with clang's libFuzzer,
  vesk_add_udf_fuzz(<name> ARGS <types> COVERAGE) in CMake or the template's
  make fuzz-coverage, which judges every call by these same rules and prints
  the udfrun command that reproduces its finding. Run both.

EXIT STATUS
  0 no finding; 7 a finding; 2 bad command line; 4 the plug-in does not load)";

int parseOrExit(CLI::App &app, int argc, char **argv, int &status) {
  try {
    app.parse(argc - 1, argv + 1);
  } catch (const CLI::CallForHelp &e) {
    status = app.exit(e);
    return 1;
  } catch (const CLI::CallForAllHelp &e) {
    status = app.exit(e);
    return 1;
  } catch (const CLI::ParseError &e) {
    std::cerr << "udfrun: error: " << e.what() << "\nRun with --help for usage.\n";
    status = kExitUsage;
    return 1;
  }
  return 0;
}

}  // namespace

int testCommand(int argc, char **argv) {
  CLI::App app{kTestDescription, "udfrun test"};
  app.footer(kTestFooter);
  app.get_formatter()->column_width(26);
  TestOptions options;
  double timeout = udfhost::kDefaultCallTimeout.count() / 1000.0;
  bool noIsolate = false;
  app.add_option("PLUGIN", options.pluginPath, "The plug-in's shared library")->required();
  app.add_option("CASES", options.caseFiles, "Case files")->required();
  app.add_option("-f,--function", options.functionName,
                 "Function name (default: the case file's, else from the file name)");
  app.add_option("--timeout", timeout, "Seconds a call may take before its worker is ended")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 86400.0));
  app.add_flag("--strict-nulls", options.strictNulls, "The function is strict: null in, null out, in every file");
  app.add_flag("--no-isolate", noIsolate, "Call the plug-in inside udfrun instead of in a worker process");
  app.add_flag("-v,--verbose", options.verbose, "Also list the cases that pass");
  int status = 0;
  if (parseOrExit(app, argc, argv, status)) return status;
  udfhost::reexecWithSanitizerRuntime(options.pluginPath, argv, std::cerr);
  options.isolate = !noIsolate;
  options.timeout = std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000));
  std::ios::sync_with_stdio(false);
  return runTests(options, std::cout, std::cerr);
}

int fuzzCommand(int argc, char **argv) {
  CLI::App app{kFuzzDescription, "udfrun fuzz"};
  app.footer(kFuzzFooter);
  app.get_formatter()->column_width(26);
  FuzzOptions options;
  std::string args, resultType = "int";
  double timeout = udfhost::kDefaultCallTimeout.count() / 1000.0;
  app.add_option("PLUGIN", options.pluginPath, "The plug-in's shared library")->required();
  app.add_option("-a,--args", args, "Argument types, like int,varchar(8),json (or x:int,...)")->required();
  app.add_option("-r,--result-type", resultType, "Result column type")->capture_default_str();
  app.add_option("-f,--function", options.functionName, "Function name (default: from the file name)");
  app.add_option("--time", options.seconds, "Seconds to fuzz")->capture_default_str()->check(CLI::Range(0.0, 1e7));
  app.add_option("--runs", options.maxCalls, "Stop after this many calls (default: only --time)")
      ->check(CLI::Range(int64_t{1}, INT64_MAX));
  app.add_option("--seed", options.seed, "Seed of the generated blocks")->capture_default_str();
  app.add_option("--max-rows", options.maxRows, "Most rows in a generated block")
      ->capture_default_str()
      ->check(CLI::Range(1, 1 << 20));
  app.add_option("--timeout", timeout, "Seconds a call may take before its worker is ended")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 86400.0));
  app.add_flag("--strict-nulls", options.strictNulls, "The function is strict: null in, null out");
  app.add_option("--save-failing", options.reproducerPath, "Where the reproducer CSV of a finding goes")
      ->capture_default_str();
  int status = 0;
  if (parseOrExit(app, argc, argv, status)) return status;
  udfhost::reexecWithSanitizerRuntime(options.pluginPath, argv, std::cerr);
  try {
    options.arguments = parseArgumentTypes(args);
  } catch (const std::invalid_argument &e) {
    std::cerr << "udfrun: error: --args: " << e.what() << '\n';
    return kExitUsage;
  }
  try {
    options.resultType = parseTypeSpec(resultType);
  } catch (const std::invalid_argument &e) {
    std::cerr << "udfrun: error: --result-type: " << e.what() << '\n';
    return kExitUsage;
  }
  options.timeout = std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000));
  return fuzz(options, std::cout, std::cerr);
}

}  // namespace udfrun
