// SPDX-License-Identifier: MIT
// The field texts and the base conversion, checked against independent oracles.
#include <gtest/gtest.h>
#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dump_engine.h"
#include "front_end.h"
#include "line_layouts.h"
#include "reference_dump.h"

namespace {

struct base_text_case {
  const char* text;
  std::int32_t expected;
};

TEST(ConvertBaseText, FollowsTheCommandLineRule) {
  const base_text_case cases[] = {
      {"16", 16},
      {"", 0},
      {"+10", 10},
      {"-16", -16},
      {"016", 16},
      {"16abc", 16},
      {"0x10", 0},
      {"abc", 0},
      {"-", 0},
      {"+-8", 0},
      {"--8", 0},
      {" 8", 8},
      {"\t\n\v\f\r 8", 8},
      {"1 6", 1},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},
      {"-2147483648", INT32_MIN},
      {"4294967295", -1},
      {"4294967312", 16},                       // 2^32 + 16
      {"18446744073709551632", 16},             // 2^64 + 16
      {"-4294967280", 16},                      // -(2^32 - 16)
      {"99999999999999999999999", -159383553},  // 10^23 mod 2^32, read as signed
  };
  for (const base_text_case& c : cases) {
    EXPECT_EQ(convert_base_text(c.text), c.expected) << "text \"" << c.text << "\"";
  }
}

std::string cell_string(int base, int value) {
  const field_text cell = cell_text_of(base, static_cast<unsigned char>(value));
  return std::string(cell.chars, static_cast<std::size_t>(cell.length));
}

TEST(CellText, MatchesTheCellFormatForEveryByte) {
  for (int value = 0; value < 256; ++value) {
    for (int base : {2, 8, 10, 16}) {
      EXPECT_EQ(cell_string(base, value), reference_cell(static_cast<unsigned char>(value), base))
          << "value " << value << " base " << base;
    }
  }
}

std::string field_string(const offset_text& offset) {
  return std::string(offset.chars.data(), static_cast<std::size_t>(offset.length));
}

// The offset text is made once, at the dump's start, and then advanced line by line: both
// must agree with the offset format wherever the field widens, past 4 GiB too.
TEST(OffsetText, MatchesTheOffsetFormatAcrossItsRange) {
  const std::uint64_t anchors[] = {0,
                                   16,
                                   0x0FFFFF,
                                   0x100000,
                                   999999,
                                   1000000,
                                   0777777,
                                   01000000,
                                   0xFFFFFFF0u,
                                   0xFFFFFFFFu,
                                   0x100000000ull,
                                   0x100000010ull,
                                   99999999999ull,
                                   1ull << 40,
                                   1ull << 63,
                                   0xFFFFFFFFFFFFFFFFull};
  for (std::uint64_t anchor : anchors) {
    for (int base : {8, 10, 16}) {
      // 20 lines before the anchor to 20 after it, or from 0 where there are fewer.
      const std::uint64_t first = anchor < 20 * 16 ? 0 : (anchor - 20 * 16) & ~std::uint64_t{15};
      offset_text offset = make_offset_text(first, base);
      for (std::uint64_t line = first; line >= first && line - first < 40 * 16; line += 16) {
        ASSERT_EQ(field_string(offset), reference_offset(line, base))
            << "offset " << line << " base " << base;
        advance_offset_text(offset, base);
      }
    }
  }
}

// A source that gives its bytes a few at a time, as a slow pipe does: the text so far goes
// out before each read, so lines start anywhere in the engine's output buffer, and the room
// of a line (base 2's fills all of it) may end exactly at the buffer's end.
struct piecemeal_source {
  const std::string* bytes;
  std::size_t at;
  std::size_t piece;
};

long read_piece(void* context, unsigned char* into, std::size_t room) {
  auto& source = *static_cast<piecemeal_source*>(context);
  const std::size_t count = std::min({room, source.piece, source.bytes->size() - source.at});
  std::memcpy(into, source.bytes->data() + source.at, count);
  source.at += count;
  return static_cast<long>(count);
}

bool append_text(void* context, const char* text, std::size_t count) {
  static_cast<std::string*>(context)->append(text, count);
  return true;
}

