// Test support for holding the README's words: its text with every run of
// white space as one blank, so that a test finds a passage as it is
// written, whatever its line breaks.
#pragma once

#include <string>

#include "runtime/testing/source_path.h"
#include "tools/testing/vzhost_run.h"

namespace vztest {

// text with each run of blanks, tabs and line ends as one blank.
inline std::string one_line(const std::string &text) {
  std::string out;
  for (char ch : text) {
    const bool blank = ch == ' ' || ch == '\n' || ch == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : ch;
  }
  return out;
}

// The README of the source tree as one line (see one_line).
inline std::string readme_text() { return one_line(read_file(source_path("README.md"))); }

}  // namespace vztest
