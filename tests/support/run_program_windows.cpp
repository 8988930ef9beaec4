// SPDX-License-Identifier: MIT
// The harness on Windows: a program started with CreateProcessW, its streams redirected to
// files; a named pipe as a source.
#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "run_program_platform.h"

const char* const executable_suffix = ".exe";
const char* const platform_newline = "crlf";

void ignore_broken_pipes() {}  // Windows has no SIGPIPE: a write to a closed pipe fails

namespace {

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

}  // namespace

std::string own_directory(const char* /*argv0*/) {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  if (length == 0 || length == sizeof path / sizeof path[0]) {
    fail("GetModuleFileNameW");
  }
  return std::filesystem::path(std::wstring(path, length)).parent_path().u8string();
}

namespace {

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

}  // namespace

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
