// SPDX-License-Identifier: MIT
#include "run_program.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

#include "reference_dump.h"

namespace {

#if defined(_WIN32)
const char* const executable_suffix = ".exe";
const char* const platform_newline = "crlf";
#else
const char* const executable_suffix = "";
const char* const platform_newline = "lf";
#endif

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) {
    words.push_back(word);
  }
  return words;
}

harness_settings settings;

int next_run_number() {
  static std::atomic<int> counter{0};  // runs may start from several threads at once
  return ++counter;
}

#if defined(_WIN32)

[[noreturn]] void fail(const std::string& call) {
  throw std::runtime_error(call + " failed: Windows error " + std::to_string(GetLastError()));
}

// The harness speaks UTF-8; Windows takes names and command lines in UTF-16.
std::wstring wide(const std::string& text) {
  if (text.empty()) {
    return std::wstring();
  }
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length == 0) {
    fail("MultiByteToWideChar");
  }
  std::wstring converted(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      converted.data(), length);
  return converted;
}

// The folder of this test program, in UTF-8.
std::string own_directory(const char* /*argv0*/) {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  if (length == 0 || length == sizeof path / sizeof path[0]) {
    fail("GetModuleFileNameW");
  }
  return std::filesystem::path(std::wstring(path, length)).parent_path().u8string();
}

// Quotes one argument so that the C runtime's command-line parser gives it back unchanged.
std::string quote_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
    return arg;
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// The handles of one child's standard streams, closed on every way out of spawn.
struct child_handles {
  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE err = INVALID_HANDLE_VALUE;
  child_handles() = default;
  child_handles(const child_handles&) = delete;
  child_handles& operator=(const child_handles&) = delete;
  ~child_handles() {
    for (HANDLE handle : {in, out, err}) {
      if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
      }
    }
  }
};

HANDLE open_inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    fail("CreateFileW " + path);
  }
  return handle;
}

int spawn(const std::vector<std::string>& command, output_target target, const std::string& in_path,
          const std::string& out_path, const std::string& err_path) {
  std::string line;
  for (const std::string& word : command) {
    line += (line.empty() ? "" : " ") + quote_argument(word);
  }
  child_handles streams;
  streams.in = open_inheritable(in_path.empty() ? "NUL" : in_path, GENERIC_READ, OPEN_EXISTING);
  streams.err = open_inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  switch (target) {
    case output_target::file:
      streams.out = open_inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
      break;
    case output_target::full_device:
      // Windows has no such device: this relies on Wine mapping the Unix path to /dev/full.
      streams.out = open_inheritable("/dev/full", GENERIC_WRITE, OPEN_EXISTING);
      break;
    case output_target::closed:
      break;
    case output_target::hung_up_terminal:
      throw std::runtime_error("a hung-up terminal is a POSIX test");
    case output_target::closed_pipe: {
      SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      HANDLE pipe_read = INVALID_HANDLE_VALUE;
      if (!CreatePipe(&pipe_read, &streams.out, &inherit, 0)) {
        fail("CreatePipe");
      }
      CloseHandle(pipe_read);
      break;
    }
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = streams.in;
  startup.hStdOutput = streams.out;
  startup.hStdError = streams.err;
  PROCESS_INFORMATION process{};
  std::wstring wide_line = wide(line);
  const auto start = [&] {
    return CreateProcessW(nullptr, wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process) != 0;
  };
  // Wine on a loaded machine now and then fails a start with ERROR_INTERNAL_ERROR, no fault
  // of the program's: that start is made once more, and said. Any other failure is one.
  bool started = start();
  if (!started && GetLastError() == ERROR_INTERNAL_ERROR) {
    std::printf("note: starting %s failed with Windows error 1359; starting it again\n",
                line.c_str());
    started = start();
  }
  if (!started) {
    fail("CreateProcessW " + line);
  }
  CloseHandle(process.hThread);
  const bool waited = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0;
  DWORD code = 0;
  const bool known = waited && GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  if (!known) {
    fail("waiting for " + line);
  }
  return static_cast<int>(code);
}

#else

[[noreturn]] void fail(const std::string& call) {
  throw std::runtime_error(call + " failed: " + std::strerror(errno));
}

std::string own_directory(const char* argv0) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    self = std::filesystem::absolute(argv0);
  }
  return self.parent_path().string();
}

