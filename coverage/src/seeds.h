// The first inputs of a run: the blocks of the case files written for the
// same function (udfrun test's), as the fuzzing engine's bytes.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "input/parse.h"

namespace udffuzz {

// Writes firstInput, then one input a call group of each case file, into
// `dir` (created when missing): the groups whose arguments are `columns`
// (the same types, in order) and whose function, when they name one, is
// `functionName`. Returns the number of groups written; a case file that
// cannot be read or parsed is reported on `err` and skipped.
int writeCaseSeeds(const std::vector<std::string> &caseFiles, const std::vector<udfrun::ArgumentColumn> &columns,
                   const std::string &functionName, const std::string &dir, std::ostream &err);

}  // namespace udffuzz