TEST(DumpBytes, ASourceThatGivesAFewBytesAtATimeDumpsAsAWholeFileDoes) {
  std::string bytes;
  for (std::size_t i = 0; i < 150000; ++i) {
    bytes += static_cast<char>((i * 37 + i / 251) & 0xFF);
  }
  for (const int base : {2, 8, 10, 16}) {
    for (const std::size_t piece : {1, 5, 16, 4099, 16399, 65536}) {
      SCOPED_TRACE("base " + std::to_string(base) + ", pieces of " + std::to_string(piece));
      piecemeal_source source{&bytes, 0, piece};
      std::string text;
      const dump_outcome outcome =
          dump_bytes({read_piece, &source}, base, {append_text, &text, "\n"});
      EXPECT_FALSE(outcome.read_failed || outcome.write_failed);
      EXPECT_TRUE(text == reference_dump(bytes, base)) << text.size() << " characters";
    }
  }
}

TEST(ShownChar, IsExactlyPrintableAsciiInTheCLocale) {
  int shown = 0;
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    const bool expected = reference_shown_char(byte) != '.' || byte == '.';
    EXPECT_EQ(is_shown_char(byte), expected) << value;
    shown += expected ? 1 : 0;
  }
  EXPECT_EQ(shown, 95);
}

#if defined(__GLIBC__)
// Standard output on a stream that takes every write and fails only its close, as a file
// system that reports write-back errors at close does (NFS, FUSE).
ssize_t take_all(void* /*cookie*/, const char* /*data*/, size_t size) {
  return static_cast<ssize_t>(size);
}
int fail_close(void* /*cookie*/) {
  return -1;
}
int close_quietly(void* /*cookie*/) {
  return 0;
}

struct captured_run {
  int status;
  std::string err;
};

// One write fails, the first, and those after it succeed: a device that has a bad moment.
struct bad_moment {
  int writes = 0;
  std::size_t taken_after = 0;  // bytes that the device took after its failed write
};

ssize_t fail_first_write(void* cookie, const char* /*data*/, size_t size) {
  bad_moment& device = *static_cast<bad_moment*>(cookie);
  if (device.writes++ == 0) {
    errno = EIO;
    return -1;
  }
  device.taken_after += size;
  return static_cast<ssize_t>(size);
}

// vexlorn on a file of `size` bytes, its standard output a stream with these functions.
captured_run run_with_output(cookie_io_functions_t io, std::size_t size, void* cookie = nullptr) {
  const std::string input = testing::TempDir() + "vexlorn-output-input.bin";
  std::FILE* file = std::fopen(input.c_str(), "wb");
  for (std::size_t i = 0; i < size; ++i) {
    std::fputc(static_cast<int>(i * 7 % 251), file);
  }
  std::fclose(file);

  std::FILE* output = fopencookie(cookie, "w", io);
  char* err_text = nullptr;
  std::size_t err_length = 0;
  std::FILE* err = open_memstream(&err_text, &err_length);
  std::FILE* const saved_out = stdout;
  std::FILE* const saved_err = stderr;
  stdout = output;  // glibc lets the standard streams be swapped; run_dump closes this one
  stderr = err;
  std::string arg0 = "vexlorn";
  std::string arg1 = input;
  std::string arg2 = "16";
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  const int status = run_dump(3, argv);
  stdout = saved_out;
  stderr = saved_err;
  std::fclose(err);
  captured_run run{status, std::string(err_text, err_length)};
  std::free(err_text);
  std::remove(input.c_str());
  return run;
}

TEST(FinishRun, AFailedCloseOfStandardOutputIsAFailedWrite) {
  const captured_run failed = run_with_output({nullptr, take_all, nullptr, fail_close}, 16);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Error writing output\n");
  const captured_run closed = run_with_output({nullptr, take_all, nullptr, close_quietly}, 16);
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.err, "");
}

// The dump stops within a line of the failed write: what follows is no longer a dump of the
// file, and only what was already buffered goes out after it.
TEST(FinishRun, OneFailedWriteInMidDumpIsAFailedRun) {
  bad_moment device;
  const captured_run run =
      run_with_output({nullptr, fail_first_write, nullptr, close_quietly}, 1 << 20, &device);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error writing output\n");
  EXPECT_LE(device.taken_after, std::size_t{256 << 10});  // the engine's output buffer
}
#endif

}  // namespace