// In a forked child, where only _exit is safe: 126 says that its streams could not be set.
void redirect(const char* path, int flags, int fd) {
  const int opened = open(path, flags, 0644);
  if (opened < 0 || dup2(opened, fd) < 0) {
    _exit(126);
  }
  close(opened);
}

void move_fd(int from, int to) {
  if (dup2(from, to) < 0) {
    _exit(126);
  }
  close(from);
}

// In a forked child: becomes the command, or exits 127 as a shell would.
[[noreturn]] void exec_command(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  signal(SIGPIPE, SIG_DFL);
  execvp(argv[0], argv.data());
  _exit(127);
}

int decode_status(int status) {
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

int wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      fail("waitpid");
    }
  }
  return decode_status(status);
}

int spawn(const std::vector<std::string>& command, output_target target, const std::string& in_path,
          const std::string& out_path, const std::string& err_path) {
  int pipe_ends[2] = {-1, -1};
  if (target == output_target::closed_pipe && pipe(pipe_ends) != 0) {
    fail("pipe");
  }
  if (target == output_target::hung_up_terminal) {
    // The terminal's device stays; its other side goes before the child writes.
    if (openpty(&pipe_ends[0], &pipe_ends[1], nullptr, nullptr, nullptr) != 0) {
      fail("openpty");
    }
    close(pipe_ends[0]);
    pipe_ends[0] = -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    redirect(in_path.empty() ? "/dev/null" : in_path.c_str(), O_RDONLY, 0);
    redirect(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 2);
    switch (target) {
      case output_target::file:
        redirect(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 1);
        break;
      case output_target::full_device:
        redirect("/dev/full", O_WRONLY, 1);
        break;
      case output_target::closed:
        close(1);
        break;
      case output_target::closed_pipe:
        close(pipe_ends[0]);
        move_fd(pipe_ends[1], 1);
        break;
      case output_target::hung_up_terminal:
        move_fd(pipe_ends[1], 1);
        break;
    }
    exec_command(command);
  }
  const int fork_errno = errno;
  if (target == output_target::closed_pipe) {
    close(pipe_ends[0]);  // the reader goes before the child writes: a closed pipe
  }
  if (pipe_ends[1] >= 0) {
    close(pipe_ends[1]);
  }
  if (child < 0) {
    errno = fork_errno;
    fail("fork");
  }
  const int status = wait_for(child);
  if (status == 126) {
    throw std::runtime_error("the child could not set up its standard streams");
  }
  return status;
}

#endif

std::vector<std::string> program_command(const std::string& program,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> command = settings.launcher;
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

program_result run_command(const std::vector<std::string>& command, output_target target,
                           const std::string& input_path) {
  const std::string stem = scratch_dir() + "/run" + std::to_string(next_run_number());
  program_result result;
  result.status = spawn(command, target, input_path, stem + ".out", stem + ".err");
  // Only a file target leaves standard output behind to read.
  result.out = target == output_target::file ? read_file(stem + ".out") : std::string();
  result.err = read_file(stem + ".err");
  std::remove((stem + ".out").c_str());
  std::remove((stem + ".err").c_str());
  return result;
}

}  // namespace

