// udfrun under operating-system faults and hostile plug-ins: each case a
// shell command line (so that it can close a descriptor, ignore a signal or
// lower a limit as a user would) with the status and message it must give.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "hang_limit.h"
#include "subprocess.h"

namespace {

#ifdef UDFRUN_TEST_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Bytes of blank lines in blank.gz.
constexpr long kBlankBytes = kSanitized ? 8000000 : 64000000;

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
  long maxRssKb = 0;
};

// The fixtures, each made the first time a script names it as "$D/<name>":
// ctest runs every case in a process of its own.
struct Fixture {
  const char *name;
  const char *script;
};
constexpr Fixture kFixtures[] = {
    // three rows; 300,000 rows (about 2 MB); 2,000,000 (15 MB, more than
    // udfrun reads ahead of its first call).
    {"small.csv", R"(printf 'a:int\n1\n2\n3\n' > "$D/small.csv")"},
    {"thirteen.csv", R"(printf 'a:int\n1\n2\n13\n14\n' > "$D/thirteen.csv")"},
    // udf_hang with UDF_HANG_SLOW: block 2 fails (-b 2 and -b 4), and with
    // -b 4, block 3 hangs.
    {"seven.csv", R"(printf 'a:int\n1\n2\n7\n8\n' > "$D/seven.csv")"},
    {"seven-13.csv", R"(printf 'a:int\n1\n2\n3\n4\n5\n6\n8\n7\n13\n14\n15\n16\n' > "$D/seven-13.csv")"},
    // 100,000 rows of 1, more output than a pipe holds, then a 13.
    {"ones.csv", R"({ echo a:int; yes 1 | head -n 100000; echo 13; } > "$D/ones.csv")"},
    // A case that fails, then one that hangs udf_hang.
    {"hang.cases", R"(printf 'args a:int\n1 => 3\n\nargs a:int\n13 => 2\n' > "$D/hang.cases")"},
    {"one.cases", R"(printf 'args a:int\n1 => 2\n' > "$D/one.cases")"},
    {"big.csv", R"({ echo a:int; seq 1 300000; } > "$D/big.csv")"},
    {"long.csv", R"({ echo a:int; seq 1 2000000; } > "$D/long.csv")"},
    {"damaged.gz", R"({ echo a:int; seq 1 300000; } | gzip > "$D/damaged.gz"
       printf '\377\377\377\377\377\377\377\377' | dd of="$D/damaged.gz" bs=1 seek=100000 conv=notrunc 2>/dev/null)"},
    // Line 100,002 is not a number and the check value at the end is
    // zeroed: damage that shows first as bad CSV, while the gzip error lies
    // past what udfrun reads ahead.
    {"csvdamage.gz", R"({ echo a:int; seq 1 100000; echo x; seq 1 2000000; } | gzip -1 > "$D/csvdamage.gz"
       size=$(stat -c %s "$D/csvdamage.gz")
       printf '\0\0\0\0' | dd of="$D/csvdamage.gz" bs=1 seek=$((size - 8)) conv=notrunc 2>/dev/null)"},
    {"padded.gz", R"({ printf 'a:int\n1\n' | gzip; head -c 1000 /dev/zero; } > "$D/padded.gz")"},
    // 200 blocks of two rows (-b 2), each crashing udf_crash on its second:
    // "13,L" at line L, so that a saved row tells which block it is from.
    {"crashes.csv",
     R"sh({ echo a:int,b:int; for l in $(seq 2 2 400); do echo "1,$l"; echo "13,$((l + 1))"; done; } > "$D/crashes.csv")sh"},
    {"blank.gz",
     R"({ echo a:int; echo 1; head -c "$BLANK" /dev/zero | tr '\0' '\n'; echo x; } | gzip -1 > "$D/blank.gz")"},
};

class Faults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/udfrun-faults-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  static void TearDownTestSuite() { run(R"(rm -rf "$D")"); }

  // The path of fixture `name`, made if it is not there yet.
  static std::string fixture(const std::string &name) {
    std::string path = dir_ + "/" + name;
    if (access(path.c_str(), F_OK) != 0) {
      for (const Fixture &f : kFixtures) {
        if (name != f.name) continue;
        Outcome made = runBare(f.script);
        EXPECT_EQ(made.status, 0) << name << ": " << made.err;
      }
    }
    return path;
  }

  // Runs `script` with bash, $U udfrun, $D the fixtures' folder and each
  // plug-in's path in its upper-case name ($UDF1_DUP, $UDF_CRASH, ...).
  static Outcome run(const std::string &script) {
    for (const Fixture &f : kFixtures) {
      if (script.find(std::string("$D/") + f.name) != std::string::npos) fixture(f.name);
    }
    return runBare(script);
  }

  static Outcome runBare(const std::string &script) {
    std::string outPath = dir_ + "/stdout", errPath = dir_ + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int in = open("/dev/null", O_RDONLY);
      if (out < 0 || err < 0 || in < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      close_range(3, ~0U, 0);  // a limit on descriptors counts only udfrun's own
      setenv("U", UDFRUN_PATH, 1);
      setenv("D", dir_.c_str(), 1);
      setenv("BLANK", std::to_string(kBlankBytes).c_str(), 1);
      setenv("LIMIT", kHangLimit.c_str(), 1);
      for (const auto &[name, path] : kPlugins) setenv(name, path, 1);
      execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    Outcome o;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.maxRssKb = usage.ru_maxrss;
    o.out = slurp(outPath);
    o.err = slurp(errPath);
    return o;
  }

  static inline std::string dir_;
  static constexpr std::pair<const char *, const char *> kPlugins[] = {
      {"UDF1_DUP", UDF1_DUP_PATH},
      {"UDF_TRUNCATES_INPUT", UDF_TRUNCATES_INPUT_PATH},
      {"UDF_PRINTS_STDOUT", UDF_PRINTS_STDOUT_PATH},
      {"UDF_KILLS_GROUP", UDF_KILLS_GROUP_PATH},
      {"UDF_FORKS", UDF_FORKS_PATH},
      {"UDF_WAITS_ONCE", UDF_WAITS_ONCE_PATH},
      {"UDF_BAD_HOOKS", UDF_BAD_HOOKS_PATH},
      {"UDF_EXIT", UDF_EXIT_PATH},
      {"UDF_CRASH", UDF_CRASH_PATH},
      {"UDF_TAMPERS", UDF_TAMPERS_PATH},
      {"UDF_THROW", UDF_THROW_PATH},
      {"UDF_HANG", UDF_HANG_PATH},
      {"UDF_HARMS_CALLER", UDF_HARMS_CALLER_PATH},
      {"UDF_BAD_LOAD", UDF_BAD_LOAD_PATH},
      {"UDF_LATE_WRITER", UDF_LATE_WRITER_PATH},
      {"UDF_BREAKS_RESULT", UDF_BREAKS_RESULT_PATH},
      {"UDF_FORGES_REPLY", UDF_FORGES_REPLY_PATH},
  };
};

