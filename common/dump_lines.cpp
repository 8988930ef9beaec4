// SPDX-License-Identifier: MIT
// Lines of a file's dump, for the companion programs that show parts of files.
#include "dump_lines.h"

#include <cstdlib>
#include <cstring>

#include "dump_engine.h"
#include "dump_format.h"
#include "program_words.h"

namespace {

// Bytes in memory as the engine's source.
struct memory_source {
  const unsigned char* bytes;
  std::size_t left;
};

// The engine pulls its input through this in pieces: each call hands over as much as fits in room
// and moves the source on, so once left is 0 the calls copy nothing and return 0.
long read_memory(void* context, unsigned char* into, std::size_t room) {
  auto& source = *static_cast<memory_source*>(context);
  const std::size_t count = source.left < room ? source.left : room;
  std::memcpy(into, source.bytes, count);
  source.bytes += count;
  source.left -= count;
  return static_cast<long>(count);
}

// The engine's text taken a line at a time, each written out with its prefix and colour.
struct line_splitter {
  output_sink out;
  int base;
  // Counts the lines written since write_dump_lines began, and so picks each line's mask.
  std::size_t line_index;
  const std::uint16_t* masks;
  line_style style;
  // The line being gathered, its line end included; used is how much of it has arrived.
  char text[256];
  std::size_t used;
};

// Set by start_dump_lines and copied into the splitter by each write_dump_lines, so the former has
// to be called first.
output_sink raw_output;

// The positions of a line's parts: the offset field's length, a cell's, where the
// character column starts.
struct line_places {
  std::size_t cells;
  std::size_t cell;
  std::size_t digits;
  std::size_t column;
};

// The offset field has no fixed length here, so its end is found as the first two spaces in a row.
// With 8 offset digits and cells of 3 characters, cells is 8 + 2 = 10 and column is 10 + 16 * 3 +
// 1 = 59.
line_places places_of(const char* text, std::size_t length, int base) {
  const base_layout& layout = *find_layout(base);
  line_places places{0, static_cast<std::size_t>(cell_length(layout)),
                     static_cast<std::size_t>(layout.cell_digits), 0};
  while (places.cells + 1 < length &&
         !(text[places.cells] == ' ' && text[places.cells + 1] == ' ')) {
    ++places.cells;
  }
  places.cells += 2;
  places.column = places.cells + bytes_per_line * places.cell + 1;
  return places;
}

// The text of one line with its marked cells and characters coloured.
bool write_coloured(line_splitter& s, const char* text, std::size_t length, std::uint16_t mask) {
  const line_places at = places_of(text, length, s.base);
  const char* reset = "\x1b[m";
  // A byte can be marked twice, in its cell and in the character column: with match_colour that
  // adds at most 32 * (8 + 3) = 352 characters to a text of at most 256.
  char out[1024];
  std::size_t used = 0;
  const auto put = [&out, &used](const char* from, std::size_t count) {
    std::memcpy(out + used, from, count);
    used += count;
  };
  for (std::size_t i = 0; i < length; ++i) {
    // bytes_per_line stands for no byte: offset digits, spaces and anything else that is copied
    // uncoloured.
    std::size_t byte = bytes_per_line;
    if (i >= at.cells && i < at.cells + bytes_per_line * at.cell && (i - at.cells) % at.cell == 0) {
      byte = (i - at.cells) / at.cell;  // a cell starts
    } else if (i >= at.column && i < at.column + bytes_per_line) {
      byte = i - at.column;
    }
    const bool marked = byte < bytes_per_line && ((mask >> byte) & 1U) != 0;
    // A cell's digits go out in one run, so that one pair of escapes encloses them and the space
    // between cells stays plain.
    const std::size_t run = byte < bytes_per_line && i < at.column ? at.digits : 1;
    if (marked) {
      put(s.style.colour, std::strlen(s.style.colour));
    }
    put(text + i, run);
    if (marked) {
      put(reset, std::strlen(reset));
    }
    // The loop's own ++i takes the last step of the run.
    i += run - 1;
  }
  return s.out.write(s.out.context, out, used);
}

bool write_line(line_splitter& s, const char* text, std::size_t length) {
  if (s.style.prefix != 0 && !s.out.write(s.out.context, &s.style.prefix, 1)) {
    return false;
  }
  const std::size_t end_length = std::strlen(s.out.line_end);
  // The line end is kept out of the coloured text and written after it unchanged.
  const std::size_t body = length >= end_length ? length - end_length : length;
  const std::uint16_t mask = s.masks == nullptr ? 0 : s.masks[s.line_index];
  ++s.line_index;
  if (s.style.colour == nullptr || mask == 0) {
    return s.out.write(s.out.context, text, length);
  }
  return write_coloured(s, text, body, mask) &&
         s.out.write(s.out.context, text + body, length - body);
}

// Text may arrive cut anywhere: an unfinished line waits in s.text for the next call. False from a
// refused write is passed back to the engine.
bool split_lines(void* context, const char* text, std::size_t count) {
  auto& s = *static_cast<line_splitter*>(context);
  for (std::size_t i = 0; i < count; ++i) {
    s.text[s.used++] = text[i];
    if (text[i] == '\n') {
      if (!write_line(s, s.text, s.used)) {
        return false;
      }
      s.used = 0;
    }
  }
  return true;
}

}  // namespace

