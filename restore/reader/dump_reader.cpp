// SPDX-License-Identifier: MIT
// The reader of vexlorn dumps: one reading of the whole dump, in its base, which is the one
// given or the one that trials on the dump's beginning tell.
#include "dump_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base_telling.h"
#include "reader_internal.h"

using namespace reader;

namespace {

constexpr std::size_t text_capacity = std::size_t{1} << 18;
constexpr std::size_t output_capacity = std::size_t{1} << 16;

char dump_chars[text_capacity];
unsigned char output_bytes[output_capacity];

reading whole_reading;  // static, as the buffers are: a reading is large

restore_status status_of(parse_outcome outcome) {
  switch (outcome) {
    case parse_outcome::complete:
      return restore_status::restored;
    case parse_outcome::read_failed:
      return restore_status::read_failed;
    case parse_outcome::write_failed:
      return restore_status::write_failed;
    default:
      return restore_status::refused;
  }
}

}  // namespace

restore_result restore_dump(std::FILE* dump, const restore_request& request, std::FILE* out) {
  // The text is read in large pieces into a buffer of the reader's own: through the
  // stream's buffer too, each piece would end with a small read and a copy.
  std::setvbuf(dump, nullptr, _IONBF, 0);
  restore_result result;
  reading& r = whole_reading;
  r = reading{};
  r.text = start_text(dump, dump_chars, text_capacity);
  r.sink = start_sink(out, output_bytes, output_capacity);
  r.cells_only = request.cells_only;
  r.loose = request.loose;
  if (request.loose && find_layout(request.base) == nullptr) {
    std::snprintf(result.fault.text, sizeof result.fault.text, "a loose reading needs BASE");
    return result;
  }
  read_ahead(r.text, window_size);
  const char* encoding = r.text.read_failed ? nullptr : take_byte_order_mark(r.text);
  read_ahead(r.text, window_size);
  if (r.text.read_failed) {
    result.status = restore_status::read_failed;
    return result;
  }
  if (encoding != nullptr) {
    result.fault.line = 1;
    result.fault.column = 1;
    std::snprintf(result.fault.text, sizeof result.fault.text,
                  "expected a vexlorn dump in ASCII or UTF-8, found %s", encoding);
    return result;
  }
  // The trials tell a base that is not given, and where a given one refuses the dump, which
  // bases read it.
  if (!request.cells_only || find_layout(request.base) == nullptr) {
    run_trials(r.text, request.cells_only);
  }
  r.layout = find_layout(request.base);
  if (r.layout == nullptr &&
      (r.layout = told_base(result.fault, std::min(r.text.end - r.text.at, window_size))) ==
          nullptr) {
    result.status = restore_status::refused;
    return result;
  }
  parse_outcome outcome = read_dump(r);
  if (r.text.read_failed) {
    outcome = parse_outcome::read_failed;
  }
  // A refused dump's bytes before its fault go out too: to standard output, where nothing
  // can be taken back, they are all the user gets.
  if ((outcome == parse_outcome::complete || outcome == parse_outcome::refused) &&
      !flush_sink(r.sink) && outcome == parse_outcome::complete) {
    outcome = parse_outcome::write_failed;
  }
  result.status = status_of(outcome);
  result.base = static_cast<int>(r.layout->radix);
  result.crlf = r.text.style == line_end_style::crlf;
  result.has_banner = r.has_banner;
  result.fault = r.fault;
  result.disagreement = r.disagreement;
  if (outcome == parse_outcome::refused && request.base != 0 && !request.cells_only) {
    name_the_dumps_base(r.layout, result.fault);
  }
  return result;
}

namespace {

// One reading of the whole fragment from its start, in one base.
parse_outcome read_fragment_from_start(std::FILE* fragment, const restore_request& request,
                                       const base_layout* layout, const patch_file& file,
                                       reading& r) {
  r = reading{};
  if (std::fseek(fragment, 0, SEEK_SET) != 0) {
    return parse_outcome::read_failed;
  }
  r.text = start_text(fragment, dump_chars, text_capacity);
  r.sink = start_sink(nullptr, output_bytes, output_capacity);
  r.layout = layout;
  r.cells_only = request.cells_only;
  read_ahead(r.text, window_size);
  const char* encoding = r.text.read_failed ? nullptr : take_byte_order_mark(r.text);
  if (r.text.read_failed) {
    return parse_outcome::read_failed;
  }
  if (encoding != nullptr) {
    refuse_at(r, 0, "expected lines of a vexlorn dump in ASCII or UTF-8, found %s", encoding);
    return parse_outcome::refused;
  }
  const parse_outcome outcome = read_fragment(r, file);
  return r.text.read_failed ? parse_outcome::read_failed : outcome;
}

// The fragment's base where BASE is left out: the one base whose reading takes every line
// as text, whatever FILE's size, so that a line past FILE's end is refused as that, as it
// is with BASE given. Where none does, the reading that went furthest says what is wrong;
// where two do, the bases are named and BASE asked for.
const base_layout* fragment_base(std::FILE* fragment, const restore_request& request,
                                 restore_result& result) {
  const patch_file text_only{unknown_file_size, nullptr, nullptr};
  const base_layout* taken = nullptr;
  std::uint64_t furthest = 0;
  reading& r = whole_reading;
  for (const base_layout& layout : layouts) {
    if (!layout.has_lines) {
      continue;
    }
    const parse_outcome outcome =
        read_fragment_from_start(fragment, request, &layout, text_only, r);
    if (outcome == parse_outcome::read_failed) {
      result.status = restore_status::read_failed;
      return nullptr;
    }
    if (outcome == parse_outcome::complete && taken != nullptr) {
      result.fault = dump_fault{1, 1, {}};
      std::snprintf(result.fault.text, sizeof result.fault.text,
                    "the fragment reads as base %u and as base %u: give its BASE", taken->radix,
                    layout.radix);
      return nullptr;
    }
    if (outcome == parse_outcome::complete) {
      taken = &layout;
    } else if (result.fault.line == 0 || r.fault_position > furthest) {
      result.fault = r.fault;
      furthest = r.fault_position;
    }
  }
  return taken;
}

}  // namespace

