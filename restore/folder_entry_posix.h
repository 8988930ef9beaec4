// SPDX-License-Identifier: MIT
// A name from the command line, as the POSIX programs reach it: its folder opened once, the
// last name kept, every later step taken from that descriptor; a symbolic link looked at
// before it is followed, and followed by hand, under the kernel's rule for sticky folders
// whatever the machine's setting. -o's OUTPUT and --patch's FILE are both reached so.
#pragma once

#include <sys/stat.h>

#include <climits>

struct folder_entry {
  int folder = -1;                // opened with O_PATH, once
  char entry[NAME_MAX + 1] = {};  // the name in it
  bool through_proc = false;      // the entry is a link of /proc's to a pipe or a device
  char why[512] = {};             // why the last step failed
};

// Makes `path`, relative to `from` unless it starts with "/", a folder and an entry: the
// folder opened, the last name kept. False, with why set, when it cannot.
bool take_folder_and_entry(folder_entry& e, int from, const char* path);

// Looks the entry up without following it, and follows links, once each, to the file that
// is finally named. False with why set when it cannot; a missing first name is a new file,
// which `missing` says.
bool look_up_entry(folder_entry& e, struct stat& info, bool& missing);

bool same_file(const struct stat& a, const struct stat& b);
