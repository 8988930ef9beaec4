// SPDX-License-Identifier: MIT
// The benchmark's yardstick on a Windows console: prints a text file with one console
// write per line, the least a program that shows each line as it completes can do.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: line_writer FILE\n", stderr);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    return 1;
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  char line[4096];
  DWORD length = 0;
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
    line[length++] = static_cast<char>(c);
    if (c == '\n' || length == sizeof line) {
      DWORD written = 0;
      WriteFile(out, line, length, &written, nullptr);
      length = 0;
    }
  }
  DWORD written = 0;
  WriteFile(out, line, length, &written, nullptr);
  std::fclose(in);
  return 0;
}
