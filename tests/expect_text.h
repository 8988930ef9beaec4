// SPDX-License-Identifier: MIT
// Test helpers shared by the end-to-end tests of both programs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reference_dump.h"
#include "run_program.h"

// Compares like EXPECT_EQ, but a mismatch is reported briefly: where the texts part, not
// both of them whole (a dump can be megabytes on one line).
inline testing::AssertionResult same_text(const char* /*expected_expression*/,
                                          const char* actual_expression,
                                          const std::string& expected, const std::string& actual) {
  const text_difference difference = compare_text(expected, actual);
  if (difference.same) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << actual_expression << ": " << difference.report;
}

// Bytes that cover shown and unshown values alike.
inline std::string bytes_of_length(std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) {
    bytes += static_cast<char>((i * 37 + 11) & 0xFF);
  }
  return bytes;
}

inline std::string fixture(const std::string& name) {
  return harness().fixtures + "/" + name;
}

inline std::string scratch_file(const std::string& name, const std::string& contents) {
  const std::string path = scratch_dir() + "/" + name;
  write_file(path, contents);
  return path;
}

// A text's lines, each with its line end (the last one may have none).
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
  }
  return text;
}
