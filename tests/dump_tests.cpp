// SPDX-License-Identifier: MIT
// The built program, run as a user runs it: arguments in, text and an exit status out.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dump_parser.h"
#include "expect_text.h"
#include "reference_dump.h"
#include "run_program.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace std::string_literals;

namespace {

const std::string banner = reference_banner(VEXLORN_VERSION);

const std::string usage =
    "Usage: vexlorn filename base_output_type\n"
    "Example: vexlorn myfile.exe 16\n"
    "Output Types:\n"
    "2 - Binary\n"
    "8 - Octal\n"
    "10 - Decimal\n"
    "16 - Hex\n";

const int bases[] = {2, 8, 10, 16};

class scratch_cleanup : public testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_dir(), ignored);
  }
};
testing::Environment* const cleanup = testing::AddGlobalTestEnvironment(new scratch_cleanup);

void expect_run(const std::vector<std::string>& args, const std::string& expected_out,
                int expected_status, const std::string& expected_err = "") {
  const program_result result = run_vexlorn(args);
  EXPECT_PRED_FORMAT2(same_text, as_text_output(expected_out), result.out);
  EXPECT_PRED_FORMAT2(same_text, as_text_output(expected_err), result.err);
  EXPECT_EQ(result.status, expected_status);
}

TEST(Dump, MatchesTheDocumentedExamples) {
  const struct {
    const char* input;
    const char* base;
    const char* golden;
  } examples[] = {
      {"hello.bin", "16", "hello.16.txt"},
      {"hello.bin", "8", "hello.8.txt"},
      {"hello.bin", "10", "hello.10.txt"},
      {"hi.bin", "2", "hi.2.txt"},
  };
  for (const auto& example : examples) {
    SCOPED_TRACE(example.golden);
    expect_run({fixture(example.input), example.base}, banner + read_file(fixture(example.golden)),
               0);
  }
}

// Inputs dumped in every base and compared with the reference dump.
struct dump_input {
  const char* name;
  std::string bytes;
};

std::string every_byte_value() {
  // Line ends, Ctrl-Z and NUL are what a text-mode read would alter or stop at.
  std::string bytes = "\r\n\r\n\r\n\x1a\x00\x1a"s;
  for (int value = 0; value < 256; ++value) {
    bytes += static_cast<char>(value);
  }
  return bytes + "\x1a tail after Ctrl-Z";
}

std::string random_bytes(std::size_t length) {
  std::mt19937 generator(20261223);  // the same bytes in every run
  std::string bytes(length, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(generator() & 0xFF);
  }
  return bytes;
}

std::string text_bytes(std::size_t length) {
  const std::string words = "The quick brown fox jumps over the lazy dog, 0123456789 times.\n";
  std::string bytes;
  while (bytes.size() < length) {
    bytes += words;
  }
  return bytes.substr(0, length);
}

const dump_input dump_inputs[] = {
    // Lines fill and wrap at every boundary length.
    {"empty", bytes_of_length(0)},
    {"one_byte", bytes_of_length(1)},
    {"fifteen_bytes", bytes_of_length(15)},
    {"one_line", bytes_of_length(16)},
    {"seventeen_bytes", bytes_of_length(17)},
    {"two_lines", bytes_of_length(32)},
    // Several buffer fills: fields that straddle a flush must come out whole and in order.
    {"larger_than_the_output_buffer", bytes_of_length(70001)},
    {"every_byte_value", every_byte_value()},
    // Every kind of line, past several buffers: random bytes, text and zeros.
    {"random", random_bytes(70001)},
    {"text", text_bytes(70001)},
    {"zeros", std::string(70001, '\0')},
};

// A failure names the input rather than printing its bytes.
void PrintTo(const dump_input& input, std::ostream* out) {
  *out << input.name << " (" << input.bytes.size() << " bytes)";
}

class DumpOfInput : public testing::TestWithParam<dump_input> {};

