// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Writes a file's replacement under a temporary name in the same folder, then moves it over the
// final name, so the old contents stay until the new ones are complete. `open_output_beside` makes
// the temporary file and returns a stream; the caller then ends with either `replace_with_output`
// or `discard_output`, both of which close that stream. The names and the error text are file-wide
// state shared with the interrupt handlers, so one output can be in progress at a time. Windows
// and POSIX have separate versions of each step.
char error_text[256];

// Has to run before any cleanup call, which could overwrite `errno`.
void remember_errno() {
  std::snprintf(error_text, sizeof error_text, "%s", std::strerror(errno));
}

#if defined(_WIN32)

wchar_t temporary_name[longest_windows_name + 64];
// Only the pointer is kept, so the caller's string must stay alive until the output is replaced or
// discarded.
const wchar_t* final_name = nullptr;

void remember_windows_error() {
  const DWORD code = GetLastError();
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, error_text, sizeof error_text, nullptr);
  // System messages end in a line break and often a full stop; trimming them lets the text sit
  // inside a longer message.
  while (length > 0 && (error_text[length - 1] == '\n' || error_text[length - 1] == '\r' ||
                        error_text[length - 1] == ' ' || error_text[length - 1] == '.')) {
    error_text[--length] = '\0';
  }
  if (length == 0) {
    std::snprintf(error_text, sizeof error_text, "Windows error %lu",
                  static_cast<unsigned long>(code));
  }
}

// NAME.restoring-N in NAME's folder: a move within one volume replaces NAME in one step.
void name_temporary_file(const wchar_t* name, std::size_t length, unsigned long number) {
  std::wmemcpy(temporary_name, name, length);
  const wchar_t suffix[] = L".restoring-";
  std::wmemcpy(temporary_name + length, suffix, sizeof suffix / sizeof suffix[0] - 1);
  length += sizeof suffix / sizeof suffix[0] - 1;
  wchar_t digits[24];
  int count = 0;
  // Digits come out lowest first and are copied back in reverse. Testing at the end gives zero its
  // one digit.
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0) {
    temporary_name[length++] = digits[--count];
  }
  temporary_name[length] = L'\0';
}

// Ctrl+C and the console's close: the file is opened for shared deletion, so it can be
// marked for removal now and goes when the process ends.
BOOL WINAPI remove_on_interrupt(DWORD /*event*/) {
  DeleteFileW(temporary_name);
  return FALSE;  // the default handler then ends the process
}

#else

char temporary_name[4096 + 64];
const char* final_name = nullptr;
// Shared with the signal handler, hence the type: it is 1 only while `temporary_name` holds a file
// of ours to remove.
volatile std::sig_atomic_t temporary_exists = 0;

// Interrupted: the half-written file goes, then the signal does what it would have done.
void remove_on_signal(int signal_number) {
  if (temporary_exists != 0) {
    unlink(temporary_name);
  }
  // With the default action back, raising the signal again ends the process by that signal, so a
  // parent sees the true cause.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// The permissions of the file being replaced, or those a new file gets.
mode_t mode_for(const char* name) {
  struct stat existing {};
  if (stat(name, &existing) == 0) {
    return existing.st_mode & 07777;
  }
  // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0666 &
  // ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

#endif

}  // namespace

// Success does not clear the text, so it is meaningful only after a call that failed.
const char* output_error() {
  return error_text;
}

#if defined(_WIN32)

std::FILE* open_output_beside(const path_char* name) {
  const std::size_t length = std::wcslen(name);
  // The suffix takes 11 characters, the number at most 10 and the terminator one, so 40 leaves
  // room to spare.
  if (length + 40 > sizeof temporary_name / sizeof temporary_name[0]) {
    std::snprintf(error_text, sizeof error_text, "the name is too long");
    return nullptr;
  }
  final_name = name;
  SetConsoleCtrlHandler(remove_on_interrupt, TRUE);
  HANDLE file = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    // Process 1234 on its eighth attempt gets 1234 * 100 + 7, a name ending in 123407.
    name_temporary_file(name, length, GetCurrentProcessId() * 100 + attempt);
    file = CreateFileW(temporary_name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name already taken is worth another number; other errors would just repeat.
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    remember_windows_error();
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
  std::FILE* stream = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
  if (stream == nullptr) {
    remember_errno();
    CloseHandle(file);
    DeleteFileW(temporary_name);
  }
  return stream;
}

bool replace_with_output(std::FILE* stream) {
  const bool flushed = std::fflush(stream) == 0;
  if (!flushed) {
    remember_errno();
  }
  const bool closed = std::fclose(stream) == 0;
  // A failed flush has already recorded its reason, which a later close error must not replace.
  if (flushed && !closed) {
    remember_errno();
  }
  if (flushed && closed &&
      MoveFileExW(temporary_name, final_name, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
          0) {
    return true;
  }
  if (flushed && closed) {
    remember_windows_error();
  }
  DeleteFileW(temporary_name);
  return false;
}

void discard_output(std::FILE* stream) {
  std::fclose(stream);
  DeleteFileW(temporary_name);
}

#else

std::FILE* open_output_beside(const path_char* name) {
  const std::size_t length = std::strlen(name);
  if (length + 40 > sizeof temporary_name) {
    errno = ENAMETOOLONG;
    remember_errno();
    return nullptr;
  }
  // .NAME.restoring-XXXXXX in NAME's folder: a rename within one file system replaces NAME
  // in one step.
  const char* slash = std::strrchr(name, '/');
  // The folder part keeps its slash: "out/db.sql" gives 4, and so "out/.db.sql.restoring-XXXXXX".
  // Without a slash it is 0 and the file goes in the current folder.
  const int folder_length = slash == nullptr ? 0 : static_cast<int>(slash - name + 1);
  std::snprintf(temporary_name, sizeof temporary_name, "%.*s.%s.restoring-XXXXXX", folder_length,
                name, name + folder_length);
  final_name = name;
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    std::signal(signal_number, remove_on_signal);
  }
  const int descriptor = mkstemp(temporary_name);
  if (descriptor < 0) {
    remember_errno();
    return nullptr;
  }
  temporary_exists = 1;
  std::FILE* stream = nullptr;
  // `mkstemp` creates the file for its owner alone, so the mode is set here, before any byte is
  // written.
  if (fchmod(descriptor, mode_for(name)) != 0 || (stream = fdopen(descriptor, "wb")) == nullptr) {
    remember_errno();
    close(descriptor);
    unlink(temporary_name);
    temporary_exists = 0;
  }
  return stream;
}

bool replace_with_output(std::FILE* stream) {
  // On disk before it takes the name: a crash then leaves the old file or the whole new one.
  bool written = std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
  if (!written) {
    remember_errno();
  }
  // The stream is closed even after a failed write, but only the first failure's reason is kept.
  if (std::fclose(stream) != 0 && written) {
    remember_errno();
    written = false;
  }
  if (written && std::rename(temporary_name, final_name) == 0) {
    // The temporary name is gone after the rename, so the signal handler must no longer try to
    // remove it.
    temporary_exists = 0;
    return true;
  }
  if (written) {
    remember_errno();
  }
  unlink(temporary_name);
  temporary_exists = 0;
  return false;
}

void discard_output(std::FILE* stream) {
  std::fclose(stream);
  unlink(temporary_name);
  temporary_exists = 0;
}

#endif
