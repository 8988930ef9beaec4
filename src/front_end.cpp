// SPDX-License-Identifier: MIT
// The command-line front end and the process entry.
#include "front_end.h"

#include <cstdio>

#include "dump_engine.h"
#include "platform_stdio.h"

namespace {

constexpr const char* banner_text =
    VEXLORN_NAME " " VEXLORN_VERSION " - " VEXLORN_DESCRIPTION "\n" VEXLORN_CREDIT "\n";

template <typename text_char>
bool is_white_space(text_char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_accepted_base(std::int32_t base) {
  return find_layout(base) != nullptr;
}

std::FILE* open_input(const path_char* filename) {
  std::FILE* stream = open_binary_input(filename);
  if (stream != nullptr && is_directory(stream)) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

// Delivers what is still buffered and closes standard output: output that could not be
// written makes the run a failure, also when only the close reports it (as file systems
// that write back late do), and the error stream is the only place left to say so.
int finish_run(int status, bool written = true) {
  if (!finish_output_stream(stdout) || !written) {
    std::fputs("Error writing output\n", stderr);
    return 1;
  }
  return status;
}

void show_banner() {
  std::fputs(banner_text, stdout);
}

void show_usage() {
  std::fputs(usage_text, stdout);
}

template <typename text_char>
std::int32_t convert_base_digits(const text_char* text) {
  while (is_white_space(*text)) {
    ++text;
  }
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') {
    ++text;
  }
  std::uint32_t value = 0;  // unsigned arithmetic wraps modulo 2^32 by definition
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10U + static_cast<std::uint32_t>(*text - '0');
  }
  if (negative) {
    value = 0U - value;
  }
  // Two's complement reading of the 32 bits, without implementation-defined conversion.
  return value <= 0x7FFFFFFFU ? static_cast<std::int32_t>(value)
                              : -static_cast<std::int32_t>(~value) - 1;
}

}  // namespace

std::int32_t convert_base_text(const char* text) {
  return convert_base_digits(text);
}

std::int32_t convert_base_text(const wchar_t* text) {
  return convert_base_digits(text);
}

int run_dump(int argc, path_char** argv) {
  // The engine gathers the dump in its own buffer and hands it over in large writes, which
  // an unbuffered stream passes on without copying; the banner and each message are one
  // write or a few.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  show_banner();
  if (argc != 3) {
    show_usage();
    return finish_run(1);
  }
  const path_char* filename = argv[1];
  std::FILE* stream = open_input(filename);
  if (stream == nullptr) {
    return finish_run(1, write_name_line(open_error_text, filename, "", stdout));
  }
  const std::int32_t output_base = convert_base_text(argv[2]);
  if (!is_accepted_base(output_base)) {
    std::fclose(stream);
    show_usage();
    return finish_run(1);
  }
  const dump_outcome outcome = dump_stream(stream, output_base);
  std::fclose(stream);
  if (outcome.read_failed && !outcome.write_failed) {
    return finish_run(1, write_name_line(read_error_text, filename, "", stdout));
  }
  return finish_run(0, !outcome.write_failed);
}

#ifndef VEXLORN_NO_MAIN
#if defined(_WIN32)
// The wide entry point: names arrive as typed, not squeezed into the ANSI code page.
int wmain(int argc, wchar_t** argv) {
  return run_dump(argc, argv);
}
#else
int main(int argc, char** argv) {
  return run_dump(argc, argv);
}
#endif
#endif
