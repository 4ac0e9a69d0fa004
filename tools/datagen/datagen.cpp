// datagen: writes a binary file of fixed-size records from a readable description.
//
//   datagen DESCRIPTION OUTPUT
//
// The description holds one statement a line ('#' starts a comment):
//   record SIZE                      a new record of SIZE zero bytes; later statements fill it
//   string OFFSET CAPACITY "TEXT"    a length byte and the text (a String[CAPACITY] field)
//   byte|u16|u32 OFFSET VALUE        an integer, little-endian
//   fill OFFSET COUNT VALUE          COUNT copies of one byte
// Texts take the escapes \" \\ and \xNN. The output is the records in order.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Parses a description line by line into byte records kept in memory, and writes them out once the
// last line has been accepted. main cuts comments and counts lines, Statement picks the verb and
// turns the field into bytes, and Store copies these into the newest record, so a record statement
// has to come before its fields. Fail prints the file and line and returns false, and that false
// travels up to main, which stops at the first error.
struct Parser {
  std::string file;
  int line = 0;
  std::vector<std::vector<std::uint8_t>> records;

  bool Fail(const std::string& message) const {
    std::cerr << "datagen: " << file << ":" << line << ": " << message << "\n";
    return false;
  }

  // Base 0 lets the prefix choose the base: "0x10" is 16, "010" is octal 8 and "10" is ten.
  static bool Number(const std::string& word, unsigned long long& value) {
    if (word.empty()) return false;
    // strtoull sets errno when the number overflows but does not clear it on success, so an old
    // value would look like a failure.
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(word.c_str(), &end, 0);
    // The whole word must be used up, which refuses "12k". The minus sign needs its own test
    // because strtoull accepts "-1" and wraps it to a huge positive number.
    return errno == 0 && *end == '\0' && word[0] != '-';
  }

  // The quoted text in the rest of a statement; nothing may follow it.
  bool Text(const std::string& rest, std::string& out) const {
    const std::size_t open = rest.find_first_not_of(" \t");
    if (open == std::string::npos || rest[open] != '"') return Fail("a text in double quotes is missing");
    std::size_t i = open + 1;
    for (; i < rest.size() && rest[i] != '"'; ++i) {
      if (rest[i] != '\\') {
        out.push_back(rest[i]);
        continue;
      }
      if (++i >= rest.size()) return Fail("the text ends inside an escape");
      // Exactly two digits are taken, so \x412 gives the byte 0x41 and then the character 2. The
      // index ends on the second digit and the loop's own step moves past it.
      if (rest[i] == 'x' && i + 2 < rest.size()) {
        unsigned long long v = 0;
        if (!Number("0x" + rest.substr(i + 1, 2), v)) return Fail("bad \\x escape");
        out.push_back(static_cast<char>(v));
        i += 2;
      } else if (rest[i] == '"' || rest[i] == '\\') {
        out.push_back(rest[i]);
      } else {
        return Fail(std::string("unknown escape \\") + rest[i]);
      }
    }
    // The loop stops either on the closing quote or at the end of the line; only the index tells
    // which.
    if (i >= rest.size()) return Fail("the text has no closing double quote");
    if (rest.find_first_not_of(" \t", i + 1) != std::string::npos) return Fail("unexpected words after the text");
    return true;
  }

  bool Store(unsigned long long at, const std::string& bytes) {
    if (records.empty()) return Fail("a field before the first record");
    std::vector<std::uint8_t>& record = records.back();
    // The offset is tested first so that the unsigned subtraction cannot wrap. In a 16-byte
    // record, 4 bytes at offset 14 are refused because only 2 remain.
    if (at > record.size() || bytes.size() > record.size() - at) return Fail("the field does not fit in the record");
    std::memcpy(record.data() + at, bytes.data(), bytes.size());
    return true;
  }

