// SPDX-License-Identifier: MIT
// A whole dump as vexlorn writes it: the optional banner, then lines of offset, cells and
// character column (or base 2's one line of digits), then the closing newline; and what
// vexlorn writes instead of a dump, refused as what it is.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "compiler_hints.h"
#include "reader_internal.h"

namespace reader {
namespace {

bool is_version_char(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
         c == '+' || c == '-' || c == '~';
}

// Takes the banner's first line at the reading's place: "vexlorn", optionally a space and
// a version, " - " and the description.
bool take_banner_title(reading& r) {
  dump_text& text = r.text;
  text.at += std::strlen(VEXLORN_NAME);
  // A version starts with a digit or letter: "vexlorn - prints" has none.
  const int first = peek(text, 1);
  const bool starts_version = (first >= '0' && first <= '9') || (first >= 'A' && first <= 'Z') ||
                              (first >= 'a' && first <= 'z');
  if (peek(text) == ' ' && starts_version) {
    std::size_t length = 1;
    while (is_version_char(peek(text, length))) {
      ++length;
    }
    text.at += length;
  }
  if (!starts_with(text, " - " VEXLORN_DESCRIPTION)) {
    char found[64];
    quote_text(text, 0, 40, found, sizeof found);
    return refuse_at(r, 0, "expected \" - " VEXLORN_DESCRIPTION "\" in the banner, found %s",
                     found);
  }
  text.at += std::strlen(" - " VEXLORN_DESCRIPTION);
  return take_line_end(r, "the end of the banner's first line");
}

// A first line that is not the banner's, before the credit line, or a dump that ends
// within the banner's first word: the banner is damaged, whatever the base.
bool refuse_damaged_banner(reading& r) {
  dump_text& text = r.text;
  std::size_t length = 0;
  while (length < 2 * longest_line && peek(text, length) != end_of_dump &&
         !is_line_end(peek(text, length))) {
    ++length;
  }
  const std::size_t name_length = std::strlen(VEXLORN_NAME);
  if (peek(text, length) == end_of_dump && length > 0 && length < name_length &&
      std::memcmp(text.chars + text.at, VEXLORN_NAME, length) == 0) {
    return refuse_at(r, length, "expected the banner's first line, found the end of the dump");
  }
  std::size_t next = length + (peek(text, length) == '\r' ? 1 : 0);
  next += peek(text, next) == '\n' ? 1 : 0;
  for (const char* c = VEXLORN_CREDIT; *c != '\0'; ++c, ++next) {
    if (peek(text, next) != static_cast<unsigned char>(*c)) {
      return true;
    }
  }
  char found[64];
  quote_text(text, 0, 40, found, sizeof found);
  return refuse_at(r, 0,
                   "expected the banner's first line \"" VEXLORN_NAME
                   " VERSION - " VEXLORN_DESCRIPTION "\", found %s",
                   found);
}

// Takes both lines of the banner where the dump has them; a lone credit line is refused,
// since a banner is kept or stripped whole.
bool take_banner(reading& r) {
  dump_text& text = r.text;
  if (starts_with(text, VEXLORN_CREDIT)) {
    return refuse_at(r, 0,
                     "expected both banner lines or neither, found the credit line without the "
                     "first");
  }
  if (!starts_with(text, VEXLORN_NAME) || !(peek(text, std::strlen(VEXLORN_NAME)) == ' ' ||
                                            is_line_end(peek(text, std::strlen(VEXLORN_NAME))))) {
    return refuse_damaged_banner(r);
  }
  r.has_banner = true;
  if (!take_banner_title(r)) {
    return false;
  }
  if (!starts_with(text, VEXLORN_CREDIT)) {
    char found[64];
    quote_text(text, 0, 40, found, sizeof found);
    return refuse_at(r, 0, "expected the banner's credit line \"" VEXLORN_CREDIT "\", found %s",
                     found);
  }
  text.at += std::strlen(VEXLORN_CREDIT);
  return take_line_end(r, "the end of the banner's credit line");
}

// The first line of the usage text, without its line end.
std::size_t usage_first_line_length() {
  return static_cast<std::size_t>(std::strchr(usage_text, '\n') - usage_text);
}

// vexlorn's outputs that are not dumps, where the dump's first line would be.
bool refuse_other_outputs(reading& r) {
  dump_text& text = r.text;
  if (read_ahead(text, usage_first_line_length()) >= usage_first_line_length() &&
      std::memcmp(text.chars + text.at, usage_text, usage_first_line_length()) == 0) {
    return refuse_at(r, 0,
                     "expected a dump, found vexlorn's usage text: it was given a wrong "
                     "command line");
  }
  if (starts_with(text, open_error_text)) {
    char found[120];
    quote_text(text, 0, 100, found, sizeof found);
    return refuse_at(r, 0, "expected a dump, found %s: vexlorn could not open its file", found);
  }
  return true;
}

}  // namespace

// vexlorn's message after the dump of a file that it could not read to its end.
bool refuse_read_error(reading& r) {
  char found[120];
  quote_text(r.text, 0, 100, found, sizeof found);
  return refuse_at(r, 0,
                   "the dump is incomplete: found %s, vexlorn's message for a file that it "
                   "could not read to its end",
                   found);
}

// The end of the dump, after its closing newline.
// Whether only line ends stand from the reading's place to the end: the empty lines that
// script, editors and copies from a terminal add after a dump.
bool only_empty_lines_follow(dump_text& text) {
  std::size_t ahead = 0;
  while (is_line_end(peek(text, ahead))) {
    ++ahead;
  }
  return peek(text, ahead) == end_of_dump ||
         (peek(text, ahead) == 0x1A && peek(text, ahead + 1) == end_of_dump);
}

bool take_end(reading& r, const char* after) {
  dump_text& text = r.text;
  // A dump edited by hand may be followed by empty lines, which hold no byte.
  while (r.cells_only && is_line_end(peek(text)) && only_empty_lines_follow(text)) {
    if (!take_line_end(r, "a line end")) {
      return false;
    }
  }
  if (peek(text) == end_of_dump || is_final_ctrl_z(text)) {
    return true;
  }
  if (starts_with(text, read_error_text)) {
    return refuse_read_error(r);
  }
  char found[64];
  quote_text(text, 0, 20, found, sizeof found);
  const bool empty_lines = is_line_end(peek(text)) && only_empty_lines_follow(text);
  if (is_line_end(peek(text))) {
    describe_char(peek(text), found, sizeof found);
  }
  return refuse_at(r, 0, "expected the end of the dump after %s, found %s%s", after, found,
                   empty_lines ? "; --cells-only takes empty lines after the dump" : "");
}

// A UTF-16LE dump whose last byte is half a character: refused where it stands, after
// every whole one.
parse_outcome refuse_odd_final_byte(reading& r) {
  while (peek(r.text) != end_of_dump) {
    ++r.text.at;
  }
  refuse_at(r, 0,
            "expected a whole UTF-16LE character, found its first byte 0x%02X alone at the end",
            static_cast<unsigned>(r.text.odd_final_byte));
  return parse_outcome::refused;
}

namespace {

parse_outcome read_dump_text(reading& r) {
  if (peek(r.text) == end_of_dump) {
    if (r.text.read_failed) {
      return parse_outcome::read_failed;
    }
    if (r.text.odd_final_byte >= 0) {
      return refuse_odd_final_byte(r);
    }
    refuse_at(r, 0, "expected a vexlorn dump, found an empty file");
    return parse_outcome::refused;
  }
  if (!take_banner(r)) {
    return parse_outcome::refused;
  }
  if (!refuse_other_outputs(r)) {
    return parse_outcome::refused;
  }
  if (!r.layout->has_lines) {
    return r.cells_only ? take_edited_bits(r) : take_bits(r);
  }
  if (r.loose) {
    return take_edited_lines(r);
  }
  return take_lines_of_base(r);
}

}  // namespace

namespace {

// What an editor or a terminal did, in the words a user knows, after the fault's own.
void add_to_fault(reading& r, const char* words) {
  const std::size_t used = std::strlen(r.fault.text);
  std::snprintf(r.fault.text + used, sizeof r.fault.text - used, "%s", words);
}

// The text at the fault, `ahead` characters on; the fault is at or after the reading's place.
int at_fault(reading& r, std::size_t ahead) {
  const std::uint64_t place = position(r.text);
  return r.fault_position < place
             ? end_of_dump
             : peek(r.text, static_cast<std::size_t>(r.fault_position - place) + ahead);
}

bool fault_starts_with(reading& r, const char* prefix) {
  for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
    if (at_fault(r, i) != static_cast<unsigned char>(prefix[i])) {
      return false;
    }
  }
  return true;
}

// A line that a terminal of width N wrapped ends early at column N + 1, the rest of it the
// next line: a banner line ending within its text, or a dump line within its cells.
// Whether the text `ahead` of the fault opens a line of its own: an offset and two spaces.
bool opens_a_line(reading& r, std::size_t ahead) {
  std::size_t digits = 0;
  for (int c = at_fault(r, ahead); (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
       c = at_fault(r, ahead + ++digits)) {
  }
  return digits > 0 && at_fault(r, ahead + digits) == ' ' && at_fault(r, ahead + digits + 1) == ' ';
}

bool looks_wrapped(reading& r) {
  if (r.layout->has_lines && r.fault.column > 20 && is_line_end(at_fault(r, 0))) {
    const std::size_t next = at_fault(r, 0) == '\r' && at_fault(r, 1) == '\n' ? 2 : 1;
    return at_fault(r, next) != end_of_dump && !is_line_end(at_fault(r, next)) &&
           !opens_a_line(r, next);
  }
  // The banner's first line, cut within " - DESCRIPTION".
  const char* rest = " - " VEXLORN_DESCRIPTION;
  std::size_t length = 0;
  while (at_fault(r, length) != end_of_dump && !is_line_end(at_fault(r, length))) {
    ++length;
  }
  if (r.fault.line != 1 || length == 0 || length >= std::strlen(rest) ||
      !is_line_end(at_fault(r, length))) {
    return false;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (at_fault(r, i) != static_cast<unsigned char>(rest[i])) {
      return false;
    }
  }
  return true;
}

std::uint64_t wrap_column(reading& r) {
  std::size_t length = 0;
  while (at_fault(r, length) != end_of_dump && !is_line_end(at_fault(r, length))) {
    ++length;
  }
  return r.fault.column - 1 + length;
}

void explain_damage(reading& r) {
  char words[160];
  if (fault_starts_with(r, "Script started on ") || fault_starts_with(r, "Script done on ")) {
    add_to_fault(r, fault_starts_with(r, "Script started on ")
                        ? "; this is the header that script writes before a typescript: the "
                          "dump is in what follows, with whatever else the terminal showed"
                        : "; this is the footer that script writes after a typescript");
  } else if (at_fault(r, 0) == '\t') {
    add_to_fault(r,
                 "; a tab stands where vexlorn writes spaces, as an editor or a copy may "
                 "put one");
  } else if (r.fault.column == 1 && (at_fault(r, 0) == ' ')) {
    add_to_fault(r, "; the line is indented, and vexlorn's lines start at their first column");
  } else if (looks_wrapped(r)) {
    std::snprintf(words, sizeof words,
                  "; the line looks wrapped at column %llu, as a terminal of that width copies it",
                  static_cast<unsigned long long>(wrap_column(r)));
    add_to_fault(r, words);
  }
}

}  // namespace

parse_outcome read_dump(reading& r) {
  parse_outcome outcome = read_dump_text(r);
  if (r.text.odd_final_byte >= 0 && outcome == parse_outcome::complete) {
    return refuse_odd_final_byte(r);
  }
  if (outcome == parse_outcome::refused) {
    explain_damage(r);
  }
  return outcome;
}

}  // namespace reader
