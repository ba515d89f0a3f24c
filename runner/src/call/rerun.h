// The udfrun command that runs a saved reproducer again, the one place it is
// built: every option that shaped the failing call, by the names the command
// lines declare (call/call_options.h), quoted for a POSIX shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace udfrun {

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
  std::string program = "udfrun";  // the command's first word: the udfrun to run
};

// `text` as one word of a POSIX shell: as it is when it holds only
// characters no shell treats specially, else in single quotes.
std::string shellQuote(std::string_view text);

// "PROGRAM --function NAME --result-type TYPE --block-rows N [--check]
// [--strict-nulls] [--fail-realloc K] [--timeout S] PLUGIN INPUT", each word
// quoted. --timeout only when it is not udfrun's default.
std::string rerunCommand(const RerunCall &call);

}  // namespace udfrun
