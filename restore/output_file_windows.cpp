// SPDX-License-Identifier: MIT
// OUTPUT on Windows. A file's new bytes go into a hidden file beside OUTPUT that is marked
// for deletion from its creation, so that the system removes it whatever ends the process;
// once complete, the mark is cleared, the file takes OUTPUT's name in one step and the
// replaced file's attributes.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "output_file.h"

namespace {

enum class output_kind {
  new_file,       // OUTPUT does not exist yet
  replaced_file,  // a file, replaced in one step
  device,         // NUL, CON, a pipe: written in place
};

struct output_state {
  output_kind kind;
  const wchar_t* name;
  output_note note;  // what cannot be kept is told through it
  HANDLE file;       // the new bytes' file, which the stream writes through a copy
  DWORD attributes;  // the replaced file's
  DWORD links;       // the replaced file's names, its hard links included
  bool marked;       // for deletion when its last handle closes
  wchar_t temporary[longest_windows_name + 64];
};

output_state output{};
char error_text[512];

bool fail_with(const char* why) {
  std::snprintf(error_text, sizeof error_text, "%s", why);
  return false;
}

bool fail_with_windows_error(const char* what) {
  const DWORD code = GetLastError();
  char reason[400];
  windows_reason(code, reason, sizeof reason);
  if (*what == '\0') {
    return fail_with(reason);
  }
  std::snprintf(error_text, sizeof error_text, "%s: %s", what, reason);
  return false;
}

bool set_deletion_mark(bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  const bool set = SetFileInformationByHandle(output.file, FileDispositionInfo, &disposition,
                                              sizeof disposition) != 0;
  output.marked = set ? marked : output.marked;
  return set;
}

// A short hidden name in OUTPUT's folder: a move within one volume replaces OUTPUT in one
// step, and any name the system accepts for OUTPUT still fits.
bool create_new_bytes_file() {
  const wchar_t* name = output.name;
  std::size_t folder_length = 0;
  for (std::size_t i = 0; name[i] != L'\0'; ++i) {
    if (name[i] == L'\\' || name[i] == L'/' || name[i] == L':') {
      folder_length = i + 1;
    }
  }
  output.file = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; output.file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    std::swprintf(output.temporary, sizeof output.temporary / sizeof output.temporary[0],
                  L"%.*ls.vxr%lx%02x", static_cast<int>(folder_length), name,
                  static_cast<unsigned long>(GetCurrentProcessId()), attempt);
    output.file = CreateFileW(output.temporary, GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (output.file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      break;
    }
  }
  if (output.file == INVALID_HANDLE_VALUE) {
    return fail_with_windows_error("cannot create a file in its folder");
  }
  if (!set_deletion_mark(true)) {
    fail_with_windows_error("cannot mark its new file for removal");
    CloseHandle(output.file);
    DeleteFileW(output.temporary);
    output.file = INVALID_HANDLE_VALUE;
    return false;
  }
  return true;
}

// NUL, CON and pipes are written in place; a file is opened here only to learn its kind.
bool open_existing(DWORD attributes) {
  const HANDLE handle = CreateFileW(output.name, GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return fail_with_windows_error("");
  }
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    output.kind = output_kind::device;
    output.file = handle;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  output.links = GetFileInformationByHandle(handle, &info) != 0 ? info.nNumberOfLinks : 1;
  CloseHandle(handle);
  output.kind = output_kind::replaced_file;
  output.attributes = attributes;
  return create_new_bytes_file();
}

bool open_output_file() {
  const DWORD attributes = GetFileAttributesW(output.name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) {
      output.kind = output_kind::new_file;
      return create_new_bytes_file();
    }
    if (code != ERROR_INVALID_PARAMETER && code != ERROR_INVALID_NAME) {
      return fail_with_windows_error("cannot look it up");
    }
    return open_existing(FILE_ATTRIBUTE_NORMAL);  // a device name that has no attributes
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail_with("it is a directory");
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return fail_with("it is read-only");
  }
  return open_existing(attributes);
}

// The replaced file's attributes on the new one, which was made hidden; a new file gets
// what a new file has.
bool take_attributes() {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes =
      output.kind == output_kind::replaced_file ? output.attributes : FILE_ATTRIBUTE_ARCHIVE;
  if (basic.FileAttributes == 0) {
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  return SetFileInformationByHandle(output.file, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool commit_file() {
  if (FlushFileBuffers(output.file) == 0) {
    return fail_with_windows_error("");
  }
  if (!set_deletion_mark(false)) {
    return fail_with_windows_error("cannot clear its new file's removal mark");
  }
  CloseHandle(output.file);
  output.file = INVALID_HANDLE_VALUE;
  if (MoveFileExW(output.temporary, output.name,
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    fail_with_windows_error("");
    DeleteFileW(output.temporary);
    return false;
  }
  // The attributes go on by name: the new file is OUTPUT now.
  output.file = CreateFileW(output.name, FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  const bool kept = output.file != INVALID_HANDLE_VALUE && take_attributes();
  if (!kept) {
    output.note(output.name, "cannot keep its attributes");
  }
  if (output.kind == output_kind::replaced_file && output.links > 1) {
    output.note(output.name, "replaced by a new file; its other hard links keep the old bytes");
  }
  return true;
}

void close_file() {
  if (output.file != INVALID_HANDLE_VALUE) {
    CloseHandle(output.file);  // a file still marked goes with its last handle
    output.file = INVALID_HANDLE_VALUE;
  }
}

}  // namespace

std::FILE* open_output(const path_char* name, output_note note) {
  output = output_state{};
  output.name = name;
  output.note = note;
  output.file = INVALID_HANDLE_VALUE;
  if (!open_output_file()) {
    return nullptr;
  }
  // The stream writes through a copy of the handle, so that closing it leaves the file
  // open here for its last steps.
  HANDLE copy = INVALID_HANDLE_VALUE;
  const HANDLE process = GetCurrentProcess();
  if (DuplicateHandle(process, output.file, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    fail_with_windows_error("");
    close_file();
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY);
  std::FILE* stream = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
  if (stream == nullptr) {
    fail_with(std::strerror(errno));
    if (descriptor >= 0) {
      _close(descriptor);
    } else {
      CloseHandle(copy);
    }
    close_file();
  }
  return stream;
}

bool replace_with_output(std::FILE* stream) {
  if (!finish_output_stream(stream)) {
    fail_with(std::strerror(errno));
    close_file();
    return false;
  }
  const bool done = output.kind == output_kind::device || commit_file();
  close_file();
  return done;
}

void discard_output(std::FILE* stream) {
  std::fclose(stream);
  close_file();
}

const char* output_error() {
  return error_text;
}
