#include "supervisor.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>

#include "block_bytes.h"
#include "call_history.h"
#include "commands/fuzz_constants.h"
#include "dictionary.h"
#include "explain.h"
#include "seeds.h"

namespace udffuzz {

namespace {

constexpr const char *kChildVariable = "VESK_FUZZ_ENGINE_CHILD";

bool given(const std::vector<std::string> &args, std::string_view flag) {
  for (const std::string &a : args) {
    if (a.starts_with(flag)) return true;
  }
  return false;
}

bool isFile(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The engine's arguments: the ones given, then the driver's defaults for
// those not given, the dictionary, then the seed folder (unless the engine
// is to run the given files once each).
std::vector<std::string> engineArguments(const Setup &setup, const std::string &artifact, bool withSeeds,
                                         const std::string &dictionary) {
  std::vector<std::string> args = setup.engineArguments;
  if (!dictionary.empty()) args.push_back("-dict=" + dictionary);
  if (!given(args, "-timeout=")) args.push_back(fmt::format("-timeout={}", setup.timeout.count() / 1000));
  // Feedback from how near a comparison came to equal: far fewer inputs to
  // an exact 32- or 64-bit value, for half the speed.
  if (!given(args, "-use_value_profile=")) args.push_back("-use_value_profile=1");
  // The plain schedule, which favours the newest inputs: those are the ones
  // that came nearer. The entropic one spread the runs over the many rare
  // nearness features and took about twice the inputs to a value that
  // depends on another.
  if (!given(args, "-entropic=")) args.push_back("-entropic=0");
  if (!given(args, "-max_len=")) args.push_back(fmt::format("-max_len={}", longestInput(setup.arguments, setup.maxRows)));
  if (!given(args, "-exact_artifact_path=") && !artifact.empty()) args.push_back("-exact_artifact_path=" + artifact);
  if (withSeeds) args.push_back(setup.seedsDir);
  return args;
}

void replaceArguments(const std::vector<std::string> &args, int *argc, char ***argv) {
  // Kept for the whole run: the engine holds on to them.
  char **out = new char *[args.size() + 1];
  for (size_t i = 0; i < args.size(); ++i) out[i] = strdup(args[i].c_str());
  out[args.size()] = nullptr;
  *argc = static_cast<int>(args.size());
  *argv = out;
}

std::string readFile(const std::string &path, bool &ok) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ok = static_cast<bool>(file) || file.eof();
  return bytes;
}

// The plug-in's own values (its read-only data's constants unless
// --no-constants, its case files', the author's dictionaries') as seeds and
// as the engine's dictionary, merged with the author's entries as they
// stand. Returns the dictionary's path, or "" when it has no entries.
std::string ownValues(const Setup &setup, bool withSeeds) {
  udfrun::FuzzConstants constants;
  if (!setup.noConstants && !setup.pluginPath.empty()) udfrun::addPluginConstants(constants, setup.pluginPath);
  for (const std::string &path : setup.caseFiles) {
    try {
      udfrun::addCaseFileConstants(constants, path);
    } catch (const std::exception &) {
      // Reported with the seeds.
    }
  }
  std::vector<std::string> own;
  for (const std::string &path : setup.dictionaries) {
    try {
      std::vector<std::string> entries = udfrun::readDictionary(path);
      for (const std::string &entry : entries) constants.addText(entry);
      own.insert(own.end(), entries.begin(), entries.end());
    } catch (const std::invalid_argument &e) {
      std::cerr << "udfrun: coverage: error: " << e.what() << '\n';
      std::_Exit(2);
    }
  }
  std::vector<std::string> entries = dictionaryEntries(constants, setup.arguments);
  entries.insert(entries.end(), own.begin(), own.end());
  int seeds = withSeeds ? writeConstantSeeds(constants, setup.arguments, setup.maxRows, setup.seedsDir) : 0;
  if (entries.empty()) return {};
  std::string path = (setup.seedsDir.empty() ? setup.findingPath : setup.seedsDir) + ".dict";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << dictionaryText(entries);
  if (!out.flush()) {
    std::cerr << fmt::format("udfrun: coverage: {}: cannot write the dictionary; the run goes on without it\n", path);
    return {};
  }
  std::cerr << fmt::format("udfrun: coverage: {} dictionary entries and {} seeds of the plug-in's own values{}\n",
                           entries.size(), seeds, setup.noConstants ? " (none of its read-only data)" : "");
  return path;
}

pid_t child = -1;
void forwardSignal(int signal) {
  if (child > 0) ::kill(child, signal);
}

}  // namespace

std::atomic<int64_t> &callCounter() {
  // Shared with the engine's child, which the supervisor forks after this
  // is first reached.
  static std::atomic<int64_t> *counter = [] {
    void *area = ::mmap(nullptr, sizeof(std::atomic<int64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
    if (area == MAP_FAILED) return new std::atomic<int64_t>(0);
    return new (area) std::atomic<int64_t>(0);
  }();
  return *counter;
}

udfhost::Refusals &refusalTally() {
  static udfhost::Refusals *tally = [] {
    void *area = ::mmap(nullptr, sizeof(udfhost::Refusals), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return new udfhost::Refusals;
    return new (area) udfhost::Refusals;
  }();
  return *tally;
}

// The engine ended without a finding after `calls` inputs: said, and the
// driver exits 0, or 9 when the function refused every call.
[[noreturn]] static void endWithoutFinding(int64_t calls, double seconds) {
  std::cerr << fmt::format("udfrun: coverage: {} inputs in {:.1f} s ({:.0f}/s), no finding\n", calls, seconds,
                           seconds > 0 ? calls / seconds : 0.0);
  const udfhost::Refusals &refusals = refusalTally();
  if (refusals.mostlyRefused()) {
    static const udfhost::TypeOptions kTypeOptions{"vesk_add_udf_fuzz ARGS", "vesk_add_udf_fuzz RESULT_TYPE"};
    std::cerr << fmt::format(
        "udfrun: coverage: the function refused {} calls without an injected failure, {}\n",
        refusals.allRefused() ? fmt::format("every one of the {}", refusals.calls)
                              : fmt::format("{} of the {}", refusals.refused, refusals.calls),
        udfhost::describeRefusals(refusals, kTypeOptions));
  }
  if (refusals.allRefused()) {
    std::cerr << "udfrun: coverage: error: every call was refused, so nothing was tested\n";
    std::_Exit(9);
  }
  std::_Exit(0);
}

void superviseEngine(const Setup &setup, int *argc, char ***argv) {
  std::vector<std::string> inputs;
  for (size_t i = 1; i < setup.engineArguments.size(); ++i) {
    if (!setup.engineArguments[i].starts_with("-")) inputs.push_back(setup.engineArguments[i]);
  }
  bool runsFiles = !inputs.empty();
  for (const std::string &i : inputs) runsFiles &= isFile(i);
  if (std::getenv(kChildVariable) != nullptr) {
    // The engine's own processes were given the driver's dictionary.
    replaceArguments(engineArguments(setup, "", false, setup.dictionaries.empty() ? "" : setup.dictionaries.back()),
                     argc, argv);
    return;
  }

  std::string artifact = setup.findingPath + ".input";
  bool withSeeds = !runsFiles && !setup.seedsDir.empty();
  if (withSeeds) {
    int seeds = writeCaseSeeds(setup.caseFiles, setup.arguments, setup.functionName, setup.seedsDir, std::cerr);
    if (!setup.caseFiles.empty()) {
      std::cerr << fmt::format("udfrun: coverage: {} seed{} from {} case file{}\n", seeds, seeds == 1 ? "" : "s",
                               setup.caseFiles.size(), setup.caseFiles.size() == 1 ? "" : "s");
    }
  }
  std::string dictionary = runsFiles ? std::string() : ownValues(setup, withSeeds);
  std::vector<std::string> args = engineArguments(setup, artifact, withSeeds, dictionary);
  ::unlink(artifact.c_str());
  callCounter().store(0);
  refusalTally() = udfhost::Refusals{};
  callHistory().clear();
  std::cout.flush();
  std::cerr.flush();
  auto start = std::chrono::steady_clock::now();
  child = ::fork();
  if (child < 0) {
    std::cerr << "udfrun: coverage: error: cannot start the engine's process\n";
    std::_Exit(1);
  }
  if (child == 0) {
    // Ends with the supervisor, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setenv(kChildVariable, "1", 1);
    replaceArguments(args, argc, argv);
    return;
  }
  ::signal(SIGINT, forwardSignal);
  ::signal(SIGTERM, forwardSignal);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int64_t calls = callCounter().load();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) endWithoutFinding(calls, seconds);
  std::string ending = WIFEXITED(status) ? fmt::format("exit status {}", WEXITSTATUS(status))
                                         : fmt::format("signal {}", WTERMSIG(status));
  bool ok = false;
  std::string input = readFile(runsFiles && inputs.size() == 1 && !isFile(artifact) ? inputs[0] : artifact, ok);
  if (!ok || (!isFile(artifact) && !(runsFiles && inputs.size() == 1))) {
    std::cerr << fmt::format("udfrun: coverage: the engine ended ({}) after {} inputs in {:.1f} s and kept no "
                             "input\n", ending, calls, seconds);
    std::_Exit(1);
  }
  std::cerr << fmt::format("udfrun: coverage: finding after {} inputs in {:.1f} s; the input is {}\n", calls,
                           seconds, isFile(artifact) ? artifact : inputs[0]);
  // The calls since the set-up hook, when the last is the one kept (not so
  // when the engine ran in processes of its own, -fork= or -jobs=).
  History history{callHistory().inputs(), callHistory().dropped()};
  if (history.inputs.empty() || history.inputs.back() != input) history = History{};
  explainFinding(setup, std::span(reinterpret_cast<const uint8_t *>(input.data()), input.size()),
                 isFile(artifact) ? artifact : inputs[0], history, std::cerr);
  std::cerr.flush();
  std::_Exit(1);
}

}  // namespace udffuzz
