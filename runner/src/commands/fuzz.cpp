#include "commands/fuzz.h"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>

#include "call/call.h"
#include "input/input_error.h"
#include "call/reproducer.h"
#include "call/rerun.h"
#include "commands/setup.h"
#include "output/whole_file.h"
#include "udfhost/alloc_fault.h"
#include "udfhost/judged_call.h"
#include "udfhost/narrow.h"
#include "udfhost/presized.h"
#include "udfhost/refusals.h"
#include "udfhost/session.h"
#include "values/calendar.h"
#include "values/values.h"

namespace udfrun {

namespace {

using Clock = std::chrono::steady_clock;

const udfhost::TypeOptions kFuzzTypeOptions{"--args", "--result-type (-r)"};

// Past this many payload bytes a block gets only short values, so that a
// 64K-row block of the longest strings stays within memory.
constexpr size_t kBlockPayloadBudget = size_t{4} << 20;

struct Generated {
  std::vector<std::vector<Cell>> rows;
  udfhost::Block block{0, {}};
};

class Generator {
 public:
  // `constants`, when not null, are drawn for one value in four.
  Generator(uint64_t seed, int32_t maxRows, const FuzzConstants *constants = nullptr)
      : rng_(seed), maxRows_(maxRows < 1 ? 1 : maxRows), constants_(constants) {}

  // The block of call number `index`: its size and null pattern cycle
  // through the fixed choices, its values are drawn.
  // With `fixedRows` of 0 or more, the block has that many rows instead.
  Generated block(int64_t index, const std::vector<ArgumentColumn> &columns, int32_t fixedRows = -1) {
    static const int32_t kSizes[] = {0, 1, 7, 8, 9, 4096};
    int64_t sizeChoice = index % 8;
    int32_t rows;
    if (fixedRows >= 0) {
      rows = fixedRows;
    } else if (sizeChoice < 6) {
      rows = kSizes[sizeChoice];
    } else if (sizeChoice == 6) {
      rows = static_cast<int32_t>(1 + below(64));
    } else {
      rows = static_cast<int32_t>(1 + below(static_cast<uint64_t>(maxRows_)));
    }
    if (rows > maxRows_ && fixedRows < 0) rows = maxRows_;
    int nullMode = static_cast<int>((index / 8) % 3);  // none, all, random
    uint64_t nullEvery = 2 + below(8);

    Generated out;
    out.rows.assign(static_cast<size_t>(rows), std::vector<Cell>(columns.size()));
    std::vector<udfhost::Column> built;
    size_t budget = kBlockPayloadBudget;
    for (size_t j = 0; j < columns.size(); ++j) {
      const TypeSpec &type = columns[j].type;
      udfhost::Column column(type.code, type.bytes);
      for (int32_t r = 0; r < rows; ++r) {
        Cell &cell = out.rows[static_cast<size_t>(r)][j];
        cell.null = type.code == TSDB_DATA_TYPE_NULL || nullMode == 1 || (nullMode == 2 && below(nullEvery) == 0);
        if (!cell.null) {
          cell.text = value(type, below(3) == 0, budget);
          try {
            appendValue(column, type, cell.text);
          } catch (const std::invalid_argument &) {
            cell.null = true;  // a value this type refuses: the generator's mistake, not the plug-in's
            cell.text.clear();
          }
        }
        if (cell.null) column.appendNull();
      }
      built.push_back(std::move(column));
    }
    out.block = udfhost::Block(rows, std::move(built));
    return out;
  }

  uint64_t below(uint64_t n) { return n ? rng_() % n : 0; }

 private:
  // Any value of a `bytes`-wide integer, as text.
  std::string integer(int32_t bytes, bool isSigned) {
    uint64_t bits = rng_();
    int shift = 64 - 8 * bytes;
    if (isSigned) return fmt::format("{}", static_cast<int64_t>(bits << shift) >> shift);
    return fmt::format("{}", bits << shift >> shift);
  }

  // Mostly everyday magnitudes; one draw in four any bit pattern, which
  // reaches subnormals, the extremes of the exponent, and NaN and the
  // infinities with either sign.
  template <typename T>
  std::string floating() {
    if (below(4) == 0) {
      using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
      T value = std::bit_cast<T>(static_cast<Bits>(rng_()));
      char buffer[64];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
      return std::string(buffer, ec == std::errc() ? end : buffer);
    }
    std::normal_distribution<double> normal(0, 1);
    return fmt::format("{}", static_cast<T>(normal(rng_) * std::pow(10.0, static_cast<double>(below(13)) - 6)));
  }

