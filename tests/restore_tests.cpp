// SPDX-License-Identifier: MIT
// vexlorn-restore, run as a user runs it: dumps back into bytes from files, pipes and
// Windows tools' encodings, OUTPUT left alone unless the whole dump restored, read and
// write errors, and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "expect_text.h"
#include "reference_dump.h"
#include "run_program.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

#if !defined(_WIN32)
// The mask can be read only by setting a new one, so it is set to 0 and put back at once. A file
// made by another thread in between would be made without the mask.
mode_t umask_of_this_process() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}
#endif

const std::string banner = reference_banner(VEXLORN_VERSION);
const int bases[] = {2, 8, 10, 16};

struct round_trip_input {
  // The name becomes part of the test's name, so it has to be unique and may hold only letters,
  // digits and underscores, as GoogleTest demands.
  const char* name;
  std::string bytes;
};

// The lengths lie on both sides of a line's 16 bytes, where the fill and the closing newline
// change. The bytes 0 to 7 have the same cells in octal and in decimal and mean the same bytes in
// both, so their dump restores without a BASE although nothing tells which of the two it is.
const round_trip_input round_trip_inputs[] = {
    {"empty", ""},
    {"one_byte", bytes_of_length(1)},
    {"fifteen_bytes", bytes_of_length(15)},
    {"one_line", bytes_of_length(16)},
    {"seventeen_bytes", bytes_of_length(17)},
    {"two_lines", bytes_of_length(32)},
    {"every_byte_value", bytes_of_length(256 * 37)},  // 37 is odd: every value, many places
    {"random", random_bytes(1500, 20261222)},
    {"bytes_zero_to_seven", std::string("\0\1\2\3\4\5\6\7", 8)},  // octal and decimal alike
};

// GoogleTest finds this function through the namespace of its argument, so the two have to stay
// together. It keeps the bytes themselves out of the test's output.
void PrintTo(const round_trip_input& input, std::ostream* out) {
  *out << input.name << " (" << input.bytes.size() << " bytes)";
}

class RestoreOfInput : public testing::TestWithParam<round_trip_input> {};

// Whether the octal or decimal dump of bytes is also the dump of other bytes in the other
// of the two bases: then only BASE can say which it is. That takes a single line, whose
// offset reads the same in both, of cells that are bytes in both and whose characters are
// those bytes' too.
bool reads_as_other_bytes(const std::string& bytes, int base) {
  // Two lines are enough to tell the bases apart, as the second offset is 000020 in octal and
  // 000016 in decimal. A dump of no bytes gives no bytes in either base.
  if ((base != 8 && base != 10) || bytes.empty() || bytes.size() > 16) {
    return false;
  }
  const int other = base == 8 ? 10 : 8;
  const std::string text = reference_dump(bytes, base);
  std::string other_bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The cells start after six digits of offset and two spaces, and each takes three digits and a
    // space.
    const std::string cell = text.substr(8 + 4 * i, 3);
    if (cell.find_first_not_of(other == 8 ? "01234567" : "0123456789") != std::string::npos) {
      return false;
    }
    // The digits are read in the other base: the byte 8 is written 010 in octal, which is 10 in
    // decimal. An octal 377 read as decimal is over 255, so it can be no byte there and the base
    // is settled.
    const long value = std::stol(cell, nullptr, other);
    if (value > 255) {
      return false;
    }
    other_bytes += static_cast<char>(value);
  }
  // The characters have the last word. An octal 101 is "A", but a decimal 101 is "e", so that line
  // reads in one base only. The bytes 8 and 10 both show a dot, so for them the whole text is the
  // same and the answer is true.
  return other_bytes != bytes && reference_dump(other_bytes, other) == text;
}

