// SPDX-License-Identifier: MIT
// One reading of a dump in one base: its text, where the restored bytes go, and the fault
// that ends it, with the messages' quoting and the checks of a line end that every part
// of the reader uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dump_format.h"
#include "dump_text.h"
#include "reader_results.h"

namespace reader {

// Where the restored bytes go: a stream in large writes, or in a trial a buffer of its own.
struct byte_sink {
  std::FILE* out;  // nullptr in a trial
  unsigned char* bytes;
  std::size_t used;
  std::size_t capacity;
  bool failed;
};

enum class parse_outcome {
  complete,      // the whole dump was read and is sound
  refused,       // fault says why
  undecided,     // a trial reached the end of its window without a fault
  read_failed,   //
  write_failed,  //
};

// One reading: its text, its output and its fault.
struct reading {
  dump_text text;
  byte_sink sink;
  const base_layout* layout;  // the base being read
  bool cells_only;
  bool loose;  // cells-only with lines of any number of cells and offsets of any value
  bool has_banner;
  dump_fault fault;
  std::uint64_t fault_position;      // in the dump's characters
  column_disagreement disagreement;  // of a cells-only reading
};

// ---- faults

// Writes how a character shows in a message.
void describe_char(int c, char* out, std::size_t size);

// Quotes up to `length` characters of the text from `from`, as far as the line goes, with
// control and non-ASCII bytes escaped: what a message shows as found.
void quote_text(dump_text& text, std::size_t from, std::size_t length, char* out, std::size_t size);

// The characters from `ahead` on up to the next space or line end, as a message shows them.
void quote_word(dump_text& text, std::size_t ahead, char* out, std::size_t size);

void place_fault(reading& r, std::size_t ahead);

// The fault's message: a format and its values, or a text that needs none.
template <typename... values>
inline void write_fault_text(reading& r, const char* format, values... arguments) {
  if constexpr (sizeof...(values) == 0) {
    std::snprintf(r.fault.text, sizeof r.fault.text, "%s", format);
  } else {
    std::snprintf(r.fault.text, sizeof r.fault.text, format, arguments...);
  }
}

// Records a fault in the dump's layout at `ahead` characters after the reading's place,
// with its message; always false, so that callers can return it.
template <typename... values>
inline bool refuse_at(reading& r, std::size_t ahead, const char* format, values... arguments) {
  place_fault(r, ahead);
  write_fault_text(r, format, arguments...);
  return false;
}

// ---- line ends

// Takes the line end at the reading's place, which must be one of the dump's style; the
// first line end sets the style. `what` says what was expected there instead.
bool take_line_end(reading& r, const char* what);

// Moves past the rest of a line that is not checked (a hand-edited character column).
bool skip_to_line_end(reading& r);

// ---- output

bool flush_sink(byte_sink& sink);

inline bool put_bytes(byte_sink& sink, const unsigned char* bytes, std::size_t count) {
  if (sink.used + count > sink.capacity && !flush_sink(sink)) {
    return false;
  }
  if (sink.used + count > sink.capacity) {  // a trial's buffer holds every byte its window can
    sink.failed = true;
    return false;
  }
  std::memcpy(sink.bytes + sink.used, bytes, count);
  sink.used += count;
  return true;
}

// Room for count more bytes at the sink's end, flushed out first where needed; nullptr when
// that failed. The bytes put there count once commit_bytes says so.
inline unsigned char* room_for_bytes(byte_sink& sink, std::size_t count) {
  if (sink.used + count > sink.capacity &&
      (!flush_sink(sink) || sink.used + count > sink.capacity)) {
    sink.failed = true;
    return nullptr;
  }
  return sink.bytes + sink.used;
}

inline void commit_bytes(byte_sink& sink, std::size_t count) {
  sink.used += count;
}

inline byte_sink start_sink(std::FILE* out, unsigned char* bytes, std::size_t capacity) {
  return byte_sink{out, bytes, 0, capacity, false};
}

// "binary", "base-8", "base-10" or "base-16", as messages name a base.
const char* base_name(const base_layout* layout);

}  // namespace reader
