// SPDX-License-Identifier: MIT
// vexlorn-restore --plain, run as a user runs it: plain hex as xxd -p and other tools write
// it restores exactly, anything else is refused where it stands with OUTPUT kept, and
// --patch --plain --at writes a few bytes into a file, all of them within it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "expect_text.h"
#include "run_program.h"

namespace {

// Plain hex as xxd -p writes it: thirty bytes a line in lower case, each line ended.
std::string plain_hex(const std::string& bytes, bool upper = false, const char* line_end = "\n") {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text += digits[byte >> 4];
    text += digits[byte & 15];
    if (i % 30 == 29 || i + 1 == bytes.size()) {
      text += line_end;
    }
  }
  return text;
}

TEST(RestorePlain, PlainHexRestoresExactly) {
  const struct {
    const char* kind;
    std::string text;
    std::string bytes;
  } cases[] = {
      {"100,000 random bytes", plain_hex(random_bytes(100000, 3)), random_bytes(100000, 3)},
      {"one byte", plain_hex("A"), "A"},
      {"none", "", ""},
      {"upper case, CR LF", plain_hex(random_bytes(1000, 4), true, "\r\n"), random_bytes(1000, 4)},
      {"spaces and a tab between pairs", "DE AD  BE\tEF", "\xDE\xAD\xBE\xEF"},
      {"LF and CR LF mixed, a final Ctrl-Z", "de ad\r\nbe\nef\x1A", "\xDE\xAD\xBE\xEF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = scratch_file("plain.txt", c.text);
    const std::string out = scratch_dir() + "/plain.bin";
    const program_result to_file = run_restore({"--plain", "-o", out, path});
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_TRUE(read_file(out) == c.bytes);
    const program_result from_input = run_restore({"--plain"}, output_target::file, path);
    EXPECT_EQ(from_input.status, 0) << from_input.err;
    EXPECT_TRUE(from_input.out == c.bytes);
  }
}

// Where other readers of plain hex skip what they do not understand, this one refuses it
// at its line and column, and OUTPUT keeps its bytes.
TEST(RestorePlain, RefusesAnythingElseWhereItStands) {
  const struct {
    const char* kind;
    std::string text;
    const char* place;
    const char* says;
  } cases[] = {
      {"a letter that is no hex digit", "de ad\nbe G1\n",
       ":2:4: ", "expected a hex digit, found \"G\""},
      {"a comma", "de,ad\n", ":1:3: ", "expected a hex digit, found \",\""},
      {"an odd count", "dead\nbee\n", ":2:3: ", "expected two hex digits together"},
      {"a pair split by a space", "de a d\n", ":1:4: ", "found this one alone, then \" \""},
      {"a lone CR", "de\rad\n", ":1:4: ", "expected LF after CR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string path = scratch_file("plain-refused.txt", c.text);
    const std::string out = scratch_file("plain-kept.bin", "kept");
    const program_result result = run_restore({"--plain", "-o", out, path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(from_text_output(result.err).substr(0, path.size() + std::strlen(c.place)),
              path + c.place);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(read_file(out), "kept");
  }
}

// A one-line patch: bytes of plain hex at an offset, checked to land within the file.
TEST(RestorePlain, PatchesAFewBytesAtAnOffset) {
  const std::string bytes = random_bytes(20000, 5);
  const std::string input = scratch_file("plain-patch.txt", "B0 07\n");
  const struct {
    const char* at;
    std::size_t offset;
  } places[] = {{"0x2315", 0x2315}, {"9000", 9000}, {"19998", 19998}};
  for (const auto& p : places) {
    SCOPED_TRACE(p.at);
    const std::string file = scratch_file("plain-patched.bin", bytes);
    const program_result result =
        run_restore({"--patch", file, "--plain", "--at", p.at, "-"}, output_target::file, input);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string expected = bytes;
    expected.replace(p.offset, 2, "\xB0\x07");
    EXPECT_TRUE(read_file(file) == expected);
  }
  const std::string file = scratch_file("plain-patched.bin", bytes);
  const program_result past = run_restore({"--patch", file, "--plain", "--at", "19999", input});
  EXPECT_EQ(past.status, 1);
  EXPECT_NE(past.err.find(":1:4: expected the end of the bytes: this one would be past FILE's "
                          "end"),
            std::string::npos)
      << past.err;
  EXPECT_TRUE(read_file(file) == bytes);
  const struct {
    std::vector<std::string> args;
    const char* says;
  } usage[] = {
      {{"--patch", file, "--at", "5", input}, "--at places plain hex and needs --plain"},
      {{"--patch", file, "--plain", input}, "--patch --plain needs --at OFFSET"},
      {{"--patch", file, "--plain", "--at", "0x", input}, "--at needs an OFFSET"},
      {{"--plain", input, "16"}, "--plain takes no BASE"},
      {{"--plain", "--at", "5", input}, "needs --patch"},
  };
  for (const auto& u : usage) {
    SCOPED_TRACE(testing::PrintToString(u.args));
    const program_result result = run_restore(u.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(u.says), std::string::npos) << result.err;
    EXPECT_TRUE(read_file(file) == bytes);
  }
}

}  // namespace