struct Case {
  const char *name;
  const char *script;
  int status;
  const char *errHas;        // the message (empty: not checked); $LIMIT_MS is $LIMIT in ms
  const char *out = nullptr;  // the whole standard output, when checked
  std::function<void(const Outcome &)> more = nullptr;
  const char *skipped = nullptr;  // why this build cannot run it
};

// `c`, skipped in a build under the sanitizers for `why`.
Case notUnderSanitizers(const char *why, Case c) {
  if (kSanitized) c.skipped = why;
  return c;
}

// `c`, skipped in a thread-sanitized build for `why`.
Case notUnderThreadSanitizer([[maybe_unused]] const char *why, Case c) {
#if defined(__SANITIZE_THREAD__)
  c.skipped = why;
#endif
  return c;
}

// The rows a run's summary line says it wrote.
long summaryRows(const std::string &err) {
  size_t at = err.find(" rows, ");
  size_t start = err.rfind("udfrun: ", at);
  if (at == std::string::npos || start == std::string::npos) return -1;
  return std::strtol(err.c_str() + start + 8, nullptr, 10);
}

const char *const kReservesAddressSpace = "their runtimes reserve terabytes of address space";
const char *const kThreeRows = "a:int,udf_prints_stdout:int\n1,2\n2,2\n3,2\n";

