// SPDX-License-Identifier: MIT
// vexlorn-diff, run as a user runs it: OLD's and NEW's lines where they differ and no
// others, statuses as cmp's, and a diff that vexlorn-restore --patch applies to OLD once,
// to OLD only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expect_text.h"
#include "reference_dump.h"
#include "run_program.h"

namespace {

// The diff as the whole dumps' lines give it: for each line that differs, OLD's after "-"
// (where OLD has it), then NEW's after "+".
std::string expected_diff(const std::string& old_bytes, const std::string& new_bytes, int base) {
  const std::vector<std::string> old_lines = lines_of(reference_dump(old_bytes, base));
  const std::vector<std::string> new_lines = lines_of(reference_dump(new_bytes, base));
  std::string text;
  for (std::size_t at = 0; at < std::max(old_bytes.size(), new_bytes.size()); at += 16) {
    const std::string a = at < old_bytes.size() ? old_bytes.substr(at, 16) : "";
    const std::string b = at < new_bytes.size() ? new_bytes.substr(at, 16) : "";
    if (a == b) {
      continue;
    }
    text += a.empty() ? "" : "-" + old_lines.at(at / 16);
    text += b.empty() ? "" : "+" + new_lines.at(at / 16);
  }
  return text;
}

std::string with_changes(std::string bytes, const std::vector<std::size_t>& places) {
  for (const std::size_t at : places) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  }
  return bytes;
}

TEST(Diff, ShowsTheLinesThatDifferAndNoOthers) {
  const std::string old_bytes = random_bytes((std::size_t{1} << 20) + 37, 7);
  const std::size_t size = old_bytes.size();
  // A line's first and last byte, two lines in a row, the short last line's last byte, one
  // byte past the first megabyte that the program compares at once.
  const std::string new_bytes =
      with_changes(old_bytes, {0, 31, 47, 48, std::size_t{1} << 20, size - 1});
  const std::string old_file = scratch_file("diff-old.bin", old_bytes);
  const std::string new_file = scratch_file("diff-new.bin", new_bytes);
  for (const int base : {8, 10, 16}) {
    SCOPED_TRACE("base " + std::to_string(base));
    const program_result diff = run_diff({old_file, new_file, std::to_string(base)});
    EXPECT_EQ(diff.status, 1) << diff.err;
    EXPECT_EQ(diff.err, "");
    EXPECT_PRED_FORMAT2(same_text, as_text_output(expected_diff(old_bytes, new_bytes, base)),
                        diff.out);
  }
  const program_result same = run_diff({old_file, old_file, "16"});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "");
  const std::string empty = scratch_file("diff-empty.bin", "");
  EXPECT_EQ(run_diff({empty, empty, "16"}).status, 0);
  const program_result piped = run_diff({"-", new_file, "16"}, output_target::file, old_file);
  EXPECT_EQ(piped.status, 1);
  EXPECT_PRED_FORMAT2(same_text, as_text_output(expected_diff(old_bytes, new_bytes, 16)),
                      piped.out);
}

// Applied to a copy of OLD the diff makes NEW; applied again, or to another file, it finds
// bytes that are not the "-" lines' and changes nothing.
TEST(Diff, AppliesOnceAndOnlyToOld) {
  const std::string old_bytes = random_bytes(5000, 11);
  const std::string new_bytes = with_changes(old_bytes, {3, 700, 701, 4999});
  const std::string old_file = scratch_file("apply-old.bin", old_bytes);
  const std::string new_file = scratch_file("apply-new.bin", new_bytes);
  const std::string patch = scratch_file("apply.txt", run_diff({old_file, new_file, "16"}).out);
  const std::string copy = scratch_file("apply-copy.bin", old_bytes);
  const program_result applied = run_restore({"--patch", copy, patch});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_TRUE(read_file(copy) == new_bytes);
  const program_result again = run_restore({"--patch", copy, patch});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find(":1:19: FILE does not hold these bytes"), std::string::npos)
      << again.err;
  EXPECT_TRUE(read_file(copy) == new_bytes);
  const std::string other_bytes = random_bytes(5000, 12);
  const std::string other = scratch_file("apply-other.bin", other_bytes);
  EXPECT_EQ(run_restore({"--patch", other, patch, "16"}).status, 1);
  EXPECT_TRUE(read_file(other) == other_bytes);
}

