// SPDX-License-Identifier: MIT
// Test helpers shared by the end-to-end tests of every program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// Bytes of a seeded random sequence: the same each run.
inline std::string random_bytes(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) {
    bytes += static_cast<char>(random() & 0xFF);
  }
  return bytes;
}

// Replaces the first `from` in line `number` (from 1) of text.
inline std::string edited(const std::string& text, std::size_t number, const std::string& from,
                          const std::string& to) {
  std::vector<std::string> lines = lines_of(text);
  std::string& line = lines.at(number - 1);
  const std::size_t at = line.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no \"" << from << "\" in line " << number;
    return text;
  }
  line.replace(at, from.size(), to);
  return joined(lines);
}

// Restores the dump text through a file and checks that it gives exactly the bytes.
inline void expect_restores(const std::string& dump, const std::string& bytes,
                            const std::vector<std::string>& extra_args = {}) {
  const std::string path = scratch_file("round-trip.txt", dump);
  std::vector<std::string> args = {path};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  const program_result result = run_restore(args);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.out == bytes)
      << "restored " << result.out.size() << " bytes of " << bytes.size();
}

inline std::string without_line(const std::string& text, std::size_t number) {
  std::vector<std::string> lines = lines_of(text);
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(number - 1));
  return joined(lines);
}
