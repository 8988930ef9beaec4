// SPDX-License-Identifier: MIT
// A command line's name reached from its folder, opened once: see the header.
#include "folder_entry_posix.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool fail_with(folder_entry& e, const char* why) {
  std::snprintf(e.why, sizeof e.why, "%s", why);
  return false;
}

bool fail_with_errno(folder_entry& e, const char* what) {
  const char* reason = std::strerror(errno);
  if (*what == '\0') {
    return fail_with(e, reason);
  }
  std::snprintf(e.why, sizeof e.why, "%s: %s", what, reason);
  return false;
}

// Opens the folder `path` (path_length characters of it) from `folder`, which it takes over, one
// name at a time, so that a folder deeper than PATH_MAX opens too. The names on the way need
// only be searched.
int open_folder_path(int folder, const char* path, std::size_t path_length) {
  for (std::size_t at = 0; folder >= 0 && at < path_length;) {
    std::size_t end = at;
    while (end < path_length && path[end] != '/') {
      ++end;
    }
    if (end - at > NAME_MAX) {
      close(folder);
      errno = ENAMETOOLONG;
      return -1;
    }
    if (end > at) {
      char name[NAME_MAX + 1];
      std::memcpy(name, path + at, end - at);
      name[end - at] = '\0';
      const int next = openat(folder, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
      const int error = errno;
      close(folder);
      errno = error;
      folder = next;
    }
    at = end + 1;
  }
  return folder;
}

}  // namespace

bool take_folder_and_entry(folder_entry& e, int from, const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* last = slash == nullptr ? path : slash + 1;
  if (*last == '\0' || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) {
    return fail_with(e, "it is a directory");
  }
  if (std::strlen(last) > NAME_MAX) {
    errno = ENAMETOOLONG;
    return fail_with_errno(e, "");
  }
  const std::size_t prefix = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path);
  const int start = openat(from, path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int folder = start < 0 ? -1 : open_folder_path(start, path, prefix);
  if (folder < 0) {
    return fail_with_errno(e, "its folder cannot be opened");
  }
  if (e.folder >= 0) {
    close(e.folder);
  }
  e.folder = folder;
  std::snprintf(e.entry, sizeof e.entry, "%s", last);
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// The kernel's rule for links in a sticky folder that others may write (/tmp): one is
// followed only where it belongs to the user or to the folder's owner, so that nobody can
// lay a link there for another user to write through.
bool may_follow_link(folder_entry& e, const struct stat& link) {
  struct stat folder {};
  if (fstat(e.folder, &folder) != 0) {
    return fail_with_errno(e, "its folder cannot be looked up");
  }
  const bool shared_sticky = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  if (shared_sticky && link.st_uid != geteuid() && link.st_uid != folder.st_uid) {
    errno = EACCES;
    return fail_with_errno(e, "its symbolic link may not be followed");
  }
  return true;
}

// The entry is a symbolic link: the folder and entry become those of what it points to.
bool follow_link(folder_entry& e, const struct stat& link) {
  if (!may_follow_link(e, link)) {
    return false;
  }
  char target[PATH_MAX + 1];
  const ssize_t length = readlinkat(e.folder, e.entry, target, sizeof target - 1);
  if (length < 0) {
    return fail_with_errno(e, "its symbolic link cannot be read");
  }
  target[length] = '\0';
  const int link_folder = e.folder;
  e.folder = -1;
  const bool taken = take_folder_and_entry(e, link_folder, target);
  close(link_folder);
  if (!taken && errno == ENOENT) {
    return fail_with(e, "it is a symbolic link to a missing file");
  }
  return taken;
}

// A link of /proc's (where /dev/stdout leads) may name an open pipe, terminal or device that
// no path reaches: the kernel follows it, and the bytes go into it as they come.
bool is_proc_link_to_device(folder_entry& e, struct stat& info) {
  constexpr long proc_super_magic = 0x9fa0;
  struct statfs system {};
  if (fstatfs(e.folder, &system) != 0 || static_cast<long>(system.f_type) != proc_super_magic) {
    return false;
  }
  const int reached = openat(e.folder, e.entry, O_PATH | O_CLOEXEC);
  struct stat through {};
  const bool device =
      reached >= 0 && fstat(reached, &through) == 0 &&
      (S_ISFIFO(through.st_mode) || S_ISCHR(through.st_mode) || S_ISBLK(through.st_mode));
  if (reached >= 0) {
    close(reached);
  }
  if (device) {
    info = through;
    e.through_proc = true;
  }
  return device;
}

}  // namespace

bool look_up_entry(folder_entry& e, struct stat& info, bool& missing) {
  missing = false;
  for (int links = 0; links <= 40; ++links) {
    if (fstatat(e.folder, e.entry, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        missing = links == 0;
        return missing || fail_with(e, "it is a symbolic link to a missing file");
      }
      return fail_with_errno(e, "cannot look it up");
    }
    if (!S_ISLNK(info.st_mode) || is_proc_link_to_device(e, info)) {
      return true;
    }
    if (!follow_link(e, info)) {
      return false;
    }
  }
  errno = ELOOP;
  return fail_with_errno(e, "");
}
