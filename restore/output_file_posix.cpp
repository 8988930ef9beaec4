// SPDX-License-Identifier: MIT
// OUTPUT on Linux and other POSIX systems. OUTPUT's folder is opened once, and every later
// step is taken relative to that descriptor, never by a name looked up again: a folder in
// the path that someone else swaps while the restore runs cannot send any step elsewhere.
// A file's new bytes go into an unnamed file in that folder (O_TMPFILE), which is linked
// under a short hidden name and renamed over OUTPUT only once complete: whatever ends the
// process before, nothing is left beside OUTPUT. Where the file system has no unnamed files,
// or they cannot be named (no /proc and no capability), the hidden name is made at the start
// instead, and every signal that would end the process removes it first.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "folder_entry_posix.h"
#include "output_file.h"

namespace {

enum class output_kind {
  new_file,       // OUTPUT does not exist yet
  replaced_file,  // a regular file, replaced in one step
  device,         // a FIFO or a device: written in place
};

struct output_state {
  output_kind kind;
  const char* name;       // as given, for messages
  output_note note;       // what cannot be kept is told through it
  folder_entry place;     // the folder of the file replaced or made, and its name there
  bool folder_syncs;      // the folder could be opened for reading, which fsync needs
  struct stat replaced;   // the file being replaced, as its own descriptor showed it
  mode_t set_id_bits;     // its set-ID bits, which go on once the last byte is written
  struct stat made;       // the new file's owner and group, as the system let them be
  bool set_id_bits_lost;  // the system dropped set-ID bits that it was given
  int descriptor;         // the new bytes' file
  char hidden[16];        // its hidden name in the folder, where it has one
};

output_state output{};
volatile std::sig_atomic_t hidden_name_exists = 0;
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

void note(const char* what) {
  output.note(output.name, what);
}

// ---- the hidden name's signals

// Every signal whose default ends the process. SIGXFSZ is not among them: it is ignored, so
// that a file-size limit is a failed write.
constexpr int ending_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
};

// The signals above and the real-time ones, whose default ends the process too.
sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : ending_signals) {
    sigaddset(&set, signal_number);
  }
#if defined(SIGRTMIN)
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&set, signal_number);
  }
#endif
  return set;
}

// Interrupted: the hidden file goes, then the signal does what it would have done. Only
// calls that are safe in a signal handler, and no name longer than the hidden one.
void remove_on_signal(int signal_number) {
  if (hidden_name_exists != 0) {
    unlinkat(output.place.folder, output.hidden, 0);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// A signal that arrived ignored stays ignored: nohup and the like keep their meaning.
void remove_hidden_name_on(int signal_number, const sigset_t& all) {
  struct sigaction now {};
  if (sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) {
    return;
  }
  struct sigaction cleanup {};
  cleanup.sa_handler = remove_on_signal;
  cleanup.sa_mask = all;
  sigaction(signal_number, &cleanup, nullptr);
}

// A CPU limit whose soft and hard values are one (as `ulimit -t` sets them) ends the process
// by SIGKILL, which nothing can clean up after: a soft limit a second earlier sends SIGXCPU
// first, which removes the hidden name and ends the process.
void warn_before_cpu_limit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_CPU, &limit) == 0 && limit.rlim_cur == limit.rlim_max &&
      limit.rlim_max != RLIM_INFINITY && limit.rlim_max >= 2) {
    limit.rlim_cur = limit.rlim_max - 1;
    setrlimit(RLIMIT_CPU, &limit);
  }
}

void remove_hidden_name_on_any_signal() {
  const sigset_t all = ending_signal_set();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&all, signal_number) == 1) {
      remove_hidden_name_on(signal_number, all);
    }
  }
  warn_before_cpu_limit();
}