// The reference dump, written apart from both programs, in every form a user may hold it:
// with or without its banner, with LF or CR LF line ends, with BASE given or told.
TEST_P(RestoreOfInput, GivesBackTheBytesOfEveryFormOfTheirDump) {
  const std::string& bytes = GetParam().bytes;
  for (int base : bases) {
    for (bool with_banner : {true, false}) {
      for (bool crlf : {false, true}) {
        SCOPED_TRACE("base " + std::to_string(base) + (with_banner ? ", banner" : "") +
                     (crlf ? ", CR LF" : ", LF"));
        const std::string dump = (with_banner ? banner : "") + reference_dump(bytes, base);
        const std::string text = crlf ? with_crlf(dump) : dump;
        expect_restores(text, bytes, {std::to_string(base)});
        // With BASE given, every form must restore. Without it the outcome depends on the bytes:
        // where octal and decimal would give different ones, the program has to ask and not pick
        // one of them.
        if (!reads_as_other_bytes(bytes, base)) {
          expect_restores(text, bytes);
          continue;
        }
        const program_result told = run_restore({scratch_file("ambiguous.txt", text)});
        EXPECT_EQ(told.status, 1);
        EXPECT_NE(told.err.find("give its BASE"), std::string::npos) << told.err;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Restore, RestoreOfInput, testing::ValuesIn(round_trip_inputs),
                         [](const testing::TestParamInfo<round_trip_input>& info) {
                           // The parameter's name stands in for the index that GoogleTest would
                           // otherwise put at the end of the test's name.
                           return std::string(info.param.name);
                         });

TEST(Restore, TakesABannerOfAnyVersion) {
  for (const char* version : {"1.2.0", "2.0.0~rc1", "1.0+git20261223", ""}) {
    SCOPED_TRACE(version);
    // An empty version leaves out the space before it as well, so the title then starts "vexlorn -
    // prints".
    std::string title = std::string("vexlorn") + (*version != '\0' ? " " : "") + version;
    expect_restores(title + " - prints a file as its bytes in base 2, 8, 10 or 16\n" +
                        "Written by the vexlorn developers\n" + reference_dump("Hi!", 16),
                    "Hi!");
  }
}

TEST(Restore, GivesBackWhatVexlornWroteOnThisPlatform) {
  const std::string bytes = random_bytes(5000, 7);
  const std::string input = scratch_file("written.bin", bytes);
  for (int base : bases) {
    SCOPED_TRACE(base);
    // The dump comes from the real program, banner and this platform's line ends included, and
    // goes to the restore as it was written.
    const program_result dump = run_vexlorn({input, std::to_string(base)});
    ASSERT_EQ(dump.status, 0);
    expect_restores(dump.out, bytes);
  }
}

TEST(Restore, ReadsOnWhereTheOffsetsWiden) {
  // Offsets gain a seventh digit at 256 KiB in base 8, 1,000,000 in base 10 and 16 MiB in
  // base 16; the line there is longer than the one above it.
  const struct {
    int base;
    std::size_t length;
  } cases[] = {{8, (256 << 10) + 20}, {10, 1000000 + 20}, {16, (16 << 20) + 20}};
  // The 20 bytes past each limit make one complete line and one of four bytes at the wider
  // offsets. Each limit is a multiple of 16, so the first wide offset starts a line: 1,000,000 is
  // 62,500 lines.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const std::string bytes = bytes_of_length(c.length);
    const std::string input = scratch_file("wide.bin", bytes);
    const program_result dump = run_vexlorn({input, std::to_string(c.base)});
    ASSERT_EQ(dump.status, 0);
    expect_restores(dump.out, bytes);
  }
}

TEST(Restore, OutputIsReplacedOnlyOnceTheWholeDumpHasRestored) {
  const std::string folder = case_folder("replace");
  const std::string bytes = bytes_of_length(100);
  const std::string dump = folder + "/dump.txt";
  write_file(dump, banner + reference_dump(bytes, 10));
  const std::string output = folder + "/output.bin";
  const struct {
    const char* name;
    bool exists;
  } cases[] = {{"new", false}, {"existing", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the output first makes each case start from its own state, whatever the one before
    // it left.
    std::filesystem::remove(std::filesystem::u8path(output));
    if (c.exists) {
      // The old content is more than 200 characters long, twice the 100 bytes restored, so a
      // restore that wrote over it without replacing it would leave a tail.
      write_file(output, "an older, longer content than the restored bytes will have" +
                             std::string(200, '.'));
    }
#if !defined(_WIN32)
    if (c.exists) {
      // This mode differs from what a new file gets under a usual mask, so the check below can
      // tell a kept mode from a fresh one.
      chmod(output.c_str(), 0640);
    }
#endif
    const program_result result = run_restore({"-o", output, dump});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(read_file(output) == bytes);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"dump.txt", "output.bin"}));
#if !defined(_WIN32)
    struct stat info {};
    stat(output.c_str(), &info);
    // An output that was there keeps its mode. A new one gets what any new file gets: 0666 less
    // the mask, which the restore inherits from this process.
    EXPECT_EQ(info.st_mode & 0777, c.exists ? 0640u : 0666u & ~umask_of_this_process());
#endif
  }
}

