#include "run_program.h"

#include <cstdio>
#include <cstdlib>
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

HANDLE open_inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int spawn(const std::vector<std::string>& command, output_target target,
          const std::string& out_path, const std::string& err_path) {
  std::string line;
  for (const std::string& word : command) {
    line += (line.empty() ? "" : " ") + quote_argument(word);
  }
  HANDLE in = open_inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE err = open_inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE pipe_read = INVALID_HANDLE_VALUE;
  switch (target) {
    case output_target::file:
      out = open_inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
      break;
    case output_target::full_device:
      out = open_inheritable("/dev/full", GENERIC_WRITE, OPEN_EXISTING);
      break;
    case output_target::closed:
      break;
    case output_target::closed_pipe: {
      SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      CreatePipe(&pipe_read, &out, &inherit, 0);
      CloseHandle(pipe_read);
      break;
    }
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    throw std::runtime_error("cannot start " + line);
  }
  for (HANDLE handle : {in, out, err}) {
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

#else

void redirect(const char* path, int flags, int fd) {
  const int opened = open(path, flags, 0644);
  if (opened < 0 || dup2(opened, fd) < 0) {
    _exit(126);
  }
  close(opened);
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

int spawn(const std::vector<std::string>& command, output_target target,
          const std::string& out_path, const std::string& err_path) {
  int pipe_ends[2] = {-1, -1};
  if (target == output_target::closed_pipe && pipe(pipe_ends) != 0) {
    throw std::runtime_error("cannot make a pipe");
  }
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("cannot fork");
  }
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
        dup2(pipe_ends[1], 1);
        close(pipe_ends[1]);
        break;
    }
    exec_command(command);
  }
  if (target == output_target::closed_pipe) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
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
  settings.program = program;
  settings.launcher = split_words(launcher);
  if (!fixtures.empty()) {
    settings.fixtures = fixtures;
  }
  settings.crlf = newline == "crlf";
}

const harness_settings& harness() {
  return settings;
}

std::string scratch_dir() {
  static const std::string dir = [] {
    std::string base = environment("VEXLORN_SCRATCH");
    if (base.empty()) {
      base = std::filesystem::temp_directory_path().string();
    }
    const auto path =
        std::filesystem::path(base) / ("vexlorn-tests-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
    return path.string();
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
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

program_result run_vexlorn(const std::vector<std::string>& args, output_target target) {
  const std::vector<std::string> command = program_command(args);
  const std::string stem = scratch_dir() + "/run" + std::to_string(next_run_number());
  program_result result;
  result.status = spawn(command, target, stem + ".out", stem + ".err");
  result.out = read_file(stem + ".out");
  result.err = read_file(stem + ".err");
  std::remove((stem + ".out").c_str());
  std::remove((stem + ".err").c_str());
  return result;
}

#if !defined(_WIN32)

std::string terminal_output_while_open(const std::string& base, const std::string& bytes,
                                       const std::string& awaited, int timeout_ms) {
  const std::string fifo = scratch_dir() + "/terminal-source";
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    throw std::runtime_error("cannot make a FIFO");
  }
  int terminal = -1;
  int program_side = -1;
  if (openpty(&terminal, &program_side, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("cannot open a terminal");
  }
  termios mode{};
  tcgetattr(program_side, &mode);
  cfmakeraw(&mode);  // the text as written, without the terminal's own line-end mapping
  tcsetattr(program_side, TCSANOW, &mode);

  const std::vector<std::string> command = program_command({fifo, base});
  const pid_t child = fork();
  if (child == 0) {
    redirect("/dev/null", O_RDONLY, 0);
    dup2(program_side, 1);
    close(program_side);
    close(terminal);
    exec_command(command);
  }
  close(program_side);
  const int writer = open(fifo.c_str(), O_WRONLY);  // waits for the program to open it
  if (write(writer, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot feed the FIFO");
  }

  std::string shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (shown.size() < awaited.size() ||
         shown.compare(shown.size() - awaited.size(), awaited.size(), awaited) != 0) {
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

  close(writer);  // the end of the file: the program finishes its dump and exits
  char rest[4096];
  while (read(terminal, rest, sizeof rest) > 0) {
  }
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  std::remove(fifo.c_str());
  return shown;
}

#endif
