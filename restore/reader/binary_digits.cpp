// SPDX-License-Identifier: MIT
// Base 2: one line of binary digits, eight to a byte, as vexlorn writes it; or, edited by
// hand, digits split over lines as an editor leaves them.
#include <cstdint>
#include <cstring>

#include "line_forms.h"
#include "line_vectors.h"
#include "reader_internal.h"

namespace reader {
namespace {

// Eight digits at once: each '0' or '1' becomes a bit, and the multiplication gathers the
// eight bits, first digit highest, into the top byte.
bool take_eight_digits(const char* chars, unsigned char& value) {
  std::uint64_t group = 0;
  std::memcpy(&group, chars, sizeof group);
  group ^= 0x3030303030303030ULL;  // '0' and '1' become 0 and 1; nothing else does
  if ((group & 0xFEFEFEFEFEFEFEFEULL) != 0) {
    return false;
  }
  value = static_cast<unsigned char>((group * 0x8040201008040201ULL) >> 56);
  return true;
}

// The digits that do not make a whole group of eight, one at a time: a line end may follow
// only after a whole byte.
bool take_digit_tail(reading& r, std::uint64_t digits_before) {
  dump_text& text = r.text;
  std::size_t digits = 0;
  while (peek(text, digits) == '0' || peek(text, digits) == '1') {
    ++digits;
  }
  const int next = peek(text, digits);
  if (!is_line_end(next) && next != end_of_dump) {
    char found[64];
    describe_char(next, found, sizeof found);
    return refuse_at(r, digits, "expected a binary digit, found %s", found);
  }
  if (digits % 8 != 0) {
    char found[64];
    describe_char(next, found, sizeof found);
    return refuse_at(r, digits,
                     "expected a multiple of eight binary digits, found %s after %llu digits",
                     found, static_cast<unsigned long long>(digits_before) + digits);
  }
  return true;
}

}  // namespace

namespace {

// Many digits at once where the processor has the vectors: each group of eight reversed
// in place, so that the mask of its '1's is its byte, first digit highest. A block that
// holds anything but '0' and '1' stops the run; the groups before it are taken.
#if defined(VEXLORN_LINE_VECTORS)
VEXLORN_AVX2 std::size_t take_digit_blocks_wide(const char* chars, std::size_t groups,
                                                unsigned char* out) {
  const __m256i low_bits = _mm256_set1_epi8(static_cast<char>(0xFE));
  const __m256i zero = _mm256_set1_epi8('0');
  const __m256i one = _mm256_set1_epi8('1');
  const __m256i reversed = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                            6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  std::size_t taken = 0;
  for (; taken + 4 <= groups; taken += 4) {
    const __m256i digits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chars + 8 * taken));
    const __m256i binary = _mm256_cmpeq_epi8(_mm256_and_si256(digits, low_bits), zero);
    if (_mm256_movemask_epi8(binary) != -1) {
      break;
    }
    const auto bits = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(digits, reversed), one)));
    std::memcpy(out + taken, &bits, sizeof bits);
  }
  return taken;
}

VEXLORN_SSSE3 std::size_t take_digit_blocks_vector(const char* chars, std::size_t groups,
                                                   unsigned char* out) {
  const __m128i low_bits = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i one = _mm_set1_epi8('1');
  const __m128i reversed = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  std::size_t taken = 0;
  for (; taken + 2 <= groups; taken += 2) {
    const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + 8 * taken));
    const __m128i binary = _mm_cmpeq_epi8(_mm_and_si128(digits, low_bits), zero);
    if (_mm_movemask_epi8(binary) != 0xFFFF) {
      break;
    }
    const auto bits = static_cast<std::uint16_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_shuffle_epi8(digits, reversed), one)));
    std::memcpy(out + taken, &bits, sizeof bits);
  }
  return taken;
}
#endif

// The digit blocks in the form chosen for the processor, then the groups one at a time.
std::size_t take_digit_groups(const char* chars, std::size_t groups, unsigned char* out) {
  std::size_t taken = 0;
#if defined(VEXLORN_LINE_VECTORS)
  const line_form form = current_line_form();
  if (form == line_form::wide) {
    taken = take_digit_blocks_wide(chars, groups, out);
  } else if (form == line_form::vector) {
    taken = take_digit_blocks_vector(chars, groups, out);
  }
#endif
  if (current_line_form() == line_form::careful) {
    groups = groups < 1 ? groups : 1;  // a group at a time, as the careful path reads
  }
  while (taken < groups && take_eight_digits(chars + 8 * taken, out[taken])) {
    ++taken;
  }
  return taken;
}

}  // namespace

// As many groups as the text read and the room for bytes hold, at once: the line of
// digits is long, and each call costs a look at both.
parse_outcome take_bits(reading& r) {
  dump_text& text = r.text;
  std::uint64_t digits = 0;
  constexpr std::size_t least_groups = longest_line / 8;
  for (;;) {
    if (text.end - text.at < longest_line) {
      read_ahead(text, longest_line);
    }
    // The bytes are made where they go, never stored and read back.
    unsigned char* out = room_for_bytes(r.sink, least_groups);
    if (out == nullptr) {
      return parse_outcome::write_failed;
    }
    const std::size_t room = r.sink.capacity - r.sink.used;
    const std::size_t whole = (text.end - text.at) / 8;
    const std::size_t groups =
        take_digit_groups(text.chars + text.at, whole < room ? whole : room, out);
    if (groups > 0) {
      text.at += groups * 8;
      digits += groups * 8;
      commit_bytes(r.sink, groups);
      continue;
    }
    if (!take_digit_tail(r, digits)) {
      return r.sink.failed ? parse_outcome::write_failed : parse_outcome::refused;
    }
    break;
  }
  if (!take_line_end(r, "the line end that closes the dump") ||
      !take_end(r, "its line of digits")) {
    return parse_outcome::refused;
  }
  return parse_outcome::complete;
}

// Hand-edited base 2: the digits may be split over lines, empty lines included.
parse_outcome take_edited_bits(reading& r) {
  dump_text& text = r.text;
  std::uint64_t digits = 0;
  unsigned value = 0;
  bool ends_a_line = false;
  for (int c = peek(text); c != end_of_dump && !is_final_ctrl_z(text); c = peek(text)) {
    ends_a_line = is_line_end(c);
    if (is_line_end(c)) {
      if (!take_line_end(r, "a line end")) {
        return parse_outcome::refused;
      }
      continue;
    }
    if (starts_with(text, read_error_text)) {
      refuse_read_error(r);
      return parse_outcome::refused;
    }
    if (c != '0' && c != '1') {
      char found[64];
      describe_char(c, found, sizeof found);
      refuse_at(r, 0, "expected a binary digit, found %s", found);
      return parse_outcome::refused;
    }
    value = value * 2 + static_cast<unsigned>(c - '0');
    ++text.at;
    if (++digits % 8 == 0) {
      const auto byte = static_cast<unsigned char>(value);
      value = 0;
      if (!put_bytes(r.sink, &byte, 1)) {
        return parse_outcome::write_failed;
      }
    }
  }
  if (digits % 8 != 0) {
    refuse_at(r, 0, "expected a multiple of eight binary digits, found %llu",
              static_cast<unsigned long long>(digits));
    return parse_outcome::refused;
  }
  // The dump ends as vexlorn ends it, with a line end, unless the reading is loose.
  if (!r.loose && !ends_a_line) {
    refuse_at(r, 0, "expected the line end that closes the dump, found the end of the dump");
    return parse_outcome::refused;
  }
  return parse_outcome::complete;
}

}  // namespace reader