TEST(Restore, CommandLineAndStatuses) {
  const std::string bytes = "Hi!";
  const std::string dump = scratch_file("hi.txt", reference_dump(bytes, 16));
  const struct {
    std::vector<std::string> args;
    int status;
    const char* out_starts;
    const char* err_has;
    bool usage_follows;
  } cases[] = {
    {{"--help"},
     0,
     "Usage: vexlorn-restore [-o OUTPUT] [--cells-only [--loose]] DUMP [BASE]",
     "",
     false},
    {{"--version"}, 0, "vexlorn-restore " VEXLORN_VERSION, "", false},
    {{dump}, 0, "Hi!", "", false},
    {{"-o", "-", dump, "16"}, 0, "Hi!", "", false},
    {{"--", dump}, 0, "Hi!", "", false},
    {{}, 2, "", "no DUMP given", true},
    {{dump, "7"}, 2, "", "BASE must be 2, 8, 10 or 16, not 7", true},
    {{dump, "016"}, 2, "", "BASE must be 2, 8, 10 or 16, not 016", true},
    {{"--cells-only", dump}, 0, "Hi!", "", false},
    {{"--cells-only", "--loose", dump}, 2, "", "--loose needs the dump's BASE", true},
    {{"--loose", dump, "16"}, 2, "", "--loose needs --cells-only", true},
    {{"--bogus", dump}, 2, "", "unknown option --bogus", true},
    {{dump, "16", "more"}, 2, "", "too many arguments: more", true},
    {{"-o"}, 2, "", "-o needs an OUTPUT", true},
    {{"-o", "a", "-o", "b", dump}, 2, "", "-o is given twice, the second time for b", true},
    {{"--help", dump}, 2, "", "--help takes no other argument", true},
    {{"--help", "--bogus"}, 2, "", "unknown option --bogus", true},
    {{"--version", dump}, 2, "", "--version takes no other argument", true},
    {{"-h"},
     0,
     "Usage: vexlorn-restore [-o OUTPUT] [--cells-only [--loose]] DUMP [BASE]",
     "",
     false},
#if defined(_WIN32)
    {{"/?"},
     0,
     "Usage: vexlorn-restore [-o OUTPUT] [--cells-only [--loose]] DUMP [BASE]",
     "",
     false},
#endif
    {{scratch_dir() + "/no such dump"}, 2, "", "cannot open ", false},
    {{scratch_dir()}, 2, "", "cannot open ", false},
    {{"-o", scratch_dir() + "/no such folder/out", dump}, 2, "", "cannot write ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const program_result result = run_restore(c.args);
    EXPECT_EQ(result.status, c.status);
    // An empty expectation means nothing at all there, not any text.
    if (*c.out_starts == '\0') {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_EQ(result.out.substr(0, std::string(c.out_starts).size()), c.out_starts);
    }
    if (*c.err_has == '\0') {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(from_text_output(result.err).find(c.err_has), std::string::npos) << result.err;
    }
    EXPECT_EQ(result.err.find("Usage: vexlorn-restore") != std::string::npos, c.usage_follows);
  }
}

TEST(Restore, ReadsStandardInputAsBytes) {
  const std::string bytes = bytes_of_length(33);
  // The dump has CR LF ends and 33 bytes, two complete lines and one cell. It is given without a
  // BASE, so the base must be found in a text that arrives on standard input.
  const std::string dump = scratch_file("stdin.txt", with_crlf(reference_dump(bytes, 8)));
  const program_result result = run_restore({"-"}, output_target::file, dump);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.out == bytes);
  const std::string bad = scratch_file("stdin-bad.txt", "000000  ZZ\n");
  const program_result refused = run_restore({"-", "16"}, output_target::file, bad);
  EXPECT_EQ(refused.status, 1);
  // A dump without a path is named "(standard input)". The 24 characters compared end with the
  // first two letters of the message about the cell.
  EXPECT_EQ(from_text_output(refused.err).substr(0, 24), "(standard input):1:9: ce");
}

