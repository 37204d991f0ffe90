/*
 * Writes the output lines and reads them back for checking. format_line builds a line from
 * shown_name and escape_name; parse_line undoes those steps in reverse, unescaping the name before
 * deciding which kind of input it means. The two directions must change together, or printed lines
 * would no longer check.
 */
#include "tools/strhash_line.h"

#include <cstdio>

namespace strhash {
namespace {

// The length test keeps a lone quote from counting as both ends, which would make parse_line's
// size() - 2 wrap around.
bool is_quoted(std::string_view s) { return s.size() >= 2 && s.front() == '"' && s.back() == '"'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts only the two escapes that escape_name writes; any other, or a backslash at the end,
// makes the line malformed.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    if (s[i] == '\\') out += '\\';
    else if (s[i] == 'n') out += '\n';
    else return std::nullopt;
  }
  return out;
}

}  // namespace

std::string shown_name(const Input& in) {
  switch (in.kind) {
    case InputKind::text: return '"' + in.arg + '"';
    case InputKind::standard_input: return "-";
    case InputKind::file: break;
  }
  // A file named - becomes ./- and still opens the same file.
  return in.arg == "-" || is_quoted(in.arg) ? "./" + in.arg : in.arg;
}

std::string escape_name(std::string_view shown, bool* escaped) {
  *escaped = shown.find_first_of("\n\\") != std::string_view::npos;
  if (!*escaped) return std::string(shown);
  std::string out;
  for (const char c : shown) {
    if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

std::string format_line(uint32_t value, std::string_view hash_name, const Input& in) {
  bool escaped = false;
  const std::string name = escape_name(shown_name(in), &escaped);
  // Eight digits and the terminating zero; 42 gives 0000002a.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", unsigned(value));
  std::string line = escaped ? "\\" : "";
  line.append(hex).append("  ").append(hash_name).append("  ").append(name).append("\n");
  return line;
}

std::optional<CheckLine> parse_line(std::string_view line) {
  CheckLine parsed;
  const bool escaped = !line.empty() && line.front() == '\\';
  if (escaped) line.remove_prefix(1);
  if (line.size() < 8 + 2) return std::nullopt;
  for (std::size_t i = 0; i < 8; ++i) {
    const int d = hex_digit(line[i]);
    if (d < 0) return std::nullopt;
    // Eight digits of 4 bits fill the 32 bits exactly. Capital digits are accepted too.
    parsed.value = parsed.value << 4 | static_cast<uint32_t>(d);
  }
  if (line.substr(8, 2) != "  ") return std::nullopt;
  line.remove_prefix(10);
  // The first double space ends the hash name, so later ones belong to the input: in "0000002a
  // NAME  a  b" the input is "a  b".
  const std::size_t gap = line.find("  ");
  if (gap == 0 || gap == std::string_view::npos || line.substr(0, gap).find(' ') != std::string_view::npos)
    return std::nullopt;
  parsed.hash_name = line.substr(0, gap);
  const std::string_view written = line.substr(gap + 2);
  // A zero byte would cut the name short when it is passed to open().
  if (written.empty() || written.find('\0') != std::string_view::npos) return std::nullopt;  // no such name
  std::string name(written);
  if (escaped) {
    const std::optional<std::string> plain = unescape(written);
    if (!plain) return std::nullopt;
    name = *plain;
  }
  if (escaped) parsed.shown.push_back('\\');
  parsed.shown.append(written);
  if (name == "-") parsed.input = {InputKind::standard_input, {}};
  else if (is_quoted(name)) parsed.input = {InputKind::text, name.substr(1, name.size() - 2)};
  else parsed.input = {InputKind::file, name};
  return parsed;
}

}  // namespace strhash