const std::vector<Case> kCases = {
    // Output.
    {"output to a full device", R"("$U" "$UDF1_DUP" "$D/small.csv" -q >/dev/full)", 3,
     "udfrun: error: cannot write the output: No space left on device"},
    {"standard output closed", R"("$U" "$UDF1_DUP" "$D/small.csv" -q >&-)", 3,
     "udfrun: error: standard output is closed"},
    // Every command's report is written as run's rows are: checked.
    {"test, its report to a full device", R"("$U" test "$UDF1_DUP" "$D/one.cases" >/dev/full)", 3,
     "udfrun: error: cannot write the output: No space left on device"},
    {"fuzz, its report to a full device", R"("$U" fuzz "$UDF1_DUP" --args int --runs 5 >/dev/full)", 3,
     "udfrun: error: cannot write the output: No space left on device"},
    {"diff, its rows with standard output closed", R"("$U" diff "$UDF1_DUP" "$UDF1_DUP" "$D/small.csv" >&-)", 3,
     "udfrun: error: standard output is closed"},
    {"bench, its figures to a full device", R"("$U" bench "$UDF1_DUP" "$D/small.csv" --time 0.01 >/dev/full)", 3,
     "udfrun: error: cannot write the output: No space left on device"},
    {"reader gone, SIGPIPE ignored",
     R"(trap '' PIPE; "$U" "$UDF1_DUP" "$D/big.csv" | head -c 10 >/dev/null; exit ${PIPESTATUS[0]})", 3,
     "udfrun: error: cannot write the output: Broken pipe",
     nullptr,
     [](const Outcome &o) {
       long rows = summaryRows(o.err);
       EXPECT_GE(rows, 0) << o.err;
       EXPECT_LT(rows, 300000) << "it ran on after the reader had gone";
     }},
    {"--no-isolate, the plug-in prints to standard output",
     R"("$U" "$UDF_PRINTS_STDOUT" "$D/small.csv" -q --no-isolate --format csv)", 0, "noise from write", kThreeRows},
    {"--no-isolate, the plug-in closes fd 1",
     R"(UDF_CLOSE_STDOUT=1 "$U" "$UDF_PRINTS_STDOUT" "$D/small.csv" -q --no-isolate --format csv)", 0, "",
     kThreeRows},
    // What only a call inside udfrun can do to it.
    // One call at a time, so that the call that did it is the one found
    // (the writer still writes block 1 while block 2 is called).
    {"--no-isolate, the plug-in dup2s over every descriptor",
     R"(UDF_HARM=dup2 "$U" "$UDF_HARMS_CALLER" "$D/thirteen.csv" -q -b 2 --no-isolate --serial --format csv)", 6,
     "udf_harms_caller replaced the descriptor udfrun writes its rows to (fd 3); udfrun put it back",
     "a:int,udf_harms_caller:int\n1,2\n2,2\n"},
    // Calls at once: block 1's call, in flight, finds what block 2's did;
    // only the block that does it again when called alone is named.
    {"--no-isolate, the plug-in dup2s over every descriptor, calls at once",
     R"(UDF_HARM=dup2-meanwhile "$U" "$UDF_HARMS_CALLER" "$D/thirteen.csv" -q -b 2 --no-isolate --threads 2 --format csv)", 6,
     "udfrun: error: block 2 (lines 4-5): udf_harms_caller replaced the descriptor udfrun writes its rows to (fd 3); "
     "udfrun put it back",
     "a:int,udf_harms_caller:int\n1,2\n2,2\n"},
    // Called alone, no block does it again: the run still fails, naming none,
    // and every row is written.
    {"--no-isolate, the plug-in dup2s over every descriptor once, calls at once",
     R"(UDF_HARM=dup2-once-meanwhile "$U" "$UDF_HARMS_CALLER" "$D/thirteen.csv" -q -b 2 --no-isolate --threads 2 --format csv)", 6,
     "udfrun: error: udf_harms_caller replaced the descriptor udfrun writes its rows to (fd 3); udfrun put it back; "
     "blocks were called at once and none did it again when called alone, so no block is named",
     "a:int,udf_harms_caller:int\n1,2\n2,2\n13,2\n14,2\n"},
    {"--no-isolate, the plug-in counts the block's numOfRows down",
     R"(UDF_HARM=rows "$U" "$UDF_HARMS_CALLER" "$D/thirteen.csv" -q -b 2 --no-isolate --format csv)", 6,
     "udfrun: error: block 2 (lines 4-5): udf_harms_caller changed its argument block's numOfRows from 2 to 0",
     "a:int,udf_harms_caller:int\n1,2\n2,2\n"},
    {"--no-isolate, a C++ exception from the call",
     R"("$U" "$UDF_THROW" "$D/thirteen.csv" -q -b 2 --no-isolate --format csv)", 6,
     "udfrun: error: block 2 (lines 4-5): udf_throw threw std::runtime_error (thirteen), inside udfrun",
     "a:int,udf_throw:int\n1,2\n2,2\n"},
    {"--no-isolate, std::bad_alloc from the call",
     R"(UDF_THROW=bad_alloc "$U" "$UDF_THROW" "$D/thirteen.csv" -q -b 2 --no-isolate --format csv)", 8,
     "out of memory", "a:int,udf_throw:int\n1,2\n2,2\n"},
    {"--no-isolate, a call that hangs ends udfrun, the rows before written",
     // The hung call's thread cannot be joined as udfrun ends; a thread-sanitized build would call that a leak.
     R"(TSAN_OPTIONS="$TSAN_OPTIONS:report_thread_leaks=0" "$U" "$UDF_HANG" "$D/thirteen.csv" -q -b 2 --no-isolate --timeout "$LIMIT" --format csv)",
     6,
     "udfrun: error: block 2 (lines 4-5): udf_hang did not return within its time limit ($LIMIT_MS ms), inside udfrun "
     "(--no-isolate): udfrun ends here, the rows of the blocks before written",
     "a:int,udf_hang:int\n1,2\n2,2\n"},
    // The run ends at the first hung block in input order, once every block
    // before it is written, however long that takes.
    {"--no-isolate, a call hangs while an earlier block's failure is still narrowed",
     // Block 2's narrowing waits for block 3 to hang, then takes three
     // calls of 1 s each, each within the limit, 3 s in all.
     R"(TSAN_OPTIONS="$TSAN_OPTIONS:report_thread_leaks=0" UDF_HANG_SLOW=1000 \
          "$U" "$UDF_HANG" "$D/seven-13.csv" -q -b 4 --threads 3 --no-isolate --timeout 2 --format csv)",
     1, "udfrun: error: block 2 (lines 6-9): udf_hang returned TSDB_CODE_UDF_INVALID_VALUE",
     "a:int,udf_hang:int\n1,2\n2,2\n3,2\n4,2\n",
     [](const Outcome &o) {
       size_t narrowed = o.err.find("udfrun: narrowed: first triggered by line 9 (row 4 of the block): udf_hang(7)");
       size_t hung = o.err.find("udfrun: error: block 3 (lines 10-13): udf_hang did not return within its time limit "
                                "(2000 ms), inside udfrun (--no-isolate): udfrun ends here, its tear-down hook not run");
       EXPECT_NE(narrowed, std::string::npos) << o.err;
       EXPECT_NE(hung, std::string::npos) << o.err;
       EXPECT_LT(narrowed, hung) << o.err;
     }},
    {"--no-isolate, a call narrowing a failure hangs, bounded by --timeout",
     // The narrowing's first call waits 10 s for a hang that never comes.
     R"(TSAN_OPTIONS="$TSAN_OPTIONS:report_thread_leaks=0" UDF_HANG_SLOW=1 \
          "$U" "$UDF_HANG" "$D/seven.csv" -q -b 2 --serial --no-isolate --timeout "$LIMIT" --format csv)", 6,
     "udfrun: error: block 2 (lines 4-5): udf_hang did not return within its time limit ($LIMIT_MS ms), called again to "
     "narrow its failure, inside udfrun (--no-isolate): udfrun ends here, the rows of the blocks before written",
     "a:int,udf_hang:int\n1,2\n2,2\n"},
    {"--no-isolate, SIGTERM while a call runs: ends at once, not at the time limit",
     R"(TSAN_OPTIONS="$TSAN_OPTIONS:report_thread_leaks=0" UDF_HANG_MARK="$D/hanging" \
          "$U" "$UDF_HANG" "$D/thirteen.csv" -q -b 2 --no-isolate --timeout 120 --format csv & pid=$!
        while [ ! -e "$D/hanging" ]; do sleep 0.05; done; kill -TERM $pid; wait $pid)",
     143, "udfrun: stopped by signal 15 (Terminated); the output ends after ",
     nullptr,
     [](const Outcome &o) {
       EXPECT_NE(o.err.find("udfrun: block 2 (lines 4-5): udf_hang was still in its call, inside udfrun "
                            "(--no-isolate): udfrun ends without waiting for it, its tear-down hook not run"),
                 std::string::npos)
           << o.err;
       EXPECT_EQ(o.err.find("time limit"), std::string::npos) << o.err;
     }},
    // The reader sleeps past the limit and the call of block 1 (100000 rows,
    // well within the limit even under a sanitizer on a busy machine), so
    // the hang is seen while block 1's rows still wait.
    {"--no-isolate, a call hangs while the rows before wait on a slow reader",
     R"(TSAN_OPTIONS="$TSAN_OPTIONS:report_thread_leaks=0" "$U" "$UDF_HANG" "$D/ones.csv" -q -b 100000 --no-isolate \
          --timeout "$LIMIT" --format csv | { sleep $((LIMIT + 3)); wc -l; }; exit ${PIPESTATUS[0]})",
     6, "udfrun: error: block 2 (lines 100002-100002): udf_hang did not return within its time limit ($LIMIT_MS ms)",
     "100001\n"},
    {"udfrun test --no-isolate, a case that hangs, bounded by --timeout",
     R"(TSAN_OPTIONS="$TSAN_OPTIONS:report_thread_leaks=0" "$U" test "$UDF_HANG" "$D/hang.cases" --no-isolate --timeout "$LIMIT")",
     6, "hang.cases:5: udf_hang did not return within its time limit ($LIMIT_MS ms), on a block of 1 row, inside udfrun "
        "(udfrun test --no-isolate)",
     nullptr,
     // The failure said before it is in the report.
     [](const Outcome &o) { EXPECT_NE(o.out.find("hang.cases:2: udf_hang(1): expected 3, got 2\n"), std::string::npos); }},
    {"udfrun diff --no-isolate, a call that hangs, bounded by --timeout",
     R"(TSAN_OPTIONS="$TSAN_OPTIONS:report_thread_leaks=0" \
          "$U" diff "$UDF1_DUP" "$UDF_HANG" "$D/thirteen.csv" -b 2 --no-isolate --timeout "$LIMIT" --format csv)",
     6, "udfrun: error: block 2 (lines 4-5): udf_hang did not return within its time limit ($LIMIT_MS ms), in the new build (",
     "a:int,old:int,new:int\n"},
    {"bench in process, a call that hangs",
     R"(TSAN_OPTIONS="$TSAN_OPTIONS:report_thread_leaks=0" "$U" bench "$UDF_HANG" "$D/thirteen.csv" --timeout "$LIMIT")", 6,
     "udfrun: error: block 1 (lines 2-5): udf_hang did not return within its time limit ($LIMIT_MS ms), inside udfrun "
     "(bench calls in process"},
    // Input.
    {"the input file shrinks while it is read",
     R"(cp "$D/long.csv" "$D/shrinks.csv"
        UDF_TRUNCATE="$D/shrinks.csv" "$U" "$UDF_TRUNCATES_INPUT" "$D/shrinks.csv" -q -b 100 >/dev/null)",
     3, "shrinks.csv: the file shrank while it was read"},
    // Cut inside its last line, past what udfrun has read: the part of the
    // line left must not be read as the last row's value.
    {"the input file shrinks to inside its last line",
     R"(cp "$D/long.csv" "$D/cut-line.csv"; size=$(stat -c %s "$D/cut-line.csv")
        UDF_TRUNCATE="$D/cut-line.csv" UDF_TRUNCATE_SIZE=$((size - 3)) \
          "$U" "$UDF_TRUNCATES_INPUT" "$D/cut-line.csv" -q -b 100 --format csv)",
     3, "cut-line.csv: the file shrank while it was read",
     nullptr,
     [](const Outcome &o) {
       std::istringstream lines(o.out);
       std::string line;
       std::getline(lines, line);
       EXPECT_EQ(line, "a:int,udf_truncates_input:int");
       long expected = 1;
       while (std::getline(lines, line) && line == std::to_string(expected) + ",2") ++expected;
       EXPECT_TRUE(lines.eof()) << "row " << expected << " reads " << line;
       EXPECT_LT(expected, 2000000) << "the cut line was taken as a row";
     }},
    {"damaged gzip data", R"("$U" "$UDF1_DUP" "$D/damaged.gz" -q >/dev/null)", 3,
     "damaged.gz: corrupt gzip data"},
    {"damaged gzip data on a pipe", R"(cat "$D/damaged.gz" | "$U" "$UDF1_DUP" - -q >/dev/null)", 3,
     "udfrun: error: <stdin>: corrupt gzip data: incorrect data check"},
    {"damaged gzip data that shows first as bad CSV",
     R"("$U" "$UDF1_DUP" "$D/csvdamage.gz" -q >/dev/null)", 3,
     "/csvdamage.gz:100002:1: column 'a' (int): 'x' is not a whole number",
     nullptr,
     [](const Outcome &o) {
       EXPECT_NE(o.err.find("/csvdamage.gz: corrupt gzip data: incorrect data check; the error above comes from that "
                            "damage\n"),
                 std::string::npos)
           << o.err;
     }},
    // A pipe is not read on to its end: its writer may never finish.
    {"damaged gzip data that shows first as bad CSV, on a pipe",
     R"(cat "$D/csvdamage.gz" | "$U" "$UDF1_DUP" - -q >/dev/null)", 3,
     "udfrun: error: <stdin>:100002:1: column 'a' (int): 'x' is not a whole number",
     nullptr,
     [](const Outcome &o) { EXPECT_EQ(o.err.find("corrupt gzip data"), std::string::npos) << o.err; }},
    {"gzip data followed by zero padding", R"("$U" "$UDF1_DUP" "$D/padded.gz" -q)", 0, "",
     "a:int,udf1_dup:int\n1,2\n"},
    // --save-failing: the rows of the block the message names, in a file of
    // their own, and the command printed runs them again as printed.
    {"--save-failing with many blocks failing at once",
     R"sh(rm -f "$D"/saved*.csv
        "$U" "$UDF_CRASH" "$D/crashes.csv" -q -b 2 -j 4 --save-failing "$D/saved.csv" 2>"$D/first" >/dev/null
        status=$?; cat "$D/first" >&2; cat "$D/saved.csv"; ls -A "$D" | grep -v '^saved.csv$' | grep saved >&2 && exit 9
        again=$(sed -n 's/^udfrun: isolation: wrote .*; to run again: //p' "$D/first")
        PATH="$(dirname "$U"):$PATH" sh -c "$again" >/dev/null 2>"$D/again"; [ $? = 6 ] || exit 10
        grep -q 'first triggered by line 2 (row 1 of the block): udf_crash(13, 3)' "$D/again" || exit 11
        exit $status)sh",
     6, "udfrun: isolation: first triggered by line 3 (row 2 of the block): udf_crash(13, 3)\n"
        "udfrun: isolation: wrote 1 row to ", "a:int,b:int\n\"13\",\"3\"\n"},
    {"--save-failing naming the input, then another file that exists",
     R"sh(rm -f "$D"/in*.csv; printf 'a:int\n1\n13\n' > "$D/in.csv"; cp "$D/in.csv" "$D/in-1.csv"
        "$U" "$UDF_CRASH" "$D/in.csv" -q --save-failing "$D/in.csv" --overwrite 2>"$D/first" >/dev/null
        cmp -s "$D/in.csv" "$D/in-1.csv" || exit 9
        "$U" "$UDF_CRASH" "$D/in.csv" -q --save-failing "$D/in-1.csv" 2>"$D/second" >/dev/null; status=$?
        cmp -s "$D/in.csv" "$D/in-1.csv" || exit 10
        cat "$D/first" "$D/second" >&2; cat "$D/in-1-1.csv"
        again=$(sed -n 's/^udfrun: isolation: wrote .*; to run again: //p' "$D/second")
        PATH="$(dirname "$U"):$PATH" sh -c "$again" >/dev/null 2>"$D/again"; [ $? = 6 ] || exit 11
        exit $status)sh",
     6, "wrote 1 row to /", "a:int\n\"13\"\n",
     [](const Outcome &o) {
       for (const char *fresh : {"/in-2.csv (", "/in.csv is the input); to run again: ", "/in-1-1.csv (",
                                 "/in-1.csv exists); to run again: "}) {
         EXPECT_NE(o.err.find(fresh), std::string::npos) << o.err;
       }
     }},
    // Standard descriptors closed at start: none of udfrun's own lands there.
    {"standard input closed, input -", R"(timeout -s KILL 20 "$U" "$UDF1_DUP" - -q <&-)", 3,
     "udfrun: error: <stdin>: standard input is closed"},
    {"standard error closed while a progress line is written",
     R"({ printf 'a:int\n1\n'; sleep 1.5; printf '2\n'; } |
        "$U" "$UDF1_DUP" - --progress --timeout 1 --format csv 2>&-)",
     0, "", "a:int,udf1_dup:int\n1,2\n2,2\n"},
    // A stop signal while udfrun waits for its input: in open() for a FIFO's
    // writer, or in read() for its first line.
    {"a FIFO with no writer, then SIGTERM",
     R"sh(rm -f "$D/fifo1"; mkfifo "$D/fifo1"
        "$U" "$UDF1_DUP" "$D/fifo1" -q & pid=$!
        for i in $(seq 200); do ls -l /proc/$pid/fd 2>/dev/null | grep -q fifo1 && break; sleep 0.05; done
        kill -TERM $pid
        { sleep 20; kill -KILL $pid; } 2>/dev/null & watchdog=$!
        wait $pid; status=$?; kill $watchdog; exit $status)sh",
     143, "fifo1: stopped by signal 15 (Terminated) while waiting for the input"},
    {"a FIFO whose writer sends nothing, then SIGTERM",
     R"sh(rm -f "$D/fifo2"; mkfifo "$D/fifo2"; exec 3<>"$D/fifo2"
        "$U" "$UDF1_DUP" "$D/fifo2" -q 3>&- & pid=$!
        for i in $(seq 200); do ls -l /proc/$pid/fd 2>/dev/null | grep -q fifo2 && break; sleep 0.05; done
        sleep 0.2
        kill -TERM $pid
        { sleep 20; kill -KILL $pid; } 2>/dev/null & watchdog=$!
        wait $pid; status=$?; kill $watchdog; exit $status)sh",
     143, "fifo2: stopped by signal 15 (Terminated) while waiting for the input"},
    // Workers and what a plug-in does to them.
    {"the plug-in calls kill(0, SIGTERM)", R"("$U" "$UDF_KILLS_GROUP" "$D/thirteen.csv" -q -b 2 --format csv)", 6,
     "died of signal 15", "a:int,udf_kills_group:int\n1,2\n2,2\n"},
    {"the plug-in forges its reply's text", R"("$U" "$UDF_FORGES_REPLY" "$D/thirteen.csv" -q -b 2 --format csv)",
     6, "the worker's reply is malformed: its text lies outside the shared area",
     "a:int,udf_forges_reply:int\n1,2\n2,2\n"},
    {"the plug-in forges its result column",
     R"(UDF_FORGE=result "$U" "$UDF_FORGES_REPLY" "$D/thirteen.csv" -q -b 2 --format csv)", 6,
     "the worker's reply is malformed: the result's buffers lie outside the shared area",
     "a:int,udf_forges_reply:int\n1,2\n2,2\n"},
    // Its pages cut off under udfrun would end udfrun with SIGBUS.
    {"the plug-in shrinks its shared area",
     R"(UDF_FORGE=shrink "$U" "$UDF_FORGES_REPLY" "$D/thirteen.csv" -q -b 2 --format csv)", 0, "",
     "a:int,udf_forges_reply:int\n1,2\n2,2\n13,2\n14,2\n"},
    {"a worker reaches no other worker's shared area",
     R"(UDF_FORGE=count "$U" "$UDF_FORGES_REPLY" "$D/thirteen.csv" -q -b 1 -j 4 --format csv)", 0, "",
     "a:int,udf_forges_reply:int\n1,2\n2,2\n13,2\n14,2\n"},
    {"the plug-in forks: nothing it started outlives the run",
     R"(UDF_PID_FILE="$D/forked" "$U" "$UDF_FORKS" "$D/small.csv" -q 2>&1 | cat >/dev/null
        for pid in $(cat "$D/forked"); do
          state=$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)  # a zombie has ended
          if [ -n "$state" ] && [ "$state" != Z ]; then echo "process $pid outlived the run" >&2; exit 9; fi
        done
        rm -f "$D/forked")",
     0, ""},
    {"the plug-in forks, then crashes",
     R"(UDF_PID_FILE="$D/forked2" "$U" "$UDF_FORKS" "$D/thirteen.csv" -q -b 2 --timeout 20 >/dev/null)", 6,
     "died of signal 11 (Segmentation fault)",
     nullptr,
     [](const Outcome &o) { EXPECT_EQ(o.err.find("time limit"), std::string::npos) << o.err; }},
    // A stop signal udfrun handles ends the run at a block boundary and the
    // workers' process groups with it; one it cannot handle leaves what the
    // plug-in forked to die with its worker.
    {"SIGHUP while a plug-in's forked child runs",
     R"sh(rm -f "$D/hup"
        UDF_PID_FILE="$D/hup" UDF_FORKS_SLEEP=1 "$U" "$UDF_FORKS" "$D/small.csv" -q >/dev/null &
        for i in $(seq 200); do [ -s "$D/hup" ] && break; sleep 0.05; done
        kill -HUP $!; wait $!; status=$?
        for pid in $(cat "$D/hup"); do
          for i in $(seq 100); do kill -0 "$pid" 2>/dev/null && [ "$(cut -d' ' -f3 "/proc/$pid/stat")" != Z ] || break
            sleep 0.02; done
          kill -0 "$pid" 2>/dev/null && [ "$(cut -d' ' -f3 "/proc/$pid/stat")" != Z ] && exit 9
        done
        exit $status)sh",
     129, "udfrun: stopped by signal"},
    {"SIGKILL while a plug-in's forked child runs",
     R"sh(rm -f "$D/killed"
        UDF_PID_FILE="$D/killed" UDF_FORKS_SLEEP=1 "$U" "$UDF_FORKS" "$D/small.csv" -q >/dev/null &
        for i in $(seq 200); do [ -s "$D/killed" ] && break; sleep 0.05; done
        kill -KILL $!; wait $!; status=$?
        for pid in $(cat "$D/killed"); do
          for i in $(seq 100); do kill -0 "$pid" 2>/dev/null && [ "$(cut -d' ' -f3 "/proc/$pid/stat")" != Z ] || break
            sleep 0.02; done
          kill -0 "$pid" 2>/dev/null && [ "$(cut -d' ' -f3 "/proc/$pid/stat")" != Z ] && exit 9
        done
        exit $status)sh",
     137, ""},
    {"a worker killed from outside",
     R"sh(rm -f "$D/waiting"
        UDF_PID_FILE="$D/waiting" "$U" "$UDF_WAITS_ONCE" "$D/thirteen.csv" -q -b 2 >/dev/null &
        for i in $(seq 200); do [ -s "$D/waiting" ] && break; sleep 0.05; done
        kill -KILL "$(cat "$D/waiting")"
        wait $!)sh",
     6, "the SIGKILL came from outside the function",
     nullptr,
     [](const Outcome &o) { EXPECT_EQ(o.err.find("keep state"), std::string::npos) << o.err; }},
    // Loading: nothing of the plug-in is mapped or run in udfrun itself
    // (unless --no-isolate), so whatever its load does is reported.
    {"a load-time constructor crashes", R"(UDF_LOAD=crash "$U" "$UDF_BAD_LOAD" "$D/small.csv" -q)", 4,
     "libudf_bad_load.so: cannot load plug-in: its load died of signal 11 (Segmentation fault), in the library's "
     "load-time code"},
    {"a load-time constructor calls exit(0)", R"(UDF_LOAD=exit "$U" "$UDF_BAD_LOAD" "$D/small.csv" -q)", 4,
     "libudf_bad_load.so: cannot load plug-in: the library called exit(0) as it loaded", ""},
    {"a load-time constructor hangs, bounded by --timeout",
     R"(UDF_LOAD=hang "$U" "$UDF_BAD_LOAD" "$D/small.csv" -q --timeout "$LIMIT")", 4,
     "libudf_bad_load.so: cannot load plug-in: its load did not finish within its time limit ($LIMIT_MS ms)"},
    {"udfrun diff and bench --isolate: a load-time constructor crashes",
     R"(UDF_LOAD=crash "$U" diff "$UDF_BAD_LOAD" "$UDF1_DUP" "$D/small.csv"; diff=$?
        UDF_LOAD=crash "$U" bench "$UDF_BAD_LOAD" --args int --isolate; bench=$?
        [ $diff = 4 ] && exit $bench; exit $diff)",
     4, "libudf_bad_load.so: cannot load plug-in: its load died of signal 11"},
    {"a .so cut short, its ELF header intact",
     R"(head -c 3000 "$UDF1_DUP" > "$D/cut.so"; "$U" "$D/cut.so" "$D/small.csv" -q)", 4,
     "cut.so: cannot load plug-in: is cut short: its headers describe"},
    {"--no-isolate, a .so cut short, its ELF header intact",
     R"(head -c 3000 "$UDF1_DUP" > "$D/cut.so"; "$U" "$D/cut.so" "$D/small.csv" -q --no-isolate)", 4,
     "cut.so: cannot load plug-in: is cut short: its headers describe"},
    {"a .so truncated while it runs",
     R"sh(mkdir -p "$D/self" && cp "$UDF_TRUNCATES_INPUT" "$D/self/"
        so="$D/self/$(basename "$UDF_TRUNCATES_INPUT")"; UDF_TRUNCATE="$so" "$U" "$so" "$D/small.csv" -q)sh",
     6, "udf_truncates_input died of signal 7 (Bus error)"},
    // Argument columns are read-only to the plug-in.
    notUnderThreadSanitizer(
        "its runtime cannot start the plug-in's thread in a worker forked from a threaded udfrun",
        {"a thread the plug-in left running writes into an argument column",
         R"({ echo a:int; seq 1 200; } | "$U" "$UDF_LATE_WRITER" - -q -b 1 --format csv)", 6,
         "a write to argument 1's data", nullptr,
         [](const Outcome &o) {
           EXPECT_NE(o.err.find("arguments are read-only to the function"), std::string::npos) << o.err;
           EXPECT_EQ(o.out.find("127,"), std::string::npos) << "a later block was read changed";
         }}),
    {"the call writes into its arguments, without --check",
     R"(printf 'a:int\n1\nNULL\n' | "$U" "$UDF_TAMPERS" - -q)", 5,
     "udfrun: check: block 1 (lines 2-3): the call wrote to argument 1's null bitmap, which is read-only to it"},
    // What the host reads a result by is checked in every run, --check or
    // not: the block is refused, the blocks before it written.
    {"without --check, the result's type changed",
     R"(UDF_RESULT=type "$U" "$UDF_BREAKS_RESULT" "$D/thirteen.csv" -q -b 2 --format csv)", 5,
     "udfrun: check: block 2 (lines 4-5): the call changed the result's colMeta from type 4, bytes 4, precision 0, "
     "scale 0 to type 6, bytes 4",
     "a:int,udf_breaks_result:int\n1,2\n2,2\n"},
    {"without --check, the result's colMeta.bytes changed to 0",
     R"(UDF_RESULT=bytes0 "$U" "$UDF_BREAKS_RESULT" "$D/thirteen.csv" -q -b 2 --format csv)", 5,
     "the call changed the result's colMeta from type 4, bytes 4, precision 0, scale 0 to type 4, bytes 0",
     "a:int,udf_breaks_result:int\n1,2\n2,2\n"},
    {"without --check, the result's numOfRows left 0",
     R"(UDF_RESULT=rows0 "$U" "$UDF_BREAKS_RESULT" "$D/thirteen.csv" -q -b 2 --format csv)", 5,
     "udfrun: check: block 2 (lines 4-5): numOfRows is 0, the block has 2 rows",
     "a:int,udf_breaks_result:int\n1,2\n2,2\n",
     [](const Outcome &o) {
       EXPECT_NE(o.err.find("udfrun: error: block 2 (lines 4-5): the result column no longer reads as the one udfrun "
                            "passed; its results are not shown"),
                 std::string::npos)
           << o.err;
     }},
    {"without --check, the result's capacity below its rows",
     R"(UDF_RESULT=capacity "$U" "$UDF_BREAKS_RESULT" "$D/thirteen.csv" -q -b 2 --format csv)", 1,
     "udfrun: check: block 2 (lines 4-5): numOfRows 2 is outside 0..rowsAlloc (0)",
     "a:int,udf_breaks_result:int\n1,2\n2,2\n"},
    {"--no-isolate, the result's numOfRows left 0",
     R"(UDF_RESULT=rows0 "$U" "$UDF_BREAKS_RESULT" "$D/thirteen.csv" -q -b 2 --format csv --no-isolate)", 5,
     "numOfRows is 0, the block has 2 rows", "a:int,udf_breaks_result:int\n1,2\n2,2\n"},
    {"a crash in the set-up hook", R"(UDF_INIT=crash "$U" "$UDF_BAD_HOOKS" "$D/small.csv" -q)", 6,
     "the worker running udf_bad_hooks_init died of signal 11 (Segmentation fault), in the set-up hook",
     nullptr,
     [](const Outcome &o) { EXPECT_EQ(o.err.find("triggered by"), std::string::npos) << o.err; }},
    // Not a fault, so the worker's handler for writes to arguments must send it again.
    {"a SIGSEGV the set-up hook sends itself", R"(UDF_INIT=raise "$U" "$UDF_BAD_HOOKS" "$D/small.csv" -q)", 6,
     "the worker running udf_bad_hooks_init died of signal 11 (Segmentation fault), in the set-up hook"},
    {"a hang in the set-up hook, bounded by --timeout",
     R"(UDF_INIT=hang "$U" "$UDF_BAD_HOOKS" "$D/small.csv" -q --timeout "$LIMIT")", 6,
     "udf_bad_hooks_init did not return within its time limit ($LIMIT_MS ms), in the set-up hook"},
    {"the tear-down hook returns an error", R"(UDF_DESTROY=error "$U" "$UDF_BAD_HOOKS" "$D/small.csv" -q)", 1,
     "udfrun: error: udf_bad_hooks_destroy returned TSDB_CODE_UDF_INVALID_VALUE"},
    {"the tear-down hook calls exit()", R"(UDF_DESTROY=exit "$U" "$UDF_BAD_HOOKS" "$D/small.csv" -q)", 6,
     "udfrun: error: udf_bad_hooks_destroy called exit(3)"},
    {"the tear-down hook crashes", R"(UDF_DESTROY=crash "$U" "$UDF_BAD_HOOKS" "$D/small.csv" -q)", 6,
     "udfrun: error: the worker running udf_bad_hooks_destroy died of signal 11"},
    {"the tear-down hook hangs, bounded by --timeout",
     R"(UDF_DESTROY=hang "$U" "$UDF_BAD_HOOKS" "$D/small.csv" -q --timeout "$LIMIT")", 6,
     "udfrun: error: udf_bad_hooks_destroy did not return within its time limit ($LIMIT_MS ms)"},
    {"the tear-down hooks of all workers run at once",
     R"(UDF_DESTROY=barrier UDF_BARRIER=4 UDF_BARRIER_FILE="$D/barrier" "$U" "$UDF_BAD_HOOKS" "$D/small.csv" -q \
          --threads 4 --timeout 5; status=$?; rm -f "$D/barrier"; exit $status)",
     0, ""},
    {"the set-up hook hangs in every worker: one error, naming it",
     R"(UDF_INIT=hang "$U" "$UDF_BAD_HOOKS" "$D/small.csv" -q --threads 4 --timeout "$LIMIT")", 6,
     "udfrun: error: block 1 (lines 2-4): udf_bad_hooks_init did not return within its time limit ($LIMIT_MS ms)",
     nullptr,
     [](const Outcome &o) {
       EXPECT_EQ(o.err.find("_destroy"), std::string::npos) << o.err;
       EXPECT_EQ(o.err.find("udfrun: error:"), o.err.rfind("udfrun: error:")) << o.err;
     }},
    {"the set-up hook returns an error: named with its status",
     R"(UDF_INIT=error "$U" "$UDF_BAD_HOOKS" "$D/small.csv" -q)", 1,
     "udfrun: error: block 1 (lines 2-4): udf_bad_hooks_init returned TSDB_CODE_UDF_INVALID_VALUE (0x80002902), "
     "in the set-up hook",
     nullptr,
     [](const Outcome &o) { EXPECT_EQ(o.err.find("udf_bad_hooks returned"), std::string::npos) << o.err; }},
    {"the plug-in calls exit() with a status the worker uses for itself",
     R"(UDF_EXIT_STATUS=90 "$U" "$UDF_EXIT" "$D/thirteen.csv" -q >/dev/null)", 6,
     "the worker running udf_exit exited with status 90",
     nullptr,
     [](const Outcome &o) { EXPECT_EQ(o.err.find("out of memory"), std::string::npos) << o.err; }},
    {"--no-isolate, the tear-down hook returns an error",
     R"(UDF_DESTROY=error "$U" "$UDF_BAD_HOOKS" "$D/small.csv" -q --no-isolate)", 1,
     "udfrun: error: udf_bad_hooks_destroy returned TSDB_CODE_UDF_INVALID_VALUE"},
    {"--no-isolate, the tear-down hook calls exit()",
     R"(UDF_DESTROY=exit "$U" "$UDF_BAD_HOOKS" "$D/small.csv" -q --no-isolate)", 6,
     "udfrun: error: udf_bad_hooks_destroy called exit()", "a:int,udf_bad_hooks:int\n1,2\n2,2\n3,2\n"},
    {"--no-isolate, the tear-down hook hangs, bounded by --timeout",
     R"(UDF_DESTROY=hang "$U" "$UDF_BAD_HOOKS" "$D/small.csv" -q --no-isolate --timeout "$LIMIT")", 6,
     "udfrun: error: udf_bad_hooks_destroy did not return within its time limit ($LIMIT_MS ms)",
     "a:int,udf_bad_hooks:int\n1,2\n2,2\n3,2\n"},
    {"--no-isolate, the set-up hook hangs, bounded by --timeout",
     R"(UDF_INIT=hang "$U" "$UDF_BAD_HOOKS" "$D/small.csv" -q --no-isolate --timeout "$LIMIT")", 6,
     "udfrun: error: udf_bad_hooks_init did not return within its time limit ($LIMIT_MS ms)"},
    // Limits (the memory ones are skipped under the sanitizers, whose
    // runtimes reserve terabytes of address space; a limit on processes
    // binds no one running as root, as CI does, so the memory limit
    // stands in for it: both refuse threads).
    notUnderSanitizers(kReservesAddressSpace,
                       {"ulimit -v 256M", R"(ulimit -v 262144; "$U" "$UDF1_DUP" "$D/big.csv" -q >/dev/null)", 0, ""}),
    notUnderSanitizers(kReservesAddressSpace,
                       {"ulimit -v 96M: fewer threads",
                        R"(ulimit -v 98304; "$U" "$UDF1_DUP" "$D/big.csv" -q >/dev/null)", 0, ""}),
    notUnderSanitizers(kReservesAddressSpace,
                       {"ulimit -v 32M", R"(ulimit -v 32768; "$U" "$UDF1_DUP" "$D/big.csv" -q >/dev/null)", 8,
                        "udfrun: error:", nullptr,
                        [](const Outcome &o) { EXPECT_NE(o.err.find("ulimit -v"), std::string::npos) << o.err; }}),
    {"ulimit -n 16", R"(ulimit -n 16; "$U" "$UDF1_DUP" "$D/big.csv" -q | tail -1)", 0, "", "300000,2\n"},
    notUnderSanitizers("the sanitizers' runtimes need descriptors of their own",
                       {"ulimit -n 6", R"(ulimit -n 6; "$U" "$UDF1_DUP" "$D/small.csv" -q)", 6,
                        "udfrun: error: cannot start a worker process: socketpair (the limit on open files, "
                        "ulimit -n, is 6)"}),
    // Options.
    {"--timeout nan", R"("$U" "$UDF1_DUP" "$D/small.csv" --timeout nan)", 2, "udfrun: error: --timeout"},
    {"--timeout inf", R"("$U" "$UDF1_DUP" "$D/small.csv" --timeout inf)", 2, "udfrun: error: --timeout"},
    {"--timeout past the maximum", R"("$U" "$UDF1_DUP" "$D/small.csv" --timeout 1e300)", 2,
     "udfrun: error: --timeout"},
    {"udfrun diff --timeout nan", R"("$U" diff "$UDF1_DUP" "$UDF1_DUP" "$D/small.csv" --timeout nan)", 2,
     "udfrun: error: --timeout"},
    {"udfrun bench --timeout nan", R"("$U" bench "$UDF1_DUP" --args int --isolate --timeout nan)", 2,
     "udfrun: error: --timeout"},
    // The options that shape a call are every calling command's.
    {"udfrun diff --serial", R"("$U" diff "$UDF1_DUP" "$UDF1_DUP" "$D/small.csv" --serial)", 0, ""},
    {"udfrun diff --result-type too wide for a block",
     R"("$U" diff "$UDF1_DUP" "$UDF1_DUP" "$D/small.csv" -r 'blob(65535)' -b 100000)", 2,
     "udfrun: error: --result-type:"},
};