  // Milliseconds: half of them from 1938 to 2064, a quarter anywhere in the
  // years 0000 to 9999, a quarter anywhere in int64 (every int64 is a time).
  std::string timestamp() {
    switch (below(4)) {
      case 0: return fmt::format("{}", static_cast<int64_t>(rng_()));
      case 1: {
        constexpr uint64_t kSpan = static_cast<uint64_t>(kLastDateMillis - kFirstDateMillis) + 1;
        return fmt::format("{}", kFirstDateMillis + static_cast<int64_t>(below(kSpan)));
      }
      default: return fmt::format("{}", static_cast<int64_t>(below(4000000000000ULL)) - 1000000000000LL);
    }
  }

  // A text of `length` units (bytes, or characters when wide); a long one
  // repeats a short random stretch, which is as hard on a plug-in and far
  // cheaper to make.
  std::string text(size_t length, bool wide) {
    if (length > 64) {
      std::string stretch = text(32, wide);
      std::string out;
      size_t units = 0;
      while (units + 32 <= length) {
        out += stretch;
        units += 32;
      }
      return out + std::string(length - units, 'x');
    }
    static const char *kPieces[] = {"a", "Z", "0", " ", ",", "\"", "\n", "\\", "é", "✓", "😀", "NULL", "null"};
    std::string out;
    size_t units = 0;
    while (units < length) {
      const char *piece = kPieces[below(std::size(kPieces))];
      size_t size = std::char_traits<char>::length(piece);
      size_t count = wide ? 1 : size;  // NCHAR counts characters, VARCHAR bytes
      if (piece[1] == 'U' || piece[1] == 'u') count = 4;  // NULL, null: four characters, four bytes
      if (units + count > length) piece = "x", count = 1;
      out += piece;
      units += count;
    }
    return out;
  }