restore_result patch_from_fragment(std::FILE* fragment, const restore_request& request,
                                   const patch_file& file) {
  restore_result result;
  const base_layout* layout = find_layout(request.base);
  if (layout == nullptr && (layout = fragment_base(fragment, request, result)) == nullptr) {
    return result;
  }
  reading& r = whole_reading;
  // Every line is checked before the first byte is written, a diff's "-" lines against what
  // the file holds.
  const patch_file check_only{file.size, nullptr, file.context, file.read_at};
  parse_outcome outcome = read_fragment_from_start(fragment, request, layout, check_only, r);
  if (outcome == parse_outcome::complete) {
    outcome = read_fragment_from_start(fragment, request, layout, file, r);
  }
  result.status = status_of(outcome);
  result.base = static_cast<int>(layout->radix);
  result.crlf = r.text.style == line_end_style::crlf;
  result.fault = r.fault;
  result.disagreement = r.disagreement;
  return result;
}

namespace {

// Plain hex's text from its start, its byte-order mark taken; false with the fault where
// it is in an encoding that is not read.
parse_outcome start_plain_text(std::FILE* source, reading& r) {
  r = reading{};
  r.text = start_text(source, dump_chars, text_capacity);
  r.sink = start_sink(nullptr, output_bytes, output_capacity);
  read_ahead(r.text, window_size);
  const char* encoding = r.text.read_failed ? nullptr : take_byte_order_mark(r.text);
  if (r.text.read_failed) {
    return parse_outcome::read_failed;
  }
  if (encoding != nullptr) {
    refuse_at(r, 0, "expected plain hex in ASCII or UTF-8, found %s", encoding);
    return parse_outcome::refused;
  }
  return parse_outcome::complete;
}

bool put_into_sink(void* context, const unsigned char* bytes, std::size_t count) {
  return put_bytes(*static_cast<byte_sink*>(context), bytes, count);
}

bool count_only(void* /*context*/, const unsigned char* /*bytes*/, std::size_t /*count*/) {
  return true;
}

// Where a patch's plain hex goes: the file, from the offset on.
struct plain_place {
  const patch_file* file;
  std::uint64_t next;
};

bool write_into_file(void* context, const unsigned char* bytes, std::size_t count) {
  auto& place = *static_cast<plain_place*>(context);
  const bool written = place.file->write_at(place.file->context, place.next, bytes, count);
  place.next += count;
  return written;
}

restore_result result_of(const reading& r, parse_outcome outcome) {
  restore_result result;
  result.status = status_of(r.text.read_failed ? parse_outcome::read_failed : outcome);
  result.fault = r.fault;
  return result;
}

}  // namespace

restore_result restore_plain(std::FILE* dump, std::FILE* out) {
  std::setvbuf(dump, nullptr, _IONBF, 0);
  reading& r = whole_reading;
  parse_outcome outcome = start_plain_text(dump, r);
  r.sink = start_sink(out, output_bytes, output_capacity);
  if (outcome == parse_outcome::complete) {
    outcome = read_plain_hex(r, plain_target{put_into_sink, &r.sink, UINT64_MAX});
  }
  if ((outcome == parse_outcome::complete || outcome == parse_outcome::refused) &&
      !flush_sink(r.sink) && outcome == parse_outcome::complete) {
    outcome = parse_outcome::write_failed;
  }
  return result_of(r, outcome);
}

restore_result patch_plain(std::FILE* fragment, std::uint64_t at, const patch_file& file) {
  reading& r = whole_reading;
  const std::uint64_t room = at < file.size ? file.size - at : 0;
  // Every byte is checked to land within the file before the first is written.
  parse_outcome outcome = parse_outcome::read_failed;
  if (std::fseek(fragment, 0, SEEK_SET) == 0 &&
      (outcome = start_plain_text(fragment, r)) == parse_outcome::complete) {
    outcome = read_plain_hex(r, plain_target{count_only, nullptr, room});
  }
  if (outcome == parse_outcome::complete) {
    plain_place place{&file, at};
    outcome = std::fseek(fragment, 0, SEEK_SET) != 0 ? parse_outcome::read_failed
                                                     : start_plain_text(fragment, r);
    if (outcome == parse_outcome::complete) {
      outcome = read_plain_hex(r, plain_target{write_into_file, &place, room});
    }
  }
  return result_of(r, outcome);
}
