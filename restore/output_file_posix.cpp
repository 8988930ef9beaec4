// SPDX-License-Identifier: MIT
// OUTPUT on Linux and other POSIX systems. A file's new bytes go into an unnamed file in
// OUTPUT's folder (O_TMPFILE), which is linked under a short hidden name and renamed over
// OUTPUT only once complete: whatever ends the process before, nothing is left beside
// OUTPUT. Where the file system has no unnamed files, the hidden name is made at the
// start instead, and a signal removes it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "output_file.h"

namespace {

enum class output_kind {
  new_file,       // OUTPUT does not exist yet
  replaced_file,  // a regular file, replaced in one step
  device,         // a FIFO or a device: written in place
};

struct output_state {
  output_kind kind;
  const char* name;          // as given, for messages
  const char* path;          // the file replaced or made: name, or where its link leads
  int folder;                // OUTPUT's folder
  bool folder_syncs;         // it could be opened for reading, which fsync needs
  char entry[NAME_MAX + 1];  // OUTPUT's name in that folder
  struct stat replaced;      // the file being replaced
  bool through_link;         // reached by a symbolic link: the entry must stay that file
  int descriptor;            // the new bytes' file
  char temporary[PATH_MAX];  // its hidden name, where it has one (no O_TMPFILE)
};

output_state output{};
volatile std::sig_atomic_t temporary_exists = 0;
char error_text[512];

bool fail_with(const char* why) {
  std::snprintf(error_text, sizeof error_text, "%s", why);
  return false;
}

bool fail_with_errno(const char* what) {
  const char* reason = std::strerror(errno);
  if (*what == '\0') {
    return fail_with(reason);
  }
  std::snprintf(error_text, sizeof error_text, "%s: %s", what, reason);
  return false;
}

// Interrupted: a hidden temporary file goes, then the signal does what it would have done.
void remove_on_signal(int signal_number) {
  if (temporary_exists != 0) {
    unlink(output.temporary);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

constexpr int cleanup_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Between the link under a hidden name and the rename, no signal but SIGKILL may end the
// process, so that the name cannot stay behind.
void hold_signals(bool hold, sigset_t& saved) {
  if (hold) {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : cleanup_signals) {
      sigaddset(&held, signal_number);
    }
    sigprocmask(SIG_BLOCK, &held, &saved);
  } else {
    sigprocmask(SIG_SETMASK, &saved, nullptr);
  }
}

// A short hidden name, so that any name the system accepts for OUTPUT still works.
void make_hidden_name(char* out, std::size_t size) {
  static unsigned long long state = 0;
  if (state == 0) {
    state = static_cast<unsigned long long>(getpid()) * 0x9E3779B97F4A7C15ULL ^
            static_cast<unsigned long long>(std::time(nullptr)) ^
            reinterpret_cast<std::uintptr_t>(&state);
  }
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  char random[9];
  unsigned long long bits = state >> 16;
  for (char& c : random) {
    c = letters[bits % 36];
    bits /= 36;
  }
  random[8] = '\0';
  std::snprintf(out, size, ".vxr%s", random);
}

// Splits `path` into its folder, opened, and its last name.
bool open_folder_of(const char* path) {
  output.path = path;
  const char* slash = std::strrchr(path, '/');
  const char* last = slash == nullptr ? path : slash + 1;
  if (*last == '\0' || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) {
    return fail_with("it is a directory");
  }
  if (std::strlen(last) > NAME_MAX) {
    errno = ENAMETOOLONG;
    return fail_with_errno("");
  }
  std::snprintf(output.entry, sizeof output.entry, "%s", last);
  char folder[PATH_MAX];
  if (slash == nullptr) {
    std::snprintf(folder, sizeof folder, ".");
  } else if (slash == path) {
    std::snprintf(folder, sizeof folder, "/");
  } else if (std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(slash - path), path) >=
             static_cast<int>(sizeof folder)) {
    errno = ENAMETOOLONG;
    return fail_with_errno("");
  }
  output.folder = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  output.folder_syncs = output.folder >= 0;
  if (output.folder < 0 && errno == EACCES) {  // a folder that may be written, not listed
    output.folder = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  return output.folder >= 0 || fail_with_errno("its folder cannot be opened");
}

// The new bytes' file in OUTPUT's folder: unnamed where the file system allows it.
bool create_new_bytes_file(mode_t mode) {
#if defined(O_TMPFILE)
  output.descriptor = openat(output.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (output.descriptor >= 0) {
    return true;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return fail_with_errno("cannot create a file in its folder");
  }
#endif
  for (int signal_number : cleanup_signals) {
    std::signal(signal_number, remove_on_signal);
  }
  char hidden[16];
  for (int attempt = 0; attempt < 100; ++attempt) {
    make_hidden_name(hidden, sizeof hidden);
    output.descriptor =
        openat(output.folder, hidden, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    if (output.descriptor >= 0 || errno != EEXIST) {
      break;
    }
  }
  if (output.descriptor < 0) {
    return fail_with_errno("cannot create a file in its folder");
  }
  // The signal handler needs the name as a path.
  const char* slash = std::strrchr(output.path, '/');
  const int folder_length = slash == nullptr ? 0 : static_cast<int>(slash - output.path + 1);
  std::snprintf(output.temporary, sizeof output.temporary, "%.*s%s", folder_length, output.path,
                hidden);
  temporary_exists = 1;
  return true;
}

// Attributes that vouch for the old bytes, never carried to new ones.
bool is_one_of(const char* attribute, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(),
                     [attribute](const char* name) { return std::strcmp(attribute, name) == 0; });
}

// The ACL, user attributes and security label go over; never the attributes that vouch
// for the old bytes, and nothing else.
bool is_kept_attribute(const char* attribute) {
  if (is_one_of(attribute, {"security.capability", "security.ima", "security.evm"})) {
    return false;
  }
  return is_one_of(attribute,
                   {"system.posix_acl_access", "security.selinux", "security.SMACK64"}) ||
         std::strncmp(attribute, "user.", 5) == 0;
}

void note_attribute_not_kept(const char* attribute) {
  char what[400];
  std::snprintf(what, sizeof what, "cannot keep the attribute %s: %s", attribute,
                std::strerror(errno));
  report_output_note(output.name, what);
}

// The old file's ACLs, user attributes and security label on the new bytes' file.
void copy_attributes(const char* path) {
  char names[8192];
  const ssize_t length = listxattr(path, names, sizeof names);
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    const char* attribute = names + at;
    if (!is_kept_attribute(attribute)) {
      continue;
    }
    char value[8192];
    const ssize_t size = getxattr(path, attribute, value, sizeof value);
    if (size < 0 ||
        fsetxattr(output.descriptor, attribute, value, static_cast<std::size_t>(size), 0) != 0) {
      note_attribute_not_kept(attribute);
    }
  }
}

// The old file's owner, group and mode on the new one, as far as the system allows; the
// set-ID bits only where their owner or group stays.
bool copy_ownership(const struct stat& old) {
  bool owner_kept = fchown(output.descriptor, old.st_uid, old.st_gid) == 0;
  bool group_kept = owner_kept;
  if (!owner_kept) {
    group_kept = fchown(output.descriptor, static_cast<uid_t>(-1), old.st_gid) == 0;
    struct stat now {};
    owner_kept = fstat(output.descriptor, &now) == 0 && now.st_uid == old.st_uid;
  }
  mode_t mode = old.st_mode & 07777;
  if (!owner_kept) {
    mode &= ~static_cast<mode_t>(S_ISUID);
  }
  if (!group_kept) {
    mode &= ~static_cast<mode_t>(S_ISGID);
  }
  return fchmod(output.descriptor, mode) == 0 || fail_with_errno("cannot set its mode");
}

// A symbolic link: what it points to, resolved by opening it, so that the kernel's checks
// on following links apply, and named by the path the open found.
bool resolve_link(const char* name, char* target, std::size_t size, struct stat& info) {
  const int reached = open(name, O_PATH | O_CLOEXEC);
  if (reached < 0) {
    return errno == ENOENT ? fail_with("it is a symbolic link to a missing file")
                           : fail_with_errno("");
  }
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", reached);
  const ssize_t length = readlink(proc_path, target, size - 1);
  const bool found = fstat(reached, &info) == 0 && length > 0;
  close(reached);
  if (!found || static_cast<std::size_t>(length) >= size - 1) {
    return fail_with("its symbolic link cannot be followed");
  }
  target[length] = '\0';
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool open_device(const char* name) {
  output.kind = output_kind::device;
  output.descriptor = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  return output.descriptor >= 0 || fail_with_errno("");
}

// What stands at the path decides what is done: refusals come before any byte is read.
bool prepare(const char* name, const char* path, const struct stat& info) {
  if (S_ISDIR(info.st_mode)) {
    return fail_with("it is a directory");
  }
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    return open_device(name);
  }
  if (!S_ISREG(info.st_mode)) {
    return fail_with(S_ISSOCK(info.st_mode) ? "it is a socket" : "it is not a regular file");
  }
  if (access(path, W_OK) != 0) {
    return fail_with_errno("it may not be written");
  }
  output.kind = output_kind::replaced_file;
  output.replaced = info;
  if (!open_folder_of(path) || !create_new_bytes_file(0600) || !copy_ownership(info)) {
    return false;
  }
  copy_attributes(path);
  return true;
}

bool open_output_file(const char* name) {
  struct stat info {};
  if (lstat(name, &info) != 0) {
    if (errno != ENOENT) {
      return fail_with_errno("cannot look it up");
    }
    output.kind = output_kind::new_file;
    return open_folder_of(name) && create_new_bytes_file(0666);
  }
  if (!S_ISLNK(info.st_mode)) {
    return prepare(name, name, info);
  }
  static char target[PATH_MAX];
  if (!resolve_link(name, target, sizeof target, info)) {
    return false;
  }
  struct stat entry {};
  if (S_ISREG(info.st_mode) && (lstat(target, &entry) != 0 || !same_file(entry, info))) {
    return fail_with("its symbolic link cannot be followed");
  }
  output.through_link = true;
  return prepare(name, target, info);
}

// The new bytes' file under OUTPUT's name, in one step.
bool put_in_place() {
  sigset_t saved;
  hold_signals(true, saved);
  bool placed = false;
  if (temporary_exists != 0) {
    placed = rename(output.temporary, output.path) == 0;
  } else {
    char hidden[16];
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", output.descriptor);
    for (int attempt = 0; attempt < 100; ++attempt) {
      make_hidden_name(hidden, sizeof hidden);
      // AT_EMPTY_PATH needs a capability; the /proc path does not.
      const bool linked =
          linkat(output.descriptor, "", output.folder, hidden, AT_EMPTY_PATH) == 0 ||
          linkat(AT_FDCWD, proc_path, output.folder, hidden, AT_SYMLINK_FOLLOW) == 0;
      if (linked || errno != EEXIST) {
        placed = linked;
        break;
      }
    }
    if (placed && renameat(output.folder, hidden, output.folder, output.entry) != 0) {
      const int error = errno;
      unlinkat(output.folder, hidden, 0);
      errno = error;
      placed = false;
    }
  }
  const int error = errno;
  if (placed) {
    temporary_exists = 0;
  }
  hold_signals(false, saved);
  errno = error;
  return placed || fail_with_errno("");
}

void remove_temporary() {
  if (temporary_exists != 0) {
    unlink(output.temporary);
    temporary_exists = 0;
  }
}

bool close_descriptor() {
  const int descriptor = output.descriptor;
  output.descriptor = -1;
  return descriptor < 0 || close(descriptor) == 0;
}

// A link that points elsewhere now, or at another file, must not be written through.
bool entry_unchanged() {
  if (!output.through_link || output.kind != output_kind::replaced_file) {
    return true;
  }
  struct stat now {};
  return (fstatat(output.folder, output.entry, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          same_file(now, output.replaced)) ||
         fail_with("the file that its symbolic link points to changed during the restore");
}

bool commit_file() {
  if (!entry_unchanged() || !put_in_place()) {
    return false;
  }
  if (output.kind == output_kind::replaced_file && output.replaced.st_nlink > 1) {
    report_output_note(output.name,
                       "replaced by a new file; its other hard links keep the old bytes");
  }
  // The new name on disk too, so that it survives a crash.
  if (output.folder_syncs && fsync(output.folder) != 0) {
    return fail_with_errno("it has been replaced, but its folder could not be synced");
  }
  return true;
}

}  // namespace

std::FILE* open_output(const path_char* name) {
  // A file-size limit is a failed write, not the end of the process.
  std::signal(SIGXFSZ, SIG_IGN);
  output = output_state{};
  output.name = name;
  output.folder = -1;
  output.descriptor = -1;
  if (!open_output_file(name)) {
    close_descriptor();
    remove_temporary();
    return nullptr;
  }
  // The stream owns a copy, so that the file stays open for its link after the stream's
  // close has reported how the writes went.
  const int stream_descriptor = dup(output.descriptor);
  std::FILE* stream = stream_descriptor < 0 ? nullptr : fdopen(stream_descriptor, "wb");
  if (stream == nullptr) {
    fail_with_errno("");
    if (stream_descriptor >= 0) {
      close(stream_descriptor);
    }
    close_descriptor();
    remove_temporary();
  }
  return stream;
}

bool replace_with_output(std::FILE* stream) {
  const bool is_file = output.kind != output_kind::device;
  // On disk before it takes the name: a crash then leaves the old file or the whole new one.
  bool written = finish_output_stream(stream) || fail_with_errno("");
  written = written && (!is_file || fsync(output.descriptor) == 0 || fail_with_errno(""));
  const bool done = written && (!is_file || commit_file());
  close_descriptor();
  if (!done) {
    remove_temporary();
  }
  return done;
}

void discard_output(std::FILE* stream) {
  std::fclose(stream);
  close_descriptor();
  remove_temporary();
}

const char* output_error() {
  return error_text;
}
