// SPDX-License-Identifier: MIT
// The reader's fast path against its careful path, which states the same grammar simply:
// for every single-character change of small dumps, in every base, with both line ends, in
// strict and cells-only readings, each form of the fast path gives what the careful path
// alone gives: the same status, bytes and message, at the same place.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "dump_reader.h"
#include "line_forms.h"
#include "reference_dump.h"

namespace {

namespace fs = std::filesystem;
using reader::line_form;

// What one reading gives, to be compared whole.
struct reading_result {
  restore_result result;
  std::string bytes;
};

bool operator==(const reading_result& a, const reading_result& b) {
  const restore_result& x = a.result;
  const restore_result& y = b.result;
  return x.status == y.status && x.base == y.base && x.crlf == y.crlf &&
         x.has_banner == y.has_banner && x.fault.line == y.fault.line &&
         x.fault.column == y.fault.column && std::string(x.fault.text) == y.fault.text &&
         x.disagreement.lines == y.disagreement.lines &&
         x.disagreement.first_line == y.disagreement.first_line &&
         x.disagreement.first_column == y.disagreement.first_column && a.bytes == b.bytes;
}

std::ostream& operator<<(std::ostream& out, const reading_result& r) {
  return out << "status " << static_cast<int>(r.result.status) << ", " << r.bytes.size()
             << " bytes, " << r.result.fault.line << ":" << r.result.fault.column << ": "
             << r.result.fault.text;
}

// The dump and the restored bytes go through two files that every case rewrites; the dump's
// file starts again when its length changes, so that nothing is left of the case before.
class reading_files {
 public:
  reading_files() {
    const fs::path folder = fs::temp_directory_path();
    const auto unique = std::to_string(std::random_device{}());
    dump_path_ = (folder / ("vexlorn-reader-" + unique + ".txt")).string();
    out_path_ = dump_path_ + ".bin";
    dump_ = std::fopen(dump_path_.c_str(), "w+b");
    out_ = std::fopen(out_path_.c_str(), "w+b");
  }
  reading_files(const reading_files&) = delete;
  reading_files& operator=(const reading_files&) = delete;
  ~reading_files() {
    std::fclose(dump_);
    std::fclose(out_);
    std::remove(dump_path_.c_str());
    std::remove(out_path_.c_str());
  }

  reading_result read(const std::string& text, const restore_request& request, line_form form) {
    if (text.size() != dump_size_) {
      dump_ = std::freopen(dump_path_.c_str(), "w+b", dump_);
      dump_size_ = text.size();
    }
    std::rewind(dump_);
    std::fwrite(text.data(), 1, text.size(), dump_);
    std::fflush(dump_);
    std::rewind(dump_);
    std::rewind(out_);
    reader::set_line_form(form);
    reading_result r;
    r.result = restore_dump(dump_, request, out_);
    std::fflush(out_);
    const long written = std::ftell(out_);
    r.bytes.resize(static_cast<std::size_t>(written));
    std::rewind(out_);
    std::fread(r.bytes.data(), 1, r.bytes.size(), out_);
    reader::set_line_form(reader::best_line_form());
    return r;
  }