void configure_harness(int argc, char** argv) {
  struct setting {
    const char* flag;
    const char* variable;
    std::string value;
  };
  setting given[] = {
      {"--program=", "VEXLORN_PROGRAM", ""},
      {"--restore-program=", "VEXLORN_RESTORE_PROGRAM", ""},
      {"--slice-program=", "VEXLORN_SLICE_PROGRAM", ""},
      {"--launcher=", "VEXLORN_LAUNCHER", ""},
      {"--fixtures=", "VEXLORN_FIXTURES", ""},
      {"--newline=", "VEXLORN_NEWLINE", ""},
  };
  bool help = false;
  for (setting& each : given) {
    each.value = environment(each.variable);
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    help = help || arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?";
    for (setting& each : given) {
      if (arg.rfind(each.flag, 0) == 0) {
        each.value = arg.substr(std::string(each.flag).size());
      }
    }
  }
  if (help) {
    std::printf(
        "\nHarness options (each can also be set by the environment variable named):\n"
        "  --program=PATH          the vexlorn to test (VEXLORN_PROGRAM)\n"
        "  --restore-program=PATH  the vexlorn-restore to test (VEXLORN_RESTORE_PROGRAM)\n"
        "  --slice-program=PATH    the vexlorn-slice to test (VEXLORN_SLICE_PROGRAM)\n"
        "  --launcher=WORDS        put in front of each program, such as \"valgrind -q\" or\n"
        "                          wine (VEXLORN_LAUNCHER)\n"
        "  --fixtures=DIR          the fixture files (VEXLORN_FIXTURES)\n"
        "  --newline=crlf|lf       the line ends of the programs' text (VEXLORN_NEWLINE)\n"
        "Without them, the programs, fixtures and line ends of this build are tested.\n");
  }
  const std::string tests_dir = own_directory(argc > 0 ? argv[0] : "");
  const std::string build_dir = std::filesystem::u8path(tests_dir).parent_path().u8string();
  const auto value_or = [](const std::string& value, const std::string& fallback) {
    return value.empty() ? fallback : value;
  };
  settings.program = value_or(given[0].value, build_dir + "/vexlorn" + executable_suffix);
  settings.restore_program =
      value_or(given[1].value, build_dir + "/vexlorn-restore" + executable_suffix);
  settings.slice_program =
      value_or(given[2].value, build_dir + "/vexlorn-slice" + executable_suffix);
  settings.launcher = split_words(given[3].value);
  settings.fixtures = value_or(given[4].value, tests_dir + "/fixtures");
  settings.crlf = value_or(given[5].value, platform_newline) == "crlf";
#if !defined(_WIN32)
  // A test that writes into a FIFO whose reader has gone gets an error, not a signal.
  signal(SIGPIPE, SIG_IGN);
#endif
}

const harness_settings& harness() {
  return settings;
}

std::string scratch_dir() {
  static const std::string dir = [] {
    std::string base = environment("VEXLORN_SCRATCH");
    if (base.empty()) {
      base = std::filesystem::temp_directory_path().u8string();
    }
    const auto path =
        std::filesystem::u8path(base) / ("vexlorn-tests-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
    return path.u8string();
  }();
  return dir;
}

std::string case_folder(const std::string& name) {
  const std::string folder = scratch_dir() + "/" + name;
  std::filesystem::remove_all(std::filesystem::u8path(folder));
  std::filesystem::create_directories(std::filesystem::u8path(folder));
  return folder;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder))) {
    names.push_back(entry.path().filename().u8string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string as_text_output(const std::string& text) {
  return settings.crlf ? with_crlf(text) : text;
}

std::string from_text_output(const std::string& text) {
  if (!settings.crlf) {
    return text;
  }
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      plain += text[i];
    }
  }
  return plain;
}