TEST(Restore, RefusedStandardOutputIsAFailedWrite) {
  const std::string bytes = random_bytes(200000, 3);
  const std::string dump = scratch_file("large.txt", reference_dump(bytes, 16));
  EXPECT_EQ(run_restore({dump}, output_target::full_device).status, 2);
  // A dump whose bytes are all still buffered when it ends: only the finish can fail.
  const std::string small = scratch_file("small.txt", reference_dump("Hello", 16));
  const program_result finished = run_restore({small}, output_target::full_device);
  EXPECT_EQ(finished.status, 2);
  EXPECT_NE(finished.err.find("cannot write standard output"), std::string::npos) << finished.err;
  for (const char* text : {"--help", "--version"}) {
    SCOPED_TRACE(text);
    const program_result result = run_restore({text}, output_target::full_device);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("cannot write standard output"), std::string::npos) << result.err;
#if !defined(_WIN32)
    // A terminal takes each line as it is written: the failed write is long past when the
    // last flush finds nothing left to write.
    const program_result on_terminal = run_restore({text}, output_target::hung_up_terminal);
    EXPECT_EQ(on_terminal.status, 2);
    EXPECT_NE(on_terminal.err.find("cannot write standard output"), std::string::npos)
        << on_terminal.err;
#endif
  }
#if defined(_WIN32)
  EXPECT_EQ(run_restore({dump}, output_target::closed_pipe).status, 2);
#else
  EXPECT_EQ(run_restore({dump}, output_target::closed_pipe).status, 128 + SIGPIPE);
#endif
}

#if !defined(_WIN32)
// An endless dump to a device that takes nothing: the first failed write ends the restore,
// within the time limit by far.
TEST(Restore, AnEndlessDumpToAFullDeviceEnds) {
  const program_result result = run_restore_after(
      {"timeout", "60", "sh", "-c", "\"$0\" /dev/zero 16 | exec \"$@\"", harness().program},
      {"-", "16"}, output_target::full_device);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("cannot write standard output"), std::string::npos) << result.err;
}
#endif

#if !defined(_WIN32)
// A dump whose reads fail part way (a terminal that hangs up) is a read error, not damage
// and not a clean end, with OUTPUT left as it was.
TEST(Restore, AReadErrorInMidDumpIsAFailedRead) {
  const struct {
    std::size_t length;  // of the dump's bytes, of which half are sent before the hang-up
    bool to_file;
  } cases[] = {{300, false}, {300, true}, {150000, false}};  // the last past the first buffer
  for (const auto& c : cases) {
    const std::string dump = banner + reference_dump(bytes_of_length(c.length), 16);
    const std::string sent = dump.substr(0, dump.size() / 2);
    const bool to_file = c.to_file;
    SCOPED_TRACE(std::to_string(sent.size()) + (to_file ? " to -o OUTPUT" : " to standard output"));
    const std::string folder = case_folder(to_file ? "read-error-o" : "read-error");
    const std::string output = folder + "/out.bin";
    write_file(output, "kept");
    const auto command_for = [&](const std::string& device) {
      return to_file ? restore_command({"-o", output, device, "16"})
                     : restore_command({device, "16"});
    };
    std::string device;
    const program_result result = run_on_failing_terminal(command_for, sent, 0, device);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "vexlorn-restore: cannot read " + device + ": Input/output error\n");
    EXPECT_EQ(read_file(output), "kept");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"out.bin"}));
  }
}