// Between the link under a hidden name and the rename, no signal but SIGKILL may end the
// process, so that the name cannot stay behind.
void hold_signals(bool hold, sigset_t& saved) {
  if (hold) {
    const sigset_t held = ending_signal_set();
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

// ---- the folder and the entry, from descriptors

void close_if_open(int& descriptor) {
  if (descriptor >= 0) {
    close(descriptor);
    descriptor = -1;
  }
}

// fsync needs a folder opened for reading; one that may be written but not listed is kept
// as it is, and not synced.
void open_folder_for_sync() {
  const int readable = openat(output.place.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  output.folder_syncs = readable >= 0;
  if (readable >= 0) {
    close(output.place.folder);
    output.place.folder = readable;
  }
}

// ---- the new bytes' file

// Whether an unnamed file can get a name at the end: AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH,
// the other way /proc.
bool has_capability(unsigned capability) {
#if defined(SYS_capget)
  struct {
    std::uint32_t version;
    int pid;
  } header{0x20080522, 0};  // _LINUX_CAPABILITY_VERSION_3
  struct {
    std::uint32_t effective, permitted, inheritable;
  } data[2] = {};
  return syscall(SYS_capget, &header, data) == 0 &&
         (data[capability / 32].effective >> (capability % 32) & 1U) != 0;
#else
  (void)capability;
  return false;
#endif
}

constexpr unsigned cap_dac_read_search = 2;

void proc_path_of(int descriptor, char* out, std::size_t size) {
  std::snprintf(out, size, "/proc/self/fd/%d", descriptor);
}

bool can_be_named(int descriptor) {
  if (has_capability(cap_dac_read_search)) {
    return true;
  }
  char proc_path[64];
  proc_path_of(descriptor, proc_path, sizeof proc_path);
  struct stat by_proc {};
  struct stat own {};
  return stat(proc_path, &by_proc) == 0 && fstat(descriptor, &own) == 0 && same_file(by_proc, own);
}

// An unnamed file in the folder, or -1 (errno set) where there can be none.
int create_unnamed_file(mode_t mode) {
#if defined(O_TMPFILE)
  const int descriptor = openat(output.place.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (descriptor >= 0 && !can_be_named(descriptor)) {
    close(descriptor);
    errno = EOPNOTSUPP;
    return -1;
  }
  return descriptor;
#else
  (void)mode;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

bool create_hidden_file(mode_t mode) {
  remove_hidden_name_on_any_signal();
  sigset_t saved;
  for (int attempt = 0; attempt < 100; ++attempt) {
    make_hidden_name(output.hidden, sizeof output.hidden);
    hold_signals(true, saved);  // the name and the mark that it exists, together
    output.descriptor =
        openat(output.place.folder, output.hidden, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    const int error = errno;
    hidden_name_exists = output.descriptor >= 0 ? 1 : 0;
    hold_signals(false, saved);
    if (output.descriptor >= 0 || error != EEXIST) {
      errno = error;
      break;
    }
  }
  return output.descriptor >= 0 || fail_with_errno("cannot create a file in its folder");
}

// The new bytes' file in OUTPUT's folder: unnamed where the file system allows it.
bool create_new_bytes_file(mode_t mode) {
  output.descriptor = create_unnamed_file(mode);
  if (output.descriptor >= 0) {
    return true;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return fail_with_errno("cannot create a file in its folder");
  }
  return create_hidden_file(mode);
}

// ---- what the new file keeps of the old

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
  note(what);
}

// The old file's ACLs, user attributes and security label on the new bytes' file, read
// from the old file's own descriptor.
void copy_attributes(int replaced) {
  char names[8192];
  const ssize_t length = flistxattr(replaced, names, sizeof names);
  if (length < 0 && errno == EBADF) {  // opened only to be looked at
    note("its attributes, if it has any, cannot be kept: it may not be read");
  } else if (length < 0 && errno != ENOTSUP) {
    char what[300];
    std::snprintf(what, sizeof what, "cannot read its attributes to keep them: %s",
                  std::strerror(errno));
    note(what);
  }
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    const char* attribute = names + at;
    if (!is_kept_attribute(attribute)) {
      continue;
    }
    char value[8192];
    const ssize_t size = fgetxattr(replaced, attribute, value, sizeof value);
    if (size < 0 ||
        fsetxattr(output.descriptor, attribute, value, static_cast<std::size_t>(size), 0) != 0) {
      note_attribute_not_kept(attribute);
    }
  }
}

// The old file's owner, group and permissions on the new one, as far as the system allows.
// The set-ID bits wait for the last byte: a write by a process without CAP_FSETID clears
// them.
bool copy_ownership(const struct stat& old) {
  if (fchown(output.descriptor, old.st_uid, old.st_gid) != 0) {
    fchown(output.descriptor, static_cast<uid_t>(-1), old.st_gid);
  }
  if (fstat(output.descriptor, &output.made) != 0) {
    return fail_with_errno("");
  }
  const bool owner_kept = output.made.st_uid == old.st_uid;
  const bool group_kept = output.made.st_gid == old.st_gid;
  output.set_id_bits = old.st_mode & ((owner_kept ? S_ISUID : 0) | (group_kept ? S_ISGID : 0));
  return fchmod(output.descriptor, old.st_mode & 01777) == 0 ||
         fail_with_errno("cannot set its mode");
}

void note_not_kept(const char* what, unsigned before, unsigned now) {
  char text[200];
  std::snprintf(text, sizeof text, "its %s, %u, could not be kept: the new file's is %u", what,
                before, now);
  note(text);
}

// Once OUTPUT is replaced, a line for each thing of the old file's ownership that the new
// one does not have.
void note_ownership_not_kept() {
  const struct stat& old = output.replaced;
  if (output.made.st_uid != old.st_uid) {
    note_not_kept("owner", old.st_uid, output.made.st_uid);
  }
  if (output.made.st_gid != old.st_gid) {
    note_not_kept("group", old.st_gid, output.made.st_gid);
  }
  const mode_t dropped = old.st_mode & (S_ISUID | S_ISGID) & ~output.set_id_bits;
  if (dropped != 0 || output.set_id_bits_lost) {
    note(dropped == (S_ISUID | S_ISGID) ? "its set-user-ID and set-group-ID bits are dropped"
         : dropped == S_ISUID           ? "its set-user-ID bit is dropped"
         : dropped == S_ISGID           ? "its set-group-ID bit is dropped"
                                        : "its set-ID bits could not be kept");
  }
}

// After the last byte: the set-ID bits, checked, since the kernel may drop one silently.
bool set_id_bits_after_writing() {
  if (output.set_id_bits == 0) {
    return true;
  }
  const mode_t mode = (output.replaced.st_mode & 01777) | output.set_id_bits;
  struct stat now {};
  if (fchmod(output.descriptor, mode) != 0 || fstat(output.descriptor, &now) != 0) {
    return fail_with_errno("cannot set its mode");
  }
  output.set_id_bits_lost = (now.st_mode & 07777) != mode;
  return true;
}

// ---- the kinds of OUTPUT

bool open_device(const struct stat& info) {
  output.kind = output_kind::device;
  output.descriptor =
      openat(output.place.folder, output.place.entry,
             O_WRONLY | O_NOCTTY | O_CLOEXEC | (output.place.through_proc ? 0 : O_NOFOLLOW));
  struct stat opened {};
  if (output.descriptor < 0 || fstat(output.descriptor, &opened) != 0) {
    return fail_with_errno("");
  }
  return same_file(opened, info) || fail_with("it changed while it was opened");
}

// The file that will be replaced, opened so that what is kept of it is read from the very
// file: for reading where the user may, else only to look at it.
int open_replaced_file(struct stat& opened) {
  int replaced = openat(output.place.folder, output.place.entry,
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (replaced < 0 && errno == EACCES) {
    replaced = openat(output.place.folder, output.place.entry, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  }
  if (replaced < 0) {
    fail_with_errno("cannot look it up");
    return -1;
  }
  // Another restore may have replaced it since it was looked up: what is kept comes from the
  // file that was opened, which is the one in this folder now.
  if (fstat(replaced, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    fail_with("it changed while it was opened");
    close(replaced);
    return -1;
  }
  return replaced;
}

bool prepare_replaced_file() {
  if (faccessat(output.place.folder, output.place.entry, W_OK, 0) != 0) {
    return fail_with_errno("it may not be written");
  }
  output.kind = output_kind::replaced_file;
  const int replaced = open_replaced_file(output.replaced);
  if (replaced < 0) {
    return false;
  }
  const bool prepared = create_new_bytes_file(0600) && copy_ownership(output.replaced);
  if (prepared) {
    copy_attributes(replaced);
  }
  close(replaced);
  return prepared;
}

// What stands at the entry decides what is done: refusals come before any byte is read.
bool prepare(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) {
    return fail_with("it is a directory");
  }
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    return open_device(info);
  }
  if (!S_ISREG(info.st_mode)) {
    return fail_with(S_ISSOCK(info.st_mode) ? "it is a socket" : "it is not a regular file");
  }
  return prepare_replaced_file();
}

bool open_output_file(const char* name) {
  struct stat info {};
  bool missing = false;
  if (!take_folder_and_entry(output.place, AT_FDCWD, name) ||
      !look_up_entry(output.place, info, missing)) {
    return fail_with(output.place.why);
  }
  open_folder_for_sync();
  if (missing) {
    output.kind = output_kind::new_file;
    return create_new_bytes_file(0666);
  }
  return prepare(info);
}

// ---- putting the new file in place

// The unnamed file under a hidden name in the folder.
bool link_unnamed_file() {
  char proc_path[64];
  proc_path_of(output.descriptor, proc_path, sizeof proc_path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    make_hidden_name(output.hidden, sizeof output.hidden);
    const bool linked =
        linkat(output.descriptor, "", output.place.folder, output.hidden, AT_EMPTY_PATH) == 0 ||
        linkat(AT_FDCWD, proc_path, output.place.folder, output.hidden, AT_SYMLINK_FOLLOW) == 0;
    if (linked) {
      hidden_name_exists = 1;
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;
}

// The new bytes' file under OUTPUT's name, in one step.
bool put_in_place() {
  sigset_t saved;
  hold_signals(true, saved);
  bool placed = hidden_name_exists != 0 || link_unnamed_file();
  if (placed &&
      renameat(output.place.folder, output.hidden, output.place.folder, output.place.entry) != 0) {
    placed = false;
  }
  const int error = errno;
  if (!placed && hidden_name_exists != 0) {
    unlinkat(output.place.folder, output.hidden, 0);
  }
  hidden_name_exists = 0;
  hold_signals(false, saved);
  errno = error;
  return placed || fail_with_errno("");
}

void remove_hidden_name() {
  if (hidden_name_exists != 0) {
    unlinkat(output.place.folder, output.hidden, 0);
    hidden_name_exists = 0;
  }
}

// What is replaced must still be the file whose owner and mode the new one took, or one
// that another restore put there with the same owner, group and mode.
bool entry_unchanged() {
  if (output.kind != output_kind::replaced_file) {
    return true;
  }
  struct stat now {};
  const struct stat& old = output.replaced;
  const bool unchanged =
      fstatat(output.place.folder, output.place.entry, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      (same_file(now, old) || (S_ISREG(now.st_mode) && now.st_uid == old.st_uid &&
                               now.st_gid == old.st_gid && now.st_mode == old.st_mode));
  return unchanged || fail_with("it changed during the restore");
}

bool commit_file() {
  if (!entry_unchanged() || !put_in_place()) {
    return false;
  }
  if (output.kind == output_kind::replaced_file) {
    note_ownership_not_kept();
  }
  if (output.kind == output_kind::replaced_file && output.replaced.st_nlink > 1) {
    note("replaced by a new file; its other hard links keep the old bytes");
  }
  // The new name on disk too, so that it survives a crash.
  if (output.folder_syncs && fsync(output.place.folder) != 0) {
    return fail_with_errno("it has been replaced, but its folder could not be synced");
  }
  return true;
}

void close_output() {
  close_if_open(output.descriptor);
  remove_hidden_name();
  close_if_open(output.place.folder);
}

}  // namespace

std::FILE* open_output(const path_char* name, output_note note) {
  // A file-size limit is a failed write, not the end of the process.
  std::signal(SIGXFSZ, SIG_IGN);
  output = output_state{};
  output.name = name;
  output.note = note;
  output.place.folder = -1;
  output.descriptor = -1;
  if (!open_output_file(name)) {
    close_output();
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
    close_output();
  }
  return stream;
}

bool replace_with_output(std::FILE* stream) {
  const bool is_file = output.kind != output_kind::device;
  // On disk before it takes the name: a crash then leaves the old file or the whole new one.
  bool written = finish_output_stream(stream) || fail_with_errno("");
  written = written && (!is_file || set_id_bits_after_writing());
  written = written && (!is_file || fsync(output.descriptor) == 0 || fail_with_errno(""));
  const bool done = written && (!is_file || commit_file());
  close_output();
  return done;
}

void discard_output(std::FILE* stream) {
  std::fclose(stream);
  close_output();
}

const char* output_error() {
  return error_text;
}
