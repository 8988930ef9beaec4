// SPDX-License-Identifier: MIT
#include "run_program.h"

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
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#endif

namespace {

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
  static int counter = 0;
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

int spawn(const std::vector<std::string>& command, output_target target,
          const std::string& out_path, const std::string& err_path) {
  std::string line;
  for (const std::string& word : command) {
    line += (line.empty() ? "" : " ") + quote_argument(word);
  }
  child_handles streams;
  streams.in = open_inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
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
  if (!CreateProcessW(nullptr, wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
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
  execvp(argv[0], argv.data());
  _exit(127);
}

int wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      fail("waitpid");
    }
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

int spawn(const std::vector<std::string>& command, output_target target,
          const std::string& out_path, const std::string& err_path) {
  int pipe_ends[2] = {-1, -1};
  if (target == output_target::closed_pipe && pipe(pipe_ends) != 0) {
    fail("pipe");
  }
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    redirect("/dev/null", O_RDONLY, 0);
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
    }
    exec_command(command);
  }
  const int fork_errno = errno;
  if (target == output_target::closed_pipe) {
    close(pipe_ends[0]);  // the reader goes before the child writes: a closed pipe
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

std::vector<std::string> program_command(const std::vector<std::string>& args) {
  if (settings.program.empty()) {
    throw std::runtime_error("no program to test: pass --program= or set VEXLORN_PROGRAM");
  }
  std::vector<std::string> command = settings.launcher;
  command.push_back(settings.program);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

}  // namespace

void configure_harness(int argc, char** argv) {
  std::string program = environment("VEXLORN_PROGRAM");
  std::string launcher = environment("VEXLORN_LAUNCHER");
  std::string fixtures = environment("VEXLORN_FIXTURES");
  std::string newline = environment("VEXLORN_NEWLINE");
  const struct {
    const char* flag;
    std::string* value;
  } flags[] = {{"--program=", &program},
               {"--launcher=", &launcher},
               {"--fixtures=", &fixtures},
               {"--newline=", &newline}};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    for (const auto& flag : flags) {
      if (arg.rfind(flag.flag, 0) == 0) {
        *flag.value = arg.substr(std::string(flag.flag).size());
      }
    }
  }
  settings.program = program.empty() ? VEXLORN_BUILT_PROGRAM : program;
  settings.launcher = split_words(launcher);
  settings.fixtures = fixtures.empty() ? VEXLORN_SOURCE_FIXTURES : fixtures;
  settings.crlf = (newline.empty() ? VEXLORN_TEXT_NEWLINE : newline) == std::string("crlf");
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

std::string as_text_output(const std::string& text) {
  if (!settings.crlf) {
    return text;
  }
  std::string translated;
  for (char c : text) {
    if (c == '\n') {
      translated += '\r';
    }
    translated += c;
  }
  return translated;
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

program_result run_vexlorn(const std::vector<std::string>& args, output_target target) {
  const std::vector<std::string> command = program_command(args);
  const std::string stem = scratch_dir() + "/run" + std::to_string(next_run_number());
  program_result result;
  result.status = spawn(command, target, stem + ".out", stem + ".err");
  // Only a file target leaves standard output behind to read.
  result.out = target == output_target::file ? read_file(stem + ".out") : std::string();
  result.err = read_file(stem + ".err");
  std::remove((stem + ".out").c_str());
  std::remove((stem + ".err").c_str());
  return result;
}

#if !defined(_WIN32)

namespace {

// What terminal_output_while_open holds, released on every way out, a failure included.
struct terminal_run {
  std::string fifo;
  int terminal = -1;
  int program_side = -1;
  int writer = -1;
  pid_t child = -1;
  terminal_run() = default;
  terminal_run(const terminal_run&) = delete;
  terminal_run& operator=(const terminal_run&) = delete;
  ~terminal_run() {
    for (int fd : {writer, program_side, terminal}) {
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

// Reads what the terminal shows until it reads `awaited` or can no longer become it: a
// wrong character ends the wait at once, the deadline only when nothing more comes.
std::string read_until(int terminal, const std::string& awaited, int timeout_ms) {
  std::string shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (shown.size() < awaited.size() && awaited.compare(0, shown.size(), shown) == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{terminal, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    char chunk[4096];
    const ssize_t got = read(terminal, chunk, sizeof chunk);
    if (got <= 0) {
      break;
    }
    shown.append(chunk, static_cast<std::size_t>(got));
  }
  return shown;
}

}  // namespace

std::string terminal_output_while_open(const std::string& base, const std::string& bytes,
                                       const std::string& awaited, int timeout_ms) {
  terminal_run run;
  const std::string fifo = scratch_dir() + "/terminal-source";
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    fail("mkfifo " + fifo);
  }
  run.fifo = fifo;
  if (openpty(&run.terminal, &run.program_side, nullptr, nullptr, nullptr) != 0) {
    fail("openpty");
  }
  termios mode{};
  if (tcgetattr(run.program_side, &mode) != 0) {
    fail("tcgetattr");
  }
  cfmakeraw(&mode);  // the text as written, without the terminal's own line-end mapping
  if (tcsetattr(run.program_side, TCSANOW, &mode) != 0) {
    fail("tcsetattr");
  }

  const std::vector<std::string> command = program_command({fifo, base});
  run.child = fork();
  if (run.child == 0) {
    redirect("/dev/null", O_RDONLY, 0);
    move_fd(run.program_side, 1);
    close(run.terminal);
    exec_command(command);
  }
  if (run.child < 0) {
    fail("fork");
  }
  close(run.program_side);
  run.program_side = -1;
  run.writer = open(fifo.c_str(), O_WRONLY);  // waits for the program to open it
  if (run.writer < 0) {
    fail("open " + fifo);
  }
  if (write(run.writer, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    fail("write to " + fifo);
  }

  const std::string shown = read_until(run.terminal, awaited, timeout_ms);

  close(run.writer);  // the end of the file: the program finishes its dump and exits
  run.writer = -1;
  char rest[4096];
  while (read(run.terminal, rest, sizeof rest) > 0) {
  }
  wait_for(run.child);
  run.child = -1;
  return shown;
}

#endif
