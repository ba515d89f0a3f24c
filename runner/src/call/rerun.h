// The udfrun command that runs a saved reproducer again, the one place it is
// built: every option that shaped the failing call, by the names the command
// lines declare (call/call_options.h), quoted for a POSIX shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace udfrun {

// The udfrun a printed command starts: the path this udfrun was started by
// (argv[0], kept by main), so that the command works where udfrun is not on
// PATH; "udfrun" when none was kept.
void rememberStartedAs(const char *argv0);
const std::string &startedAs();

// What shaped the failing call.
struct RerunCall {
  std::string pluginPath;
  std::string functionName;
  std::string resultType;  // as udfrun reads it: "varchar(7)"
  int32_t blockRows;       // the reproducer's rows, so that they go in one call
  bool check;              // --check (the contract, argument checks, leaks)
  bool strictNulls;
  int64_t failReallocAt;   // 0: none
  std::chrono::milliseconds timeout;
  std::string inputPath;   // the reproducer CSV
  std::string program = startedAs();  // the command's first word: the udfrun to run
  // --serial: the input holds the blocks before the failing one, which
  // reach the function's state in order in one worker.
  bool serial = false;
};

// `text` as one word of a POSIX shell: as it is when it holds only
// characters no shell treats specially, else in single quotes.
std::string shellQuote(std::string_view text);

// "PROGRAM [--serial] --function NAME --result-type TYPE --block-rows N [--check]
// [--strict-nulls] [--fail-realloc K] [--timeout S] PLUGIN INPUT", each word
// quoted. --timeout only when it is not udfrun's default.
std::string rerunCommand(const RerunCall &call);

// A fuzz run replayed: the same generated calls in the same order, up to the
// one that found the fault, for a finding that needs the calls before it.
struct FuzzReplay {
  std::string pluginPath;
  std::string functionName;
  std::string arguments;   // as --args reads them: "arg1:int,arg2:json"
  std::string resultType;
  uint64_t seed;
  int64_t calls;           // the finding's call: --runs
  double seconds;          // --time, enough for those calls
  int32_t maxRows;
  bool strictNulls;
  std::chrono::milliseconds timeout;
  std::string reproducerPath;  // --save-failing
  // The plug-in's own values the run drew from.
  bool noConstants;
  std::vector<std::string> caseFiles, dictionaries;
  std::string program = startedAs();
};

// "PROGRAM fuzz --serial --seed S --runs N --time T --args A --result-type R
// --function NAME --max-rows M [--strict-nulls] [--no-constants] [--cases F]
// [--dict F] [--timeout S] --save-failing F --overwrite PLUGIN", each word
// quoted.
std::string fuzzReplayCommand(const FuzzReplay &replay);

}  // namespace udfrun
