// Inputs and outputs of udfrun as tests build and read them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

// The output's lines, without their line breaks.
inline std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Rows "i,s,j" for i = 0 .. rows - 1, with nulls scattered through them.
inline std::string manyRows(int rows) {
  std::string input = "v:int,s:varchar,j:json\n";
  for (int i = 0; i < rows; ++i) {
    input += (i % 7 == 0 ? std::string() : std::to_string(i)) + "," + (i % 11 == 0 ? "NULL" : "s" + std::to_string(i)) +
             "," + (i % 13 == 0 ? "null" : i % 5 == 0 ? "\"{\"\"k\"\": [" + std::to_string(i) + "]}\"" : std::to_string(i)) +
             "\n";
  }
  return input;
}