TEST(Restore, AnInterruptedRestoreLeavesNothingBehind) {
  // The one empty prefix runs the restore directly. Any further entry is a command to put before
  // it.
  std::vector<std::vector<std::string>> ways = {{}};
#if defined(VEXLORN_FAULT_INJECTION)
  // A file system without unnamed files: the new bytes have a hidden name to remove.
  ways.push_back({"env", "LD_PRELOAD=" VEXLORN_FAULT_INJECTION, "VEXLORN_FAULT=tmpfile"});
#endif
  for (const auto& prefix : ways) {
    SCOPED_TRACE(prefix.empty() ? "unnamed file" : "hidden name");
    // The default action of each of these signals ends the process, so each one could leave a
    // half-written file behind.
    for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                              SIGXCPU, SIGVTALRM, SIGPROF}) {
      SCOPED_TRACE(signal_number);
      const std::string folder = case_folder("interrupted-" + std::to_string(signal_number) +
                                             (prefix.empty() ? "" : "-hidden"));
      const std::string output = folder + "/output.bin";
      write_file(output, "kept");
      // Only the banner is sent, so the restore is waiting for the dump itself when the signal
      // comes.
      const int status = interrupt_restore(folder, output, banner, signal_number, prefix);
      // The program still has to end as one that the signal killed, not with a status of its own.
      EXPECT_EQ(status, 128 + signal_number);
      EXPECT_EQ(read_file(output), "kept");
      EXPECT_EQ(names_in(folder), (std::vector<std::string>{"output.bin"}));  // the FIFO went
    }
  }
#if defined(VEXLORN_FAULT_INJECTION)
  {
    // A signal that arrives ignored (nohup) stays ignored: the restore goes on and finishes.
    SCOPED_TRACE("an ignored SIGHUP, hidden name");
    const std::string folder = case_folder("interrupted-ignored");
    const std::string output = folder + "/output.bin";
    write_file(output, "kept");
    const std::string rest = reference_dump("Hi!", 16);
    // An ignored signal stays ignored across exec, so the trap in the shell reaches the restore.
    // The rest of the dump is handed over this time, as the restore has to live on and finish.
    const int status =
        interrupt_restore(folder, output, banner, SIGHUP,
                          {"sh", "-c", "trap '' HUP && exec \"$@\"", "sh", "env",
                           "LD_PRELOAD=" VEXLORN_FAULT_INJECTION, "VEXLORN_FAULT=tmpfile"},
                          &rest);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(output), "Hi!");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"output.bin"}));
  }
  {
    // `ulimit -t` sets both CPU limits, whose hard one kills: the hidden name must go first.
    SCOPED_TRACE("a CPU limit, hidden name");
    const std::string folder = case_folder("cpu-limit");
    const std::string output = folder + "/output.bin";
    write_file(output, "kept");
    // The limit of two seconds holds for each process in the pipe. The endless dump in base 2
    // keeps the restore busy until it is reached, and --core=0 keeps SIGXCPU from leaving a core
    // file.
    const program_result result = run_restore_after(
        {"prlimit", "--cpu=2", "--core=0", "sh", "-c", "\"$0\" /dev/zero 2 | exec \"$@\"",
         harness().program, "env", "LD_PRELOAD=" VEXLORN_FAULT_INJECTION, "VEXLORN_FAULT=tmpfile"},
        {"-o", output, "--cells-only", "-", "2"});
    // An end by the hard limit would show as 128 + SIGKILL, with no chance to remove the hidden
    // name.
    EXPECT_EQ(result.status, 128 + SIGXCPU);
    EXPECT_EQ(read_file(output), "kept");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"output.bin"}));
  }
#endif
  // Nothing can clean up after SIGKILL: only an unnamed file leaves nothing behind.
  const std::string folder = case_folder("interrupted-kill");
  const std::string output = folder + "/output.bin";
  write_file(output, "kept");
  // No prefix is given, so this run uses the way that needs no name on the disk.
  EXPECT_EQ(interrupt_restore(folder, output, banner, SIGKILL), 128 + SIGKILL);
  EXPECT_EQ(read_file(output), "kept");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"output.bin"}));
}
#endif