class EachFault : public Faults, public ::testing::WithParamInterface<Case> {};

TEST_P(EachFault, EndsWithItsStatusAndAMessageNamingTheCause) {
  const Case &c = GetParam();
  if (c.skipped) GTEST_SKIP() << "not under the sanitizers: " << c.skipped;
  Outcome o = run(c.script);
  EXPECT_EQ(o.status, c.status) << o.err;
  if (*c.errHas) {
    std::string has = c.errHas;
    if (size_t at = has.find("$LIMIT_MS"); at != std::string::npos) {
      has.replace(at, 9, std::to_string(kHangLimitSeconds * 1000));
    }
    EXPECT_NE(o.err.find(has), std::string::npos) << o.err;
  }
  if (c.out) {
    EXPECT_EQ(o.out, c.out);
  }
  EXPECT_EQ(o.err.find("terminate called"), std::string::npos) << o.err;
  if (c.more) c.more(o);
}

// A case's name as a test name: its words joined by '_'.
std::string testName(const ::testing::TestParamInfo<Case> &info) {
  std::string name;
  bool gap = false;
  for (const char *p = info.param.name; *p; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p))) {
      if (gap && !name.empty()) name += '_';
      name += *p;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Faults, EachFault, ::testing::ValuesIn(kCases), testName);