std::string read_file(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
  if (!(out << contents) || !out.flush()) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::vector<std::string> vexlorn_command(const std::vector<std::string>& args) {
  return program_command(settings.program, args);
}

std::vector<std::string> restore_command(const std::vector<std::string>& args) {
  return program_command(settings.restore_program, args);
}

program_result run_vexlorn(const std::vector<std::string>& args, output_target target) {
  return run_command(program_command(settings.program, args), target, "");
}

program_result run_restore(const std::vector<std::string>& args, output_target target,
                           const std::string& input_path) {
  return run_command(program_command(settings.restore_program, args), target, input_path);
}

program_result run_command_line(const std::vector<std::string>& command) {
  return run_command(command, output_target::file, "");
}

std::vector<std::string> slice_command(const std::vector<std::string>& args) {
  return program_command(settings.slice_program, args);
}

program_result run_slice(const std::vector<std::string>& args, output_target target,
                         const std::string& input_path) {
  return run_command(program_command(settings.slice_program, args), target, input_path);
}

program_result run_restore_after(const std::vector<std::string>& prefix,
                                 const std::vector<std::string>& args, output_target target) {
  std::vector<std::string> command = prefix;
  const std::vector<std::string> restore = program_command(settings.restore_program, args);
  command.insert(command.end(), restore.begin(), restore.end());
  return run_command(command, target, "");
}

#if defined(_WIN32)

program_result run_on_named_pipe(const std::string& base, const std::string& bytes, bool disconnect,
                                 std::string& pipe_name) {
  pipe_name = "\\\\.\\pipe\\vexlorn-tests-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(next_run_number());
  const std::wstring name = wide(pipe_name);
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    fail("CreateNamedPipeW " + pipe_name);
  }
  std::thread server([&] {
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      DWORD written = 0;
      WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
      FlushFileBuffers(pipe);  // returns once the client has read everything
      if (disconnect) {
        DisconnectNamedPipe(pipe);
      }
    }
    CloseHandle(pipe);
  });
  program_result result;
  try {
    result = run_vexlorn({pipe_name, base});
  } catch (...) {
    result.status = -1;
  }
  // A program that never connected leaves the server waiting: a client of our own ends it.
  HANDLE client = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (client != INVALID_HANDLE_VALUE) {
    CloseHandle(client);
  }
  server.join();
  return result;
}

#else

namespace {

using clock_type = std::chrono::steady_clock;

// What one watched run holds, released on every way out, a failure included.
struct watched_run {
  std::string fifo;
  int reader = -1;        // the harness's end of the program's standard output
  int program_side = -1;  // the program's end, until the child has it
  int writer = -1;        // the harness's end of the source
  pid_t child = -1;
  watched_run() = default;
  watched_run(const watched_run&) = delete;
  watched_run& operator=(const watched_run&) = delete;
  ~watched_run() {
    for (int fd : {writer, program_side, reader}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    if (child > 0) {
      kill(child, SIGKILL);  // harmless when it has already been waited for
      waitpid(child, nullptr, 0);
    }
    if (!fifo.empty()) {
      std::remove(fifo.c_str());
    }
  }
};

// Reads what arrives until it reads `awaited` or can no longer become it: a wrong character
// ends the wait at once, the deadline only when nothing more comes.
std::string read_until(int fd, const std::string& awaited, int timeout_ms) {
  std::string shown;
  const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  while (shown.size() < awaited.size() && awaited.compare(0, shown.size(), shown) == 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) {
      break;
    }
    shown.append(chunk, static_cast<std::size_t>(got));
  }
  return shown;
}

void write_all(int fd, const std::string& bytes, const std::string& what) {
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    fail("write to " + what);
  }
}