// True means only that the argument is this option: a bad WHEN also gives true, with valid false
// and choice left as it was, so that the caller can name the mistake.
bool take_colour_option(const path_char* argument, colour_choice& choice, bool& valid) {
  const path_char* when = nullptr;
  for (const char* name : {"--color=", "--colour="}) {
    const std::size_t length = std::strlen(name);
    std::size_t i = 0;
    while (i < length && argument[i] == static_cast<path_char>(name[i])) {
      ++i;
    }
    if (i == length) {
      when = argument + length;
    }
  }
  if (when == nullptr) {
    return false;
  }
  valid = true;
  if (is_text(when, "auto")) {
    choice = colour_choice::automatic;
  } else if (is_text(when, "always")) {
    choice = colour_choice::always;
  } else if (is_text(when, "never")) {
    choice = colour_choice::never;
  } else {
    valid = false;
  }
  return true;
}

bool colour_on(colour_choice choice) {
  const char* no_colour = std::getenv("NO_COLOR");
  // NO_COLOR matters to the automatic choice alone, and an empty value counts as unset; always
  // colours even a pipe or a file.
  const bool on = choice == colour_choice::always ||
                  (choice == colour_choice::automatic && is_console(stdout) &&
                   (no_colour == nullptr || *no_colour == '\0'));
  if (on) {
    enable_colour(stdout);
  }
  return on;
}

void start_dump_lines() {
  // Without a buffer, stdio holds back no text that could come out among the raw lines.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  raw_output = start_standard_output();
}

bool end_dump_lines() {
  end_standard_output();
  return finish_output_stream(stdout);
}

bool write_dump_lines(const unsigned char* bytes, std::size_t count, std::uint64_t first_offset,
                      int base, const std::uint16_t* masks, const line_style& style) {
  // Static, so calls share it and must not overlap; every field that carries state is set anew
  // below, which also drops a partial line left by a failed call.
  static line_splitter splitter;
  splitter.out = raw_output;
  splitter.base = base;
  splitter.line_index = 0;
  splitter.masks = masks;
  splitter.style = style;
  splitter.used = 0;
  memory_source source{bytes, count};
  // The engine gets the real output's line end, the same one write_line measures to split off the
  // end of each line.
  const output_sink sink{split_lines, &splitter, raw_output.line_end};
  const dump_outcome outcome = dump_part({read_memory, &source}, base, sink, first_offset);
  return !outcome.write_failed;
}