TEST_F(Faults, BlankLinesAreSkippedWithoutBeingHeld) {
  // Blank lines between a row and a bad one: memory stays that of any
  // input, and the bad row is named by its own line.
  Outcome o = run(R"("$U" "$UDF1_DUP" "$D/blank.gz" -q)");
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_NE(o.err.find("blank.gz:" + std::to_string(kBlankBytes + 3) + ":1:"), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "a:int,udf1_dup:int\n1,2\n");  // the block ends before the blank lines
  // A sanitizer's runtime holds tens of megabytes of its own, and scans
  // slowly: there, a smaller input shows the lines counted, not the memory.
  if (!kSanitized) {
    EXPECT_LT(o.maxRssKb, 40 * 1024) << "blank lines were held";
  }
}

// SIGTERM and SIGINT while udfrun writes into a slow pipe: the output ends
// after a whole record, and udfrun exits 128 + the signal.
TEST_F(Faults, StopSignalsEndTheOutputAtARecordBoundary) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string errPath = dir_ + "/stderr";
    std::string input = fixture("big.csv");
    pid_t pid = fork();
    if (pid == 0) {
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fds[1], 1);
      dup2(err, 2);
      close(fds[0]);
      execl(UDFRUN_PATH, UDFRUN_PATH, UDF1_DUP_PATH, input.c_str(), "-q", "-b", "64", "--format", "csv",
            static_cast<char *>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string out;
    char chunk[4096];
    auto readSome = [&](size_t bytes) {
      for (size_t got = 0; got < bytes;) {
        ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n <= 0) return false;
        out.append(chunk, static_cast<size_t>(n));
        got += static_cast<size_t>(n);
      }
      return true;
    };
    ASSERT_TRUE(readSome(100000));
    usleep(50000);  // the pipe fills; udfrun waits in write()
    kill(pid, sig);
    while (readSome(4096)) usleep(1000);  // slowly, to the end
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_NE(slurp(errPath).find("udfrun: stopped by signal"), std::string::npos) << slurp(errPath);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_LT(out.size(), slurp(input).size() * 2) << "the run was not stopped";
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "a:int,udf1_dup:int");
    int64_t expected = 1;
    while (std::getline(lines, line)) {
      ASSERT_EQ(line, std::to_string(expected) + ",2");
      ++expected;
    }
    EXPECT_EQ((expected - 1) % 64, 0) << "the output ends inside a block";
  }
}