// Waits up to timeout_ms for the child to end; its status, or -1 while it still runs.
int status_within(pid_t child, int timeout_ms) {
  const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  do {
    int status = 0;
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) {
      return decode_status(status);
    }
    if (ended < 0 && errno != EINTR) {
      fail("waitpid");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (clock_type::now() < deadline);
  return -1;
}

// A terminal that passes the text through as written, without its own line-end mapping.
void open_raw_terminal(int& harness_side, int& device_side) {
  if (openpty(&harness_side, &device_side, nullptr, nullptr, nullptr) != 0) {
    fail("openpty");
  }
  // The child must not hold the harness's side: the device would never hang up.
  if (fcntl(harness_side, F_SETFD, FD_CLOEXEC) != 0) {
    fail("fcntl");
  }
  termios mode{};
  if (tcgetattr(device_side, &mode) != 0) {
    fail("tcgetattr");
  }
  cfmakeraw(&mode);
  if (tcsetattr(device_side, TCSANOW, &mode) != 0) {
    fail("tcsetattr");
  }
}

void open_watcher(watcher watch, int& reader, int& program_side) {
  if (watch == watcher::terminal) {
    open_raw_terminal(reader, program_side);
    return;
  }
  // The child must not hold the reading end: the pipe would never lose its reader.
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  reader = ends[0];
  program_side = ends[1];
}

// Starts the command with its standard output on program_side, which the child takes, or
// in the file out_path; its standard error goes to err_path where one is given.
pid_t start_command(const std::vector<std::string>& command, int& program_side,
                    const std::string& out_path, const std::string& err_path = "") {
  const pid_t child = fork();
  if (child == 0) {
    redirect("/dev/null", O_RDONLY, 0);
    if (program_side >= 0) {
      move_fd(program_side, 1);
    } else {
      redirect(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 1);
    }
    if (!err_path.empty()) {
      redirect(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 2);
    }
    exec_command(command);
  }
  if (child < 0) {
    fail("fork");
  }
  if (program_side >= 0) {
    close(program_side);
    program_side = -1;
  }
  return child;
}

}  // namespace

slow_source_run run_on_slow_source(const slow_source_plan& plan) {
  watched_run run;
  const std::string fifo = scratch_dir() + "/slow-source-" + std::to_string(next_run_number());
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    fail("mkfifo " + fifo);
  }
  run.fifo = fifo;
  open_watcher(plan.watch, run.reader, run.program_side);
  run.child = start_command(vexlorn_command({fifo, plan.base}), run.program_side, "");

  slow_source_run result;
  result.before_writer = read_until(run.reader, plan.awaited_before_writer, plan.timeout_ms);
  run.writer = open(fifo.c_str(), O_WRONLY);  // the program is waiting in its open
  if (run.writer < 0) {
    fail("open " + fifo);
  }
  write_all(run.writer, plan.bytes, fifo);
  result.while_open = read_until(run.reader, plan.awaited, plan.timeout_ms);

  if (plan.reader_quits) {
    close(run.reader);
    run.reader = -1;
    // More comes from the source, which stays open: the program's next write fails.
    if (write(run.writer, plan.bytes.data(), plan.bytes.size()) < 0 && errno != EPIPE) {
      fail("write to " + fifo);
    }
    result.status = status_within(run.child, plan.timeout_ms);
    result.ended_while_open = result.status >= 0;
    if (result.ended_while_open) {
      run.child = -1;
    }
    return result;
  }
  result.status = status_within(run.child, 0);
  result.ended_while_open = result.status >= 0;
  close(run.writer);  // the end of the file: the program finishes its dump and exits
  run.writer = -1;
  char rest[4096];
  while (read(run.reader, rest, sizeof rest) > 0) {
  }
  if (!result.ended_while_open) {
    result.status = wait_for(run.child);
  }
  run.child = -1;
  return result;
}