  bool Statement(const std::string& text) {
    std::istringstream words(text);
    std::string verb, a, b, c;
    words >> verb;
    // Blank lines and lines that held only a comment arrive here without a verb and count as
    // success.
    if (verb.empty()) return true;
    if (verb == "record") {
      unsigned long long size = 0;
      if (!(words >> a) || !Number(a, size) || size == 0 || size > (1u << 24)) return Fail("record needs a size");
      records.emplace_back(size, 0);
      return true;
    }
    if (verb == "string") {
      unsigned long long at = 0, capacity = 0;
      if (!(words >> a >> b) || !Number(a, at) || !Number(b, capacity) || capacity > 255) {
        return Fail("string needs an offset and a capacity of at most 255");
      }
      std::string rest, value;
      // The text is read as the raw rest of the line, since word extraction would split it at its
      // spaces.
      std::getline(words, rest);
      if (!Text(rest, value)) return false;
      if (value.size() > capacity) return Fail("the text is longer than the field");
      // The field takes capacity + 1 bytes of the record however short the text is. With capacity
      // 5, "Ale" is stored as 03 41 6C 65 00 00, so the zeros also overwrite what an earlier
      // statement put there.
      std::string field(capacity + 1, '\0');
      field[0] = static_cast<char>(value.size());
      field.replace(1, value.size(), value);
      return Store(at, field);
    }
    if (verb == "byte" || verb == "u16" || verb == "u32") {
      const unsigned width = verb == "byte" ? 1 : verb == "u16" ? 2 : 4;
      unsigned long long at = 0, value = 0;
      if (!(words >> a >> b) || !Number(a, at) || !Number(b, value)) return Fail(verb + " needs an offset and a value");
      // Bits left after shifting out the field's width mean the value is too large: for a byte,
      // 255 >> 8 is 0 but 256 >> 8 is 1.
      if (width < 8 && value >> (8 * width) != 0) return Fail("the value does not fit in " + verb);
      std::string bytes;
      // The lowest byte goes first whatever the host's byte order: u16 0x1234 becomes 34 12.
      for (unsigned i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
      return Store(at, bytes);
    }
    if (verb == "fill") {
      unsigned long long at = 0, count = 0, value = 0;
      if (!(words >> a >> b >> c) || !Number(a, at) || !Number(b, count) || !Number(c, value) || value > 255) {
        return Fail("fill needs an offset, a count and a byte value");
      }
      return Store(at, std::string(count, static_cast<char>(value)));
    }
    return Fail("unknown statement '" + verb + "'");
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << "usage: datagen DESCRIPTION OUTPUT\n"
                 "Writes the records a description defines (record, string, byte, u16, u32, fill).\n";
    return 0;
  }
  if (argc != 3) {
    std::cerr << "usage: datagen DESCRIPTION OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "datagen: cannot read " << argv[1] << "\n";
    return 1;
  }
  Parser parser;
  parser.file = argv[1];
  std::string text;
  while (std::getline(in, text)) {
    ++parser.line;
    // A '#' outside a quoted text starts a comment.
    bool quoted = false;
    // Escapes are skipped only inside quotes, in step with Text, so that \" does not end the
    // quoted part. In string 0 8 "a#b" # note, the first # is kept and the second cuts the line.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && quoted)
        ++i;
      else if (text[i] == '"')
        quoted = !quoted;
      else if (text[i] == '#' && !quoted) {
        text.resize(i);
        break;
      }
    }
    if (!parser.Statement(text)) return 1;
  }
  if (parser.records.empty()) {
    std::cerr << "datagen: " << argv[1] << " defines no record\n";
    return 1;
  }
  // Opening truncates the output, so it waits until the description has parsed; a faulty one
  // leaves an existing file untouched.
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  for (const auto& record : parser.records)
    out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
  // Closing flushes the buffered bytes, so a write error that shows up only then, such as a full
  // disk, is still caught by the test below.
  out.close();
  if (!out) {
    std::cerr << "datagen: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