// Files of other sizes: both sizes are said, the longer one's lines past the other's end
// stand alone, and --patch refuses such a diff with FILE as it was.
TEST(Diff, FilesOfOtherSizes) {
  const std::string long_bytes = random_bytes(100, 13);
  const std::string short_bytes = long_bytes.substr(0, 40);
  const std::string long_file = scratch_file("sizes-long.bin", long_bytes);
  const std::string short_file = scratch_file("sizes-short.bin", short_bytes);
  const program_result diff = run_diff({short_file, long_file, "16"});
  EXPECT_EQ(diff.status, 1);
  EXPECT_NE(diff.err.find("the sizes differ: OLD has 40 bytes, NEW has 100"), std::string::npos)
      << diff.err;
  EXPECT_PRED_FORMAT2(same_text, as_text_output(expected_diff(short_bytes, long_bytes, 16)),
                      diff.out);
  const std::string patch = scratch_file("sizes.txt", diff.out);
  for (const std::string& file : {short_file, long_file}) {
    SCOPED_TRACE(file);
    const std::string before = read_file(file);
    EXPECT_EQ(run_restore({"--patch", file, patch, "16"}).status, 1);
    EXPECT_TRUE(read_file(file) == before);
  }
  // A "+" line without its "-" line, or the other way round, is no diff that applies.
  const std::vector<std::string> lines = lines_of(
      run_diff({long_file, scratch_file("sizes-changed.bin", with_changes(long_bytes, {5})), "16"})
          .out);
  ASSERT_EQ(lines.size(), 2U);
  for (const std::string& lone : lines) {
    const std::string fragment = scratch_file("lone.txt", lone);
    const program_result refused = run_restore({"--patch", long_file, fragment, "16"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("a diff of files of other sizes does not apply"), std::string::npos)
        << refused.err;
  }
}

TEST(Diff, ColourAndCommandLine) {
  const std::string old_bytes = random_bytes(64, 17);
  const std::string new_bytes = with_changes(old_bytes, {20});
  const std::string old_file = scratch_file("colour-old.bin", old_bytes);
  const std::string new_file = scratch_file("colour-new.bin", new_bytes);
  const program_result plain = run_diff({old_file, new_file, "16"});
  const program_result coloured = run_diff({"--color=always", old_file, new_file, "16"});
  EXPECT_NE(coloured.out.find("\x1b[31m"), std::string::npos);
  EXPECT_NE(coloured.out.find("\x1b[32m"), std::string::npos);
  std::string stripped;
  for (std::size_t i = 0; i < coloured.out.size(); ++i) {
    if (coloured.out[i] == '\x1b') {
      i = coloured.out.find('m', i);
    } else {
      stripped += coloured.out[i];
    }
  }
  EXPECT_EQ(stripped, plain.out);
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err_has;
  } cases[] = {
      {{old_file, new_file, "2"}, 2, "base 2 has no lines"},
      {{old_file, new_file}, 2, "no BASE given"},
      {{"-", "-", "16"}, 2, "cannot both be standard input"},
      {{old_file, scratch_dir() + "/no such file", "16"}, 2, "cannot open "},
      {{"--version"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const program_result result = run_diff(c.args);
    EXPECT_EQ(result.status, c.status);
    if (*c.err_has == '\0') {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.err_has), std::string::npos) << result.err;
    }
  }
  EXPECT_EQ(run_diff({old_file, new_file, "16"}, output_target::full_device).status, 2);
}

}  // namespace