  std::string hex(size_t bytes) {
    std::string out;
    out.reserve(bytes * 2);
    for (size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", static_cast<unsigned>(below(256)));
    return out;
  }

  std::string json() {
    std::string out;
    appendJson(out, 0);
    return out;
  }

  // Appended piece by piece: GCC 12 warns falsely about chains of operator+.
  void appendJson(std::string &out, int depth) {
    switch (depth > 2 ? below(4) : below(6)) {
      case 0: out += fmt::format("{}", static_cast<int64_t>(rng_()) >> below(64)); break;
      case 1: out += fmt::format("{}", std::ldexp(static_cast<double>(rng_() % 100000), -static_cast<int>(below(20)))); break;
      case 2:
        out.push_back('"');
        out.append(below(20), 's');
        out.push_back('"');
        break;
      case 3: out += below(2) ? "true" : "null"; break;
      case 4:
        out.push_back('[');
        appendJson(out, depth + 1);
        out.push_back(',');
        appendJson(out, depth + 1);
        out.push_back(']');
        break;
      default:
        out += "{\"k\":";
        appendJson(out, depth + 1);
        out.push_back('}');
        break;
    }
  }

  // A value of the type: one of its row's edge values, or one drawn as the
  // row says.
  std::string value(const TypeSpec &type, bool edge, size_t &budget) {
    if (constants_ != nullptr && below(4) == 0) {
      if (std::optional<std::string> constant = drawConstant(*constants_, type, rng_)) return *constant;
    }
    const TypeRow &row = *typeRowOf(type.code);
    bool fromEdges = !row.edges.empty() && (edge || row.draw == Draw::kEdgesOnly);
    if (fromEdges) return std::string(row.edges[below(row.edges.size())]);
    switch (row.draw) {
      case Draw::kEdgesOnly: return {};
      case Draw::kSigned:
      case Draw::kUnsigned: return integer(type.bytes, row.draw == Draw::kSigned);
      case Draw::kFloat: return type.bytes == 4 ? floating<float>() : floating<double>();
      case Draw::kTimestamp: return timestamp();
      case Draw::kText: {
        size_t unit = static_cast<size_t>(row.unit);  // nchar counts characters, 4 bytes each
        size_t most = static_cast<size_t>(type.maxContent) / unit;
        size_t length = edge ? (below(2) ? 0 : most) : below(most < 24 ? most + 1 : 24);
        if (length * unit > budget) length = below(most < 8 ? most + 1 : 8);
        budget -= std::min(budget, length * unit);
        return text(length, unit == 4);
      }
      case Draw::kJson: return json();
      case Draw::kHex: {
        size_t most = static_cast<size_t>(type.maxContent);
        size_t bytes = edge ? (below(2) ? 0 : most) : below(most < 32 ? most + 1 : 32);
        if (bytes > budget) bytes = below(most < 8 ? most + 1 : 8);
        budget -= std::min(budget, bytes);
        return hex(bytes);
      }
      case Draw::kFixedHex: {  // at most `bytes` bytes, zero-padded
        size_t most = type.bytes > 0 ? static_cast<size_t>(type.bytes) : 0;
        size_t bytes = edge ? (below(2) ? 0 : most) : below(most + 1);
        return hex(bytes);
      }
    }
    return {};
  }

  std::mt19937_64 rng_;
  int32_t maxRows_;
  const FuzzConstants *constants_;
};

}  // namespace

std::vector<udfhost::Block> generateBlocks(const std::vector<ArgumentColumn> &columns, uint64_t seed, int32_t rows,
                                           int count) {
  Generator generator(seed, rows);
  std::vector<udfhost::Block> out;
  for (int i = 0; i < count; ++i) {
    // Null patterns cycle every 8 blocks: none, then (from 16) random ones.
    int64_t index = i % 2 == 0 ? i : 16 + i;
    out.push_back(std::move(generator.block(index, columns, rows).block));
  }
  return out;
}

FuzzConstants fuzzConstants(const FuzzOptions &options) {
  FuzzConstants constants;
  if (!options.noConstants) addPluginConstants(constants, options.pluginPath);
  for (const std::string &path : options.caseFiles) {
    try {
      addCaseFileConstants(constants, path);
    } catch (const InputError &e) {
      throw std::invalid_argument(e.where().line > 0 ? fmt::format("{}:{}: {}", path, e.where().line, e.what())
                                                    : fmt::format("{}: {}", path, e.what()));
    }
  }
  for (const std::string &path : options.dictionaries) addDictionary(constants, path);
  return constants;
}

udfhost::SessionPlan fuzzPlan(const FuzzOptions &options) {
  udfhost::SessionPlan plan;
  plan.pluginPath = options.pluginPath;
  plan.functionName = options.functionName;
  plan.isolation = udfhost::Isolation::kWorkers;
  plan.concurrentCalls = 1;
  plan.timeout = options.timeout;
  plan.checks = udfhost::CallChecks{true, true, 0};
  plan.compareSerial = false;
  plan.runHooks = true;
  return plan;
}

udfhost::JudgeRules fuzzRules(const FuzzOptions &options) {
  using namespace udfhost;
  return JudgeRules(Contract::kScalar, options.strictNulls ? Nulls::kStrict : Nulls::kAny, Widths::kDeclared);
}

static int fuzzIn(udfhost::Session &session, const FuzzOptions &options, const udfhost::JudgeRules &rules,
           std::ostream &out, std::ostream &err);

namespace {

// The block of the clean call `index` again into a result column in one of
// the pre-sized states, in turn, held to what the empty column got.
void addPresizedFindings(udfhost::Session &session, udfhost::Block &block, const SUdfColumn &result,
                         const udfhost::CallChecks &checks, int64_t index, udfhost::CallOutcome &outcome) {
  if (!udfhost::presizedComparable(outcome, *block.get(), result)) return;
  udfhost::Presized state = udfhost::kEveryPresized[index % std::size(udfhost::kEveryPresized)];
  udfhost::CallInto again = [&](SUdfColumn *into) { return session.callWith(block.get(), into, checks); };
  for (udfhost::Violation &v : udfhost::checkPresized(again, *block.get(), result, state)) {
    outcome.violations.push_back(std::move(v));
  }
}

// The same run again up to call `calls`, with time enough to get there.
FuzzReplay fuzzReplay(const FuzzOptions &options, const std::string &name, int64_t calls, Clock::duration elapsed) {
  std::string arguments;
  for (const ArgumentColumn &column : options.arguments) {
    if (!arguments.empty()) arguments += ',';
    arguments += column.name + ":" + column.type.name;
  }
  double seconds = std::ceil(std::chrono::duration<double>(elapsed).count() * 4 + 10);
  return FuzzReplay{options.pluginPath, name,   arguments,          options.resultType.name,
                    options.seed,       calls,  seconds,            options.maxRows,
                    options.strictNulls, options.timeout, options.reproducerPath, options.noConstants,
                    options.caseFiles,  options.dictionaries};
}

}  // namespace

int fuzz(const FuzzOptions &options, std::ostream &out, std::ostream &err) {
  udfhost::SessionPlan plan = fuzzPlan(options);
  udfhost::JudgeRules rules = fuzzRules(options);
  std::optional<udfhost::Session> session;
  if (int status = openSession(plan, session, err); status != kExitOk) return status;
  return withExceptionsReported(err, [&] { return fuzzIn(*session, options, rules, out, err); });
}

// A finding: said, narrowed to its row (unless only a pre-sized result
// column shows it), and its rows saved with the command that runs them
// again: `call` is the `calls`-th call, on block `blocks`, `elapsed` into
// the run.
static void reportFinding(udfhost::Session &session, const FuzzOptions &options, const udfhost::JudgeRules &rules,
                          Generated &g, const udfhost::CallChecks &checks, const udfhost::JudgedCall &call,
                          int64_t calls, int64_t blocks, Clock::duration elapsed, std::ostream &out,
                          std::ostream &err) {
  const std::string &name = session.functionName();
  const udfhost::Verdict &verdict = call.verdict;
  out << fmt::format("udfrun fuzz: finding in call {} (block {} of {} rows{}): {}\n", calls, blocks,
                     g.block.rows(),
                     checks.failReallocAt ? fmt::format(", realloc() call {} failing", checks.failReallocAt)
                                          : std::string(),
                     udfhost::describeVerdict(verdict, name));
  std::vector<std::vector<Cell>> rows = g.rows;
  // A call into an empty column, as narrowing makes, does not show a
  // finding of a pre-sized one; --check calls every state again.
  bool presizedOnly = std::all_of(verdict.violations.begin(), verdict.violations.end(),
                                  udfhost::isPresizedFinding) &&
                      !verdict.violations.empty();
  std::optional<udfhost::Narrowed> narrowed;
  bool replayed = false;
  if (!presizedOnly) {
    narrowed = udfhost::narrowFailure(session, *g.block.get(), options.resultType.code,
                                      options.resultType.bytes, checks, rules, &verdict);
  } else if (calls > 1) {
    // The same pre-sized call again, in a fresh worker.
    udfhost::Presized state = udfhost::kEveryPresized[(blocks - 1) % std::size(udfhost::kEveryPresized)];
    udfhost::CallInto afresh = [&](SUdfColumn *into) { return session.callAfresh(g.block.get(), into, checks); };
    presizedOnly = !udfhost::checkPresized(afresh, *g.block.get(), *call.result.get(), state).empty();
  }
  if (presizedOnly) {
    out << "udfrun fuzz: the finding shows only in a pre-sized result column; the reproducer holds all of the "
           "block\n";
  } else if (narrowed && g.block.rows() > 0) {
    auto begin = rows.begin() + narrowed->first;
    rows = std::vector<std::vector<Cell>>(begin, begin + narrowed->count);
    out << fmt::format("udfrun fuzz: narrowed to row {} of the block{}\n", narrowed->row + 1,
                       narrowed->alone ? ", which fails alone" : ", with the rows before it");
  } else if (!narrowed && calls > 1) {
    // Neither alone nor in a fresh worker: the calls before it, in the
    // same worker, are part of the fault.
    out << fmt::format("udfrun fuzz: the block does not fail again in a fresh worker: the function keeps state "
                       "between calls, and the {} call{} before it show{} the fault; the reproducer holds all "
                       "of the block, and the command below replays every call in order\n",
                       calls - 1, calls == 2 ? "" : "s", calls == 2 ? "s" : "");
    replayed = true;
  } else if (g.block.rows() > 0) {
    out << "udfrun fuzz: the block does not fail again in a fresh worker; the reproducer holds all of it\n";
  }
  udfrun::RerunCall rerun{options.pluginPath, name, options.resultType.name, 0, true, options.strictNulls,
                           checks.failReallocAt, options.timeout, ""};
  // The same seed replays the same calls, in order, in one worker.
  CommandFor replay;
  if (replayed) {
    replay = [&](const std::string &path) {
      FuzzReplay again = fuzzReplay(options, name, calls, elapsed);
      again.reproducerPath = path;
      return fuzzReplayCommand(again);
    };
  }
  SavedReproducer saved = saveReproducer(reproducerCsv(options.arguments, rows), static_cast<int32_t>(rows.size()),
                                         SaveFailing{options.reproducerPath, WholeFileRule{options.overwrite, ""}},
                                         rerun, {"udfrun fuzz:", "udfrun: error:", false}, replay);
  (saved.written ? out : err) << saved.announced;
}

// Calls until the time or the calls run out, or the first finding.
static int fuzzIn(udfhost::Session &session, const FuzzOptions &options, const udfhost::JudgeRules &rules,
           std::ostream &out, std::ostream &err) {
  bool faults = udfhost::allocFaultsAvailable();
  if (!faults) err << "udfrun: fuzz: this build cannot make realloc() fail inside a call; no failures injected\n";

  FuzzConstants constants;
  try {
    constants = fuzzConstants(options);
  } catch (const std::invalid_argument &e) {
    err << "udfrun: error: " << e.what() << '\n';
    return kExitBadInput;
  }
  Generator generator(options.seed, options.maxRows, constants.empty() ? nullptr : &constants);
  Clock::time_point start = Clock::now();
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  int64_t calls = 0, blocks = 0, refused = 0;
  udfhost::Refusals clean;  // the calls without an injected failure
  auto summary = [&](int findings) {
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out << fmt::format(
        "udfrun fuzz: {} calls on {} blocks in {:.1f} s ({:.0f} calls/s), {} refused, seed {}, {} finding{}\n", calls,
        blocks, seconds, seconds > 0 ? calls / seconds : 0.0, refused, options.seed, findings, findings == 1 ? "" : "s");
    if (findings == 0 && clean.mostlyRefused()) {
      out << fmt::format("udfrun fuzz: the function refused {} calls without an injected failure, {}\n",
                         clean.allRefused() ? fmt::format("every one of the {}", clean.calls)
                                            : fmt::format("{} of the {}", clean.refused, clean.calls),
                         udfhost::describeRefusals(clean, kFuzzTypeOptions));
    }
  };

  while (Clock::now() < deadline && (options.maxCalls == 0 || calls < options.maxCalls)) {
    Generated g;
    try {
      g = generator.block(blocks, options.arguments);
    } catch (const std::bad_alloc &) {
      err << "udfrun: error: out of memory generating a block\n";
      return kExitOutOfMemory;
    }
    ++blocks;
    udfhost::CallChecks checks = session.plan().checks;
    // The clean call, then (when it reallocated) the same block with one of
    // its realloc() calls failing.
    for (int attempt = 0; attempt < 2; ++attempt) {
      udfhost::AmendOutcome presized;
      if (attempt == 0) {
        presized = [&](udfhost::CallOutcome &outcome, const SUdfColumn &result) {
          addPresizedFindings(session, g.block, result, checks, blocks - 1, outcome);
        };
      }
      udfhost::JudgedCall call = udfhost::callAndJudge(
          [&](SUdfColumn *result) { return session.callWith(g.block.get(), result, checks); }, *g.block.get(),
          options.resultType.code, options.resultType.bytes, rules, presized);
      const udfhost::Verdict &verdict = call.verdict;
      int64_t reallocCalls = verdict.outcome.reallocCalls;
      ++calls;
      bool wasRefused = verdict.kind == udfhost::Verdict::Kind::kFailureStatus;
      refused += wasRefused;
      if (attempt == 0) clean.add(wasRefused, verdict.outcome.status);
      if (!verdict.holds()) {
        reportFinding(session, options, rules, g, checks, call, calls, blocks, Clock::now() - start, out, err);
        summary(1);
        return kExitTestFailed;
      }
      if (attempt == 1 || !faults || reallocCalls <= 0) break;
      checks.failReallocAt = 1 + static_cast<int64_t>(generator.below(static_cast<uint64_t>(reallocCalls)));
    }
  }
  summary(0);
  if (clean.allRefused()) {
    err << "udfrun: error: fuzz: every call was refused, so nothing was tested\n";
    return kExitNothingTested;
  }
  return kExitOk;
}

}  // namespace udfrun