TEST(Restore, StandardOutputGetsEveryLineBeforeTheFault) {
  const std::string bytes = random_bytes(80000, 5);
  std::vector<std::string> lines = lines_of(reference_dump(bytes, 16));
  // The 80000 bytes make 5000 lines. Keeping 4998 of them puts the bad line deep in the dump,
  // where earlier bytes may have been written out long before.
  lines.resize(4998);
  lines.push_back("garbage\n");
  const std::string path = scratch_file("cut-short.txt", joined(lines));
  const program_result result = run_restore({path});
  EXPECT_EQ(result.status, 1);
  // The 4998 * 16 = 79968 bytes before the fault must all be there, those still in a buffer when
  // it is found included. With -o, a refused dump leaves the output alone instead.
  EXPECT_TRUE(result.out == bytes.substr(0, 4998 * 16)) << result.out.size() << " bytes";
}

// What Windows shells and editors do to a text file: a byte-order mark before it, UTF-16LE
// from PowerShell's >, a final Ctrl-Z from copy. Counted in characters, a fault is where
// it is in the plain dump.
TEST(Restore, ReadsADumpAsWindowsToolsSaveIt) {
  const std::string bytes = bytes_of_length(40);
  const auto utf16 = [](const std::string& text) {
    // The byte-order mark FF FE comes first, then each character as its low byte and a zero. That
    // is right for ASCII text, which is all that a dump holds.
    std::string units = "\xFF\xFE";
    for (char c : text) {
      units += c;
      units += '\0';
    }
    return units;
  };
  for (int base : bases) {
    SCOPED_TRACE(base);
    const std::string dump = with_crlf(banner + reference_dump(bytes, base));
    const std::string b = std::to_string(base);
    expect_restores("\xEF\xBB\xBF" + dump, bytes);
    expect_restores(utf16(dump), bytes);
    expect_restores(dump + "\x1A", bytes);
    // Here the Ctrl-Z is a UTF-16 character of two bytes, as against the single byte added after
    // the conversion below.
    expect_restores(utf16(dump + "\x1A"), bytes, {"--cells-only", b});
    expect_restores(utf16(dump) + "\x1A", bytes);  // copy /a's Ctrl-Z, one byte
    expect_restores("\xEF\xBB\xBF" + dump, bytes, {"--cells-only", b});
  }
  // Faults are placed as the user sees the text: the first line's columns start after the
  // byte-order mark, and a UTF-16 character outside ASCII is no digit, whatever its low byte.
  const std::string damaged =
      edited(with_crlf(banner + reference_dump(bytes, 16)), 4, "000010", "000011");
  // This dump has no banner, so the damaged cell is on the line that the byte-order mark begins.
  // Column 12 is the place of cell 1 without the mark; counting its bytes would move it.
  const std::string first_damaged =
      edited(with_crlf(reference_dump(bytes, 16)), 1, "0B 30", "0B 3G");
  std::string outside_ascii = utf16(with_crlf(reference_dump(bytes, 16)));
  outside_ascii[3] = '\x01';  // the first "0", U+0030, becomes U+0130
  const struct {
    std::string text;
    const char* place;
  } cases[] = {
      {"\xEF\xBB\xBF" + damaged, ":4:1: "},
      {utf16(damaged), ":4:1: "},
      {"\xEF\xBB\xBF" + first_damaged, ":1:12: "},
      {utf16(first_damaged), ":1:12: "},
      {outside_ascii, ":1:1: "},
      // A byte more than whole UTF-16 characters, after a whole dump or alone.
      {utf16(with_crlf(banner + reference_dump(bytes, 16))) + "v", ":6:1: "},
      {"\xFF\xFE"
       "v",
       ":1:1: "},
  };
  for (const auto& c : cases) {
    const std::string path = scratch_file("marked.txt", c.text);
    const program_result result = run_restore({path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.substr(0, path.size() + std::strlen(c.place)), path + c.place)
        << result.err;
  }
}

#if !defined(_WIN32)
TEST(Restore, AMessageIsOneLineWhateverTheName) {
  // The name holds a newline, an escape sequence for red text and the control character 9B, both
  // as a single byte and in its UTF-8 form C2 9B.
  const std::string path = scratch_dir() + "/line\nend \x1B[31mred\x9B" + "\xC2\x9B.txt";
  write_file(path, "damaged\n");
  const program_result result = run_restore({path, "16"});
  EXPECT_EQ(result.status, 1);
  // The one newline left is the message's own; the one in the name has to be shown as a backslash
  // and an "n".
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_NE(result.err.find("line\\nend \\x1B[31mred\\x9B\\xC2\\x9B.txt:1:1: "), std::string::npos)
      << result.err;
}

// Every message that names an argument shows its control characters escaped.
TEST(Restore, EveryMessageShowsANameEscaped) {
  // Control characters, and an overlong UTF-8 form of "/" that no terminal may take as one.
  const struct {
    std::string name;
    std::string shown;
    std::string never;  // what must not reach standard error raw
  } names[] = {
      {"\x1B[31m\n", "\\x1B[31m\\n", "\x1B"},
      {"a\xC0\xAF"
       "b",
       "a\\xC0\\xAFb", "\xC0\xAF"},
  };
  const std::string dump = scratch_file("escaped.txt", reference_dump("Hi!", 16));
  for (const auto& n : names) {
    SCOPED_TRACE(n.shown);
    const std::string& name = n.name;
    const std::string& shown = n.shown;
    const struct {
      const char* kind;
      std::vector<std::string> args;
      std::string says;
    } cases[] = {
        {"an unknown option", {"--" + name, dump}, "unknown option --" + shown + "\n"},
        {"a DUMP that cannot be opened",
         {scratch_dir() + "/" + name},
         "cannot open " + scratch_dir() + "/" + shown + ": "},
        {"an OUTPUT that cannot be written",
         {"-o", scratch_dir() + "/" + name + "/out", dump},
         "cannot write " + scratch_dir() + "/" + shown + "/out: "},
        {"a FILE that cannot be patched",
         {"--patch", scratch_dir() + "/" + name, dump, "16"},
         "cannot patch " + scratch_dir() + "/" + shown + ": "},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.kind);
      const program_result result = run_restore(c.args);
      EXPECT_EQ(result.status, 2);
      EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find(n.never), std::string::npos) << result.err;
    }
    // A DUMP whose reads fail: a link by that name to a terminal that hangs up.
    const std::string link = case_folder("escaped-read") + "/" + name;
    std::string device;
    const program_result result = run_on_failing_terminal(
        [&](const std::string& terminal) {
          std::filesystem::remove(link);
          std::filesystem::create_symlink(terminal, link);
          return restore_command({link, "16"});
        },
        reference_dump("Hi!", 16).substr(0, 10), 0, device);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("cannot read " + link.substr(0, link.size() - name.size()) + shown),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find(n.never), std::string::npos) << result.err;
  }
}
#endif