// The first stop signal lets udfrun finish writing its block; with no one
// reading the output that never comes, and a second signal ends it at once.
TEST_F(Faults, ASecondStopSignalEndsUdfrunAtOnce) {
#if defined(__SANITIZE_THREAD__)
  // Seen: a udfrun built with it stays in its blocked write() after both.
  GTEST_SKIP() << "not under ThreadSanitizer, whose runtime holds back signals for handlers of its own";
#endif
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string input = fixture("big.csv");
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(fds[1], 1);
    dup2(null, 2);
    close(fds[0]);
    execl(UDFRUN_PATH, UDFRUN_PATH, UDF1_DUP_PATH, input.c_str(), "-q", "-b", "300000", "--format", "csv",
          static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char first[4096];
  ASSERT_GT(read(fds[0], first, sizeof first), 0);  // the block is being written
  // Ended within `seconds`, or -1.
  auto endsWithin = [&](double seconds) {
    int status = 0;
    for (double waited = 0; waited < seconds; waited += 0.01) {
      if (waitpid(pid, &status, WNOHANG) == pid) return status;
      usleep(10000);
    }
    return -1;
  };
  kill(pid, SIGTERM);
  EXPECT_EQ(endsWithin(0.5), -1) << "the first signal did not wait for the block";
  kill(pid, SIGTERM);
  int status = endsWithin(10);
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the second signal did not end udfrun";
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  }
  close(fds[0]);
}

}  // namespace
