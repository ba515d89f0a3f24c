#include "seeds.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "block_bytes.h"
#include "commands/cases/cases.h"
#include "input/input_error.h"

namespace udffuzz {

namespace {

bool sameTypes(const std::vector<udfrun::ArgumentColumn> &a, const std::vector<udfrun::ArgumentColumn> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].type.code != b[i].type.code || a[i].type.bytes != b[i].type.bytes) return false;
  }
  return true;
}

}  // namespace

int writeCaseSeeds(const std::vector<std::string> &caseFiles, const std::vector<udfrun::ArgumentColumn> &columns,
                   const std::string &functionName, const std::string &dir, std::ostream &err) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    err << fmt::format("udfrun: coverage: {}: cannot make the seed folder: {}\n", dir, ec.message());
    return 0;
  }
  int written = 0;
  {
    std::ofstream out(dir + "/first", std::ios::binary | std::ios::trunc);
    out << firstInput(columns);
  }
  for (const std::string &path : caseFiles) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    if (!file) {
      err << fmt::format("udfrun: coverage: {}: cannot read the case file; no seeds from it\n", path);
      continue;
    }
    std::vector<udfrun::CaseGroup> groups;
    try {
      groups = udfrun::parseCases(text.str());
    } catch (const udfrun::InputError &e) {
      err << fmt::format("udfrun: coverage: {}:{}: {}; no seeds from it\n", path, e.where().line, e.what());
      continue;
    }
    std::string stem = std::filesystem::path(path).stem().string();
    int n = 0;
    for (const udfrun::CaseGroup &group : groups) {
      ++n;
      if (!group.functionName.empty() && group.functionName != functionName) continue;
      if (!sameTypes(group.arguments, columns)) continue;
      try {
        udfhost::Block block = udfrun::caseBlock(group);
        std::ofstream out(fmt::format("{}/{}-{}", dir, stem, n), std::ios::binary | std::ios::trunc);
        out << encodeBlock(*block.get(), columns, 0);
        if (out.flush()) ++written;
      } catch (const udfrun::InputError &) {
        // A value the type refuses: udfrun test reports it; it seeds nothing.
      }
    }
  }
  return written;
}

}  // namespace udffuzz