#if defined(_WIN32)
// A file that another program holds open without sharing is said to be in use, in Windows'
// own words, by every program that is refused it: not "permission denied".
TEST(Restore, AFileInUseIsSaidToBeByEveryProgram) {
  const std::string dump_text = reference_dump("Hi!", 16);
  const std::string held = scratch_file("held.txt", dump_text);
  const std::string other = scratch_file("other.txt", dump_text);
  const std::wstring name = std::filesystem::u8path(held).wstring();
  const HANDLE holder = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  char reason[300] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 ERROR_SHARING_VIOLATION, 0, reason, sizeof reason, nullptr);
  std::string in_use = reason;
  while (!in_use.empty() && (in_use.back() == '\n' || in_use.back() == '\r' ||
                             in_use.back() == ' ' || in_use.back() == '.')) {
    in_use.pop_back();
  }
  const struct {
    const char* kind;
    program_result result;
  } cases[] = {
      {"restore's DUMP", run_restore({held})},
      {"-o's OUTPUT", run_restore({"-o", held, other})},
      {"--patch's FILE", run_restore({"--patch", held, other})},
      {"slice's FILE", run_slice({held, "16", "0"})},
      {"find's FILE", run_find({held, "16", "Hi"})},
      {"diff's OLD", run_diff({held, other, "16"})},
  };
  CloseHandle(holder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(c.result.status, 2);
    EXPECT_NE(c.result.err.find(in_use), std::string::npos) << c.result.err;
    EXPECT_EQ(c.result.err.find("Permission denied"), std::string::npos) << c.result.err;
  }
}
#endif

}  // namespace
