// crunch: writes a drawing as a C++ source file holding its crunched screen image.
//
//   crunch DRAWING OUTPUT.cpp NAME HEADER
//
// OUTPUT.cpp defines `const unsigned char NAME[]` and `const int NAMELength`, declared in HEADER.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/crunch/crunch_encoder.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << "usage: crunch DRAWING OUTPUT.cpp NAME HEADER\n"
                 "Writes the drawing's crunched screen image as the constant NAME.\n";
    return 0;
  }
  if (argc != 5) {
    std::cerr << "usage: crunch DRAWING OUTPUT.cpp NAME HEADER\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "crunch: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  ArtRows rows;
  std::string error;
  if (!ParseArt(text.str(), rows, error)) {
    std::cerr << "crunch: " << argv[1] << ": " << error << "\n";
    return 1;
  }
  const std::vector<std::uint8_t> bytes = CrunchArt(rows);
  const std::string name = argv[3];

  std::ofstream out(argv[2], std::ios::trunc);
  out << "// Made by crunch from " << argv[1] << ": change the drawing, not this file.\n"
      << "#include \"" << argv[4] << "\"\n\n"
      << "const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n   " : "") << ' ' << static_cast<unsigned>(bytes[i]) << ',';
  }
  out << "\n};\n\nconst int " << name << "Length = " << bytes.size() << ";\n";
  out.close();
  if (!out) {
    std::cerr << "crunch: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