int interrupt_restore(const std::string& folder, const std::string& output,
                      const std::string& first, int signal_number,
                      const std::vector<std::string>& prefix, const std::string* rest) {
  watched_run run;
  const std::string fifo = folder + "/slow.dump";
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    fail("mkfifo " + fifo);
  }
  run.fifo = fifo;
  std::vector<std::string> command = prefix;
  const std::vector<std::string> restore =
      program_command(settings.restore_program, {"-o", output, fifo});
  command.insert(command.end(), restore.begin(), restore.end());
  run.child = fork();
  if (run.child == 0) {
    redirect("/dev/null", O_RDONLY, 0);
    redirect("/dev/null", O_WRONLY, 2);
    exec_command(command);
  }
  if (run.child < 0) {
    fail("fork");
  }
  run.writer = open(fifo.c_str(), O_WRONLY);
  if (run.writer < 0) {
    fail("open " + fifo);
  }
  write_all(run.writer, first, fifo);
  // OUTPUT is opened before the dump's first read: once the FIFO is empty, the restore is
  // under way, its new bytes' file open.
  const auto unread = [&run] {
    int count = 0;
    if (ioctl(run.writer, FIONREAD, &count) != 0) {
      fail("ioctl FIONREAD");
    }
    return count;
  };
  const auto deadline = clock_type::now() + std::chrono::seconds(10);
  while (unread() > 0 && clock_type::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(run.child, signal_number);
  if (rest != nullptr) {
    // A restore that the signal ended has no reader left: the write then fails, harmlessly.
    if (write(run.writer, rest->data(), rest->size()) < 0 && errno != EPIPE) {
      fail("write to " + fifo);
    }
    close(run.writer);
    run.writer = -1;
  }
  const int status = wait_for(run.child);
  run.child = -1;
  return status;
}

program_result run_on_failing_terminal(const command_maker& command_for, const std::string& bytes,
                                       std::size_t awaited_size, std::string& device_name) {
  watched_run run;
  int harness_side = -1;
  open_raw_terminal(harness_side, run.program_side);
  run.writer = harness_side;
  device_name = ttyname(run.program_side);
  const std::string out_path = scratch_dir() + "/failing-" + std::to_string(next_run_number());
  const std::string err_path = out_path + ".err";
  int no_watcher = -1;
  run.child = start_command(command_for(device_name), no_watcher, out_path, err_path);
  // The hang-up discards what the device still holds: wait until the program has read it.
  // The bytes reach the device's queue soon after the write, and leave it when they are
  // read; a program that delivers before it waits shows that it read them, too.
  const auto unread = [&run] {
    int count = 0;
    if (ioctl(run.program_side, FIONREAD, &count) != 0) {
      fail("ioctl FIONREAD");
    }
    return count;
  };
  // A terminal's queue holds a few KiB, and drops what comes while it is full: the bytes go
  // in pieces that fit it, each once the one before has been read.
  constexpr std::size_t piece = 2048;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const auto drained_by = clock_type::now() + std::chrono::seconds(10);
    while (at > 0 && unread() > 0 && clock_type::now() < drained_by) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    write_all(run.writer, bytes.substr(at, piece), device_name);
  }
  const auto size_now = [&out_path] {
    std::error_code no_file_yet;
    const auto size = std::filesystem::file_size(out_path, no_file_yet);
    return no_file_yet ? 0 : size;
  };
  const auto arrived_by = clock_type::now() + std::chrono::milliseconds(200);
  while (unread() == 0 && size_now() < awaited_size && clock_type::now() < arrived_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto deadline = clock_type::now() + std::chrono::seconds(10);
  while (unread() > 0 && size_now() < awaited_size && clock_type::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Only a read that waits when the hang-up comes fails; one that starts after it reads the
  // end of the input. So the hang-up waits until the program is in that read, with nothing
  // left in the queue for a while: bytes still on their way into the queue show by then.
  const std::string syscall_path = "/proc/" + std::to_string(run.child) + "/syscall";
  const auto reading = [&syscall_path] {
    std::ifstream in(syscall_path);
    long number = -1;
    return (in >> number) && number == SYS_read;
  };
  auto waiting_since = clock_type::now();
  while (clock_type::now() < deadline &&
         clock_type::now() - waiting_since < std::chrono::milliseconds(20)) {
    if (unread() > 0 || !reading()) {
      waiting_since = clock_type::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(run.writer);  // the hang-up: the program's waiting read fails
  run.writer = -1;
  program_result result;
  result.status = wait_for(run.child);
  run.child = -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return result;
}

#endif