 private:
  std::string dump_path_;
  std::string out_path_;
  std::FILE* dump_;
  std::FILE* out_;
  std::size_t dump_size_ = 0;
};

// Bytes that cover shown and unshown characters, cells of every digit and a last line of
// its own: five complete lines, so that after the first, which the careful path takes, the
// wide form has two pairs to take.
std::string sample_bytes() {
  std::string bytes;
  for (int i = 0; i < 5 * 16 + 5; ++i) {
    bytes += static_cast<char>((i * 71 + 5) & 0xFF);
  }
  return bytes;
}

// Each form of the fast path; one that the processor lacks reads as the best it has.
const line_form fast_forms[] = {line_form::portable, line_form::vector, line_form::wide};

// What a character may be changed into: digits at the edges of each base, letters of both
// cases, spaces, line ends, shown and unshown characters.
const char replacements[] = {'0', '1', '3', '4',  '7',  '8', '9', 'A',    'F',    'G',
                             'a', 'f', ' ', '\n', '\r', '.', '~', '\x7F', '\x1A', '\xFF'};

TEST(ReaderForms, EveryFormGivesWhatTheCarefulPathGives) {
  reading_files files;
  const std::string banner = reference_banner("1.2.0");
  for (const int base : {8, 10, 16, 2}) {
    for (const bool crlf : {false, true}) {
      for (const bool cells_only : {false, true}) {
        SCOPED_TRACE("base " + std::to_string(base) + (crlf ? ", CR LF" : ", LF") +
                     (cells_only ? ", cells-only" : ""));
        const std::string plain = banner + reference_dump(sample_bytes(), base);
        const std::string dump = crlf ? with_crlf(plain) : plain;
        restore_request request;
        request.base = base;
        request.cells_only = cells_only;
        for (std::size_t at = 0; at < dump.size(); ++at) {
          for (const char replacement : replacements) {
            if (replacement == dump[at]) {
              continue;
            }
            std::string changed = dump;
            changed[at] = replacement;
            const reading_result careful = files.read(changed, request, line_form::careful);
            for (const line_form form : fast_forms) {
              const reading_result fast = files.read(changed, request, form);
              ASSERT_EQ(fast, careful) << "character " << at << " made '" << replacement
                                       << "', form " << static_cast<int>(form);
            }
          }
        }
      }
    }
  }
}

// The wide form takes lines two at a time: the character column of the pair's second line
// is checked as its first line's is. With the banner, lines 3 and 4 are a pair.
TEST(ReaderForms, EveryFormChecksBothColumnsOfAPair) {
  reading_files files;
  const std::string dump = reference_banner("1.2.0") + reference_dump(std::string(64, '\0'), 16);
  for (const std::size_t line : {3, 4}) {
    std::size_t start = 0;
    for (std::size_t before = 1; before < line; ++before) {
      start = dump.find('\n', start) + 1;
    }
    for (const std::size_t column : {58, 73}) {
      std::string changed = dump;
      ASSERT_EQ(changed[start + column - 1], '.');
      changed[start + column - 1] = 'X';
      restore_request request;
      request.base = 16;
      for (const line_form form :
           {line_form::careful, line_form::portable, line_form::vector, line_form::wide}) {
        SCOPED_TRACE("line " + std::to_string(line) + ", column " + std::to_string(column) +
                     ", form " + std::to_string(static_cast<int>(form)));
        const reading_result r = files.read(changed, request, form);
        EXPECT_EQ(r.result.status, restore_status::refused) << r;
        EXPECT_EQ(r.result.fault.line, line) << r;
        EXPECT_EQ(r.result.fault.column, column) << r;
      }
    }
  }
}

// A patch's fragment in each form: the lines that follow each other go the fast way, and
// every single-character change of them gives what the careful path gives, the bytes
// written and where they go included.
struct written_bytes {
  std::string bytes;  // the file, as the patch leaves it
};

bool write_into(void* context, std::uint64_t offset, const unsigned char* bytes,
                std::size_t count) {
  auto& file = *static_cast<written_bytes*>(context);
  file.bytes.replace(static_cast<std::size_t>(offset), count, reinterpret_cast<const char*>(bytes),
                     count);
  return true;
}

bool read_from(void* context, std::uint64_t offset, unsigned char* bytes, std::size_t count) {
  const auto& file = *static_cast<written_bytes*>(context);
  std::memcpy(bytes, file.bytes.data() + offset, count);
  return true;
}

TEST(ReaderForms, EveryFormPatchesAFragmentAsTheCarefulPathDoes) {
  const std::string bytes = sample_bytes();
  const std::string path =
      (fs::temp_directory_path() / ("vexlorn-fragment-" + std::to_string(std::random_device{}())))
          .string();
  const auto patch = [&](const std::string& lines, int base, line_form form) {
    std::FILE* text = std::fopen(path.c_str(), "w+b");
    std::fwrite(lines.data(), 1, lines.size(), text);
    std::fflush(text);
    reader::set_line_form(form);
    written_bytes file{std::string(bytes.size(), '\0')};
    const patch_file target{bytes.size(), write_into, &file, read_from};
    restore_request request;
    request.base = base;
    const restore_result result = patch_from_fragment(text, request, target);
    reader::set_line_form(reader::best_line_form());
    std::fclose(text);
    return reading_result{result, file.bytes};
  };
  for (const int base : {8, 10, 16}) {
    SCOPED_TRACE("base " + std::to_string(base));
    std::string fragment = reference_dump(bytes, base);
    fragment.pop_back();  // a fragment has no closing newline
    for (std::size_t at = 0; at < fragment.size(); ++at) {
      for (const char replacement : {'0', '7', 'F', ' ', '\n'}) {
        if (replacement == fragment[at]) {
          continue;
        }
        std::string changed = fragment;
        changed[at] = replacement;
        const reading_result careful = patch(changed, base, line_form::careful);
        for (const line_form form : fast_forms) {
          ASSERT_EQ(patch(changed, base, form), careful)
              << "character " << at << " made '" << replacement << "', form "
              << static_cast<int>(form);
        }
      }
    }
  }
  std::remove(path.c_str());
}

// Every cut of each dump, read after the whole dump, whose text is then still in the
// reader's buffer past the cut: a line is complete only as far as the file goes.
TEST(ReaderForms, EveryFormStopsWhereTheDumpIsCut) {
  reading_files files;
  for (const int base : {8, 10, 16, 2}) {
    for (const bool crlf : {false, true}) {
      SCOPED_TRACE("base " + std::to_string(base) + (crlf ? ", CR LF" : ", LF"));
      const std::string plain = reference_dump(sample_bytes(), base);
      const std::string dump = crlf ? with_crlf(plain) : plain;
      restore_request request;
      request.base = base;
      for (std::size_t cut = 0; cut < dump.size(); ++cut) {
        const std::string part = dump.substr(0, cut);
        const reading_result careful = files.read(part, request, line_form::careful);
        for (const line_form form : fast_forms) {
          files.read(dump, request, line_form::careful);
          ASSERT_EQ(files.read(part, request, form), careful)
              << "cut at " << cut << ", form " << static_cast<int>(form);
        }
      }
    }
  }
}

// Whole dumps, where the offsets widen too: the forms restore the same bytes.
TEST(ReaderForms, EveryFormRestoresWholeDumpsAlike) {
  reading_files files;
  std::string bytes;
  for (std::size_t i = 0; i < (std::size_t{256} << 10) + 40; ++i) {
    bytes += static_cast<char>((i * 131 + i / 7) & 0xFF);
  }
  for (const int base : {8, 10, 16, 2}) {
    SCOPED_TRACE("base " + std::to_string(base));
    const std::string dump = reference_dump(bytes, base);
    restore_request request;
    const reading_result careful = files.read(dump, request, line_form::careful);
    ASSERT_EQ(careful.result.status, restore_status::restored) << careful;
    ASSERT_TRUE(careful.bytes == bytes);
    for (const line_form form : fast_forms) {
      EXPECT_EQ(files.read(dump, request, form), careful);
    }
  }
}

}  // namespace
