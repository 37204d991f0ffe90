// The line strhash prints for one hash of one input, "%08x  NAME  INPUT",
// and its reading back for --check. An input name holding a line end or a
// backslash is written as the checksum tools write it: the line starts with
// a backslash, and the name has "\n" for a line end and "\\" for a
// backslash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/strhash_input.h"

namespace strhash {

// How a line names in: text in double quotes, "-" for standard input, a
// file by its name ("./" put before a name that would read as one of the
// other two).
std::string shown_name(const Input& in);

// shown as it appears in a line: escaped, with *escaped telling whether a
// leading backslash must mark the line.
std::string escape_name(std::string_view shown, bool* escaped);

// The whole line, with its line end.
std::string format_line(uint32_t value, std::string_view hash_name, const Input& in);

struct CheckLine {
  uint32_t value = 0;
  std::string hash_name;
  Input input;
  std::string shown;  // the name as the line wrote it (escaped, with its mark)
};

// One line without its line end, or nullopt when it is not in the format.
std::optional<CheckLine> parse_line(std::string_view line);

}  // namespace strhash
