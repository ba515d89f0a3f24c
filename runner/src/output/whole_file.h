// A file udfrun writes for the user (a reproducer): written whole, to a
// temporary file beside it that is then renamed, so that no reader ever
// sees part of it; and never over a file the user did not say it may
// replace, nor ever over the input.
#pragma once

#include <string>

namespace udfrun {

struct WholeFileRule {
  // An existing file at the path may be replaced (--overwrite).
  bool replace = false;
  // A file never replaced, even so (the input; empty: none).
  std::string keep;
};

struct WrittenFile {
  std::string path;  // where it went: the path asked for, or a fresh name beside it
  int error = 0;     // errno when it could not be written; `path` is then the one asked for
  bool keptInput = false;  // a fresh name, as the path asked for is the file kept
};

// Writes `text` to `path` whole. Where the rule keeps the file there, it
// goes to the first of STEM-1.EXT, STEM-2.EXT, ... that does not exist
// ("crash.csv" gives "crash-1.csv").
WrittenFile writeWholeFile(const std::string &path, const std::string &text, const WholeFileRule &rule);

}  // namespace udfrun