TEST_P(DumpOfInput, MatchesTheReferenceInEveryBase) {
  const dump_input& input = GetParam();
  const std::string path = scratch_file(std::string(input.name) + ".bin", input.bytes);
  for (int base : bases) {
    SCOPED_TRACE(base);
    expect_run({path, std::to_string(base)}, banner + reference_dump(input.bytes, base), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Dump, DumpOfInput, testing::ValuesIn(dump_inputs),
                         [](const testing::TestParamInfo<dump_input>& info) {
                           return std::string(info.param.name);
                         });

TEST(CommandLine, WrongArgumentCountGivesTheUsage) {
  const std::string file = fixture("hi.bin");
  const std::vector<std::vector<std::string>> calls = {
      {}, {file}, {file, "16", "extra"}, {file, "16", "extra", "more"}};
  for (const auto& args : calls) {
    SCOPED_TRACE(args.size());
    expect_run(args, banner + usage, 1);
  }
}

TEST(CommandLine, UnacceptedBaseGivesTheUsage) {
  for (const char* base : {"7", "0", "-16", "0x10", "", "1", "32", "4294967295"}) {
    SCOPED_TRACE(base);
    expect_run({fixture("hi.bin"), base}, banner + usage, 1);
  }
}

TEST(CommandLine, BaseTextIsReadAsItsLeadingNumber) {
  const std::string bytes = bytes_of_length(20);
  const std::string path = scratch_file("twenty.bin", bytes);
  const struct {
    const char* text;
    int base;
  } cases[] = {{"16abc", 16},
               {"+10", 10},
               {"016", 16},
               {"  8", 8},
               {"\t2", 2},
               {"4294967312", 16},
               {"18446744073709551632", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expect_run({path, c.text}, banner + reference_dump(bytes, c.base), 0);
  }
}

TEST(CommandLine, UnopenableFileIsReportedByName) {
  const std::string missing = scratch_dir() + "/no such file";
  const std::string directory = scratch_dir();
  const struct {
    std::string name;
    const char* base;
  } cases[] = {
      {missing, "16"},
      {missing, "7"},  // the open is checked before the base
      {directory, "16"},
      {"", "16"},
      {scratch_dir() + "/%s%n%x", "16"},  // a name is data, never a format
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_run({c.name, c.base}, banner + "Error opening " + c.name + "\n", 1);
  }
}

TEST(CommandLine, NameWithSpacesIsOneName) {
  const std::string bytes = "name with spaces";
  const std::string path = scratch_file("a name with spaces.bin", bytes);
  expect_run({path, "16"}, banner + reference_dump(bytes, 16), 0);
}

// Names from several scripts; on Windows only the last fits a Western ANSI code page.
const char* const unicode_names[] = {u8"файл.bin", u8"ελληνικά.bin", u8"日本語のファイル.bin",
                                     u8"emoji 😀.bin", u8"Ünïcödé ñame.bin"};

TEST(CommandLine, EveryNameTheSystemAllowsOpens) {
  const std::string bytes = "any name";
  for (const char* name : unicode_names) {
    SCOPED_TRACE(name);
    expect_run({scratch_file(name, bytes), "16"}, banner + reference_dump(bytes, 16), 0);
  }
}

TEST(CommandLine, MissingUnicodeNameIsReportedInTheOutputsEncoding) {
  // A file or a pipe gets the name as before: UTF-8 bytes on Linux; on Windows the ANSI
  // code page's text, the same bytes as a narrow name and "?" where it has no character.
  const struct {
    const char* name;
    const char* windows_1252;
  } cases[] = {
      {u8"missing файл.bin", "missing ????.bin"},
      {u8"missing Ünïcödé ñame.bin",
       "missing \xDCn\xEF"
       "c\xF6"
       "d\xE9 \xF1"
       "ame.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch_dir() + "/" + c.name;
#if defined(_WIN32)
    if (GetACP() != 1252) {
      GTEST_SKIP() << "the expected bytes are those of code page 1252, not " << GetACP();
    }
    const std::string shown = scratch_dir() + "/" + c.windows_1252;
#else
    const std::string& shown = path;
#endif
    expect_run({path, "16"}, banner + "Error opening " + shown + "\n", 1);
  }
}

#if !defined(_WIN32)
TEST(Failures, ReadErrorEndsTheDumpAndIsReported) {
  // Opens, then refuses its first read.
  const std::string path = "/proc/self/mem";
  ASSERT_TRUE(std::filesystem::exists("/proc/self/stat"))
      << "this test needs /proc, whose memory file it reads (in a chroot: mount -t proc proc "
         "/proc)";
  expect_run({path, "16"}, banner + "\nError reading " + path + "\n", 1);
}

TEST(Failures, ReadErrorAfterSomeBytesCompletesTheirDumpFirst) {
  // A terminal device fails its reads once its other side hangs up: here after 20 bytes.
  const std::string bytes = bytes_of_length(20);
  for (int base : bases) {
    SCOPED_TRACE(base);
    // What the program delivers before it waits again: all but the last line's fill.
    const std::string dump = reference_dump(bytes, base);
    const std::size_t shown = banner.size() + (base == 2 ? dump.size() - 1 : dump.find('\n') + 1);
    std::string device;
    const auto command_for = [base](const std::string& device_name) {
      return vexlorn_command({device_name, std::to_string(base)});
    };
    const program_result result = run_on_failing_terminal(command_for, bytes, shown, device);
    EXPECT_PRED_FORMAT2(same_text,
                        banner + reference_dump(bytes, base) + "Error reading " + device + "\n",
                        result.out);
    EXPECT_EQ(result.status, 1);
  }
}
#endif

#if !defined(_WIN32)
// A pipe's reads return what has arrived, so lines start and end anywhere in the input
// buffer: whichever way each line is taken, the dump is the same.
TEST(Dump, ASourceThatSendsInPiecesGivesTheSameDump) {
  const std::string bytes = random_bytes(5000);
  const std::string fifo = scratch_dir() + "/pieces";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (int base : bases) {
    SCOPED_TRACE(base);
    const pid_t sender = fork();
    ASSERT_NE(sender, -1);
    if (sender == 0) {
      const int out = open(fifo.c_str(), O_WRONLY);
      std::size_t sent = 0;
      for (std::size_t piece = 1; sent < bytes.size(); piece = piece % 37 + 1) {
        const std::size_t length = std::min(piece, bytes.size() - sent);
        if (out < 0 || write(out, bytes.data() + sent, length) != static_cast<ssize_t>(length)) {
          _exit(1);
        }
        sent += length;
        usleep(50);  // lets the reader take this piece alone
      }
      _exit(0);
    }
    expect_run({fifo, std::to_string(base)}, banner + reference_dump(bytes, base), 0);
    int status = 0;
    waitpid(sender, &status, 0);
    EXPECT_EQ(status, 0);
  }
  unlink(fifo.c_str());
}

// An endless input to a device that takes nothing: the first failed write ends the run.
TEST(Failures, AnEndlessInputToAFullDeviceEnds) {
  const program_result result = run_vexlorn({"/dev/zero", "16"}, output_target::full_device);
  EXPECT_EQ(result.err, "Error writing output\n");
  EXPECT_EQ(result.status, 1);
}

// So does a source that has sent a few bytes and stays open: the delivery before the wait
// fails. A build that cannot see when it is about to wait does not run this.
TEST(SlowSource, AFullDeviceEndsTheDumpWhileTheSourceWaits) {
  const std::string fifo = scratch_dir() + "/waiting-source";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int held = open(fifo.c_str(), O_RDWR);   // open for good: the source only waits
  ASSERT_EQ(write(held, "ten bytes.", 10), 10);  // less than a line: only a refill waits
  // A dump that waits for its source after all has hung: it is ended after a few seconds,
  // and the test fails then rather than at its time limit.
  const program_result waiting =
      run_vexlorn_after({"timeout", "-s", "KILL", "10"}, {fifo, "16"}, output_target::full_device);
  close(held);
  EXPECT_EQ(waiting.err, "Error writing output\n");
  EXPECT_EQ(waiting.status, 1);
}
#endif

TEST(Failures, RefusedOutputIsReportedOnTheErrorStream) {
  const std::string small = fixture("hello.bin");
  const std::string large = scratch_file("large.bin", bytes_of_length(1 << 20));
  for (output_target target : {output_target::full_device, output_target::closed}) {
    for (const std::string& args : {small, large}) {
      SCOPED_TRACE(args);
      const program_result result = run_vexlorn({args, "16"}, target);
      EXPECT_EQ(result.err, as_text_output("Error writing output\n"));
      EXPECT_EQ(result.status, 1);
    }
    // The usage path fails the same way rather than claiming its text was shown.
    EXPECT_EQ(run_vexlorn({}, target).err, as_text_output("Error writing output\n"));
  }
}

#if !defined(_WIN32)
// A slow source: a FIFO that sends its bytes and then waits. The text of what has been read
// shows before the source ends, and the banner before the FIFO has a writer at all.
slow_source_run run_slow_source(watcher watch, int base, const std::string& bytes) {
  slow_source_plan plan;
  plan.base = std::to_string(base);
  plan.watch = watch;
  plan.awaited_before_writer = banner;
  plan.bytes = bytes;
  // Everything but the closing newline, which only the end of the source brings.
  const std::string dump = reference_dump(bytes, base);
  plan.awaited = dump.substr(0, dump.size() - 1);
  const slow_source_run run = run_on_slow_source(plan);
  EXPECT_EQ(run.before_writer, banner);
  EXPECT_PRED_FORMAT2(same_text, plan.awaited, run.while_open);
  EXPECT_FALSE(run.ended_while_open);
  EXPECT_EQ(run.status, 0);
  return run;
}

TEST(SlowSource, ATerminalShowsEachLineBeforeTheSourceEnds) {
  run_slow_source(watcher::terminal, 16, bytes_of_length(160));
}

// Through a pipe, what has been read shows because the program delivers its output before
// it waits for more input; a build whose C library keeps its FILE private cannot tell when
// that is, and does not run these.
TEST(SlowSource, APipeShowsWhatHasBeenReadBeforeTheSourceEnds) {
  for (int base : {16, 8}) {
    SCOPED_TRACE(base);
    run_slow_source(watcher::pipe, base, bytes_of_length(160));
  }
  SCOPED_TRACE("3,000 bytes in base 2");
  run_slow_source(watcher::pipe, 2, bytes_of_length(3000));
}

TEST(SlowSource, AReaderThatQuitsEndsTheDumpAtOnce) {
  // The reader of the pipe goes while the source is still open and still sending: the
  // program ends as soon as it writes again, not when the source ends.
  slow_source_plan plan;
  plan.base = "16";
  plan.awaited_before_writer = banner;
  plan.bytes = bytes_of_length(16);
  plan.awaited = reference_dump(plan.bytes, 16).substr(0, 74);  // the first line
  plan.reader_quits = true;
  const slow_source_run run = run_on_slow_source(plan);
  EXPECT_EQ(run.while_open, plan.awaited);
  EXPECT_TRUE(run.ended_while_open);
  EXPECT_EQ(run.status, 128 + SIGPIPE);
}
#endif

#if defined(_WIN32)
TEST(Failures, APipeThatEndsAfterItsDataIsTheEndOfTheInput) {
  // A server that disconnects after its data makes the next read fail with
  // ERROR_PIPE_NOT_CONNECTED; one that closes makes it report a broken pipe. Either way
  // all the data came, as with any pipe whose writer is done.
  const std::string bytes = bytes_of_length(40);
  for (bool disconnect : {true, false}) {
    SCOPED_TRACE(disconnect ? "disconnected" : "closed");
    std::string name;
    const program_result result = run_on_named_pipe("16", bytes, disconnect, name);
    EXPECT_PRED_FORMAT2(same_text, as_text_output(banner + reference_dump(bytes, 16)), result.out);
    EXPECT_EQ(result.status, 0);
  }
}
#endif

TEST(Failures, ClosedPipeEndsAsOtherToolsEnd) {
#if defined(_WIN32)
  const int expected = 1;  // the failed write, reported as any other
#else
  const int expected = 128 + SIGPIPE;
#endif
  const std::string large = scratch_file("pipe.bin", bytes_of_length(1 << 20));
  for (int base : bases) {
    const program_result result =
        run_vexlorn({large, std::to_string(base)}, output_target::closed_pipe);
    EXPECT_EQ(result.status, expected) << base;
  }
}

TEST(RoundTrip, ReaderRejectsCorruptedDumps) {
  // The round trip is only as good as its reader: each of these must be caught.
  const std::string bytes = bytes_of_length(20);
  const std::string hex = reference_dump(bytes, 16);
  const struct {
    std::string text;
    int base;
  } corrupted[] = {
      {hex.substr(0, hex.size() - 1), 16},                    // no closing newline
      {std::string(hex).replace(8, 2, "0C"), 16},             // a cell changed
      {std::string(hex).replace(9, 1, "b"), 16},              // lower-case digit
      {std::string(hex).erase(130, 1), 16},                   // one fill space short
      {std::string(hex).replace(4, 1, "1"), 16},              // offset changed
      {std::string(hex).replace(hex.find('.'), 1, "x"), 16},  // character column changed
      {hex, 8},                                               // read in the wrong base
      {reference_dump(bytes, 2).substr(1), 2},                // a bit missing
  };
  for (const auto& c : corrupted) {
    EXPECT_NE(find_dump_fault(c.text, c.base, bytes), "") << c.text;
  }
  EXPECT_EQ(find_dump_fault(hex, 16, bytes), "");
}

TEST(RoundTrip, RandomFilesParseBackToTheirBytes) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 12; ++round) {
    const std::size_t length = round < 2 ? 16 * (round + 1) : random() % 1500;
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
      bytes += static_cast<char>(random() & 0xFF);
    }
    const std::string path = scratch_file("random" + std::to_string(round), bytes);
    for (int base : bases) {
      SCOPED_TRACE("round " + std::to_string(round) + " base " + std::to_string(base));
      const program_result result = run_vexlorn({path, std::to_string(base)});
      ASSERT_EQ(result.status, 0);
      const std::string out = as_text_output(banner);
      ASSERT_EQ(result.out.substr(0, out.size()), out);
      const std::string dump = from_text_output(result.out.substr(out.size()));
      EXPECT_EQ(find_dump_fault(dump, base, bytes), "");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  configure_harness(argc, argv);
  return RUN_ALL_TESTS();
}
