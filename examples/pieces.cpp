// Reading the directory file beside a dictation.
#include "pieces.h"

#include <cstdio>

namespace {

// Assembles the value low byte first, so neither host byte order nor the alignment of p matters:
// 10 27 00 00 gives 0x2710, or 10000.
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Each piece as the milliseconds of its first and last frame in the file's
// own frame order; deleted ones in brackets.
std::vector<std::string> piece_texts(const std::vector<DemoPiece>& pieces) {
  std::vector<std::string> texts;
  for (const DemoPiece& p : pieces) {
    // The longest text, two ten-digit numbers with "undoable" in brackets, takes 32 characters and
    // the terminator.
    char one[48];
    if ((p.status & 0x02) == 0) {
      std::snprintf(one, sizeof one, "%u-%u", p.ms_start, p.ms_end);
    } else {
      std::snprintf(one, sizeof one, "[%u-%u %s]", p.ms_start, p.ms_end,
                    (p.status & 0x08) != 0 ? "undoable" : "deleted");
    }
    texts.push_back(one);
  }
  return texts;
}

}  // namespace

std::string directory_file_of(const std::string& dictation) {
  const size_t slash = dictation.find_last_of("/\\");
  const size_t dot = dictation.rfind('.');
  // A dot counts only after the last separator: "a.b/take" has no extension and becomes
  // "a.b/take.DIR".
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return dictation.substr(0, has_extension ? dot : dictation.size()) + ".DIR";
}

bool read_pieces(const std::string& dictation, std::vector<DemoPiece>* pieces) {
  // Cleared before the open, so a false return leaves an empty list, not old pieces.
  pieces->clear();
  std::FILE* f = std::fopen(directory_file_of(dictation).c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t r[19];
  // A short read ends the list as a zero status does; a partial last record is dropped and the
  // result is still true.
  while (std::fread(r, 1, sizeof r, f) == sizeof r && r[0] != 0) {
    pieces->push_back({r[0], get32(r + 1), get32(r + 5), r[9], get32(r + 10), get32(r + 14), r[18]});
  }
  std::fclose(f);
  return true;
}

const char* piece_state(uint8_t status) {
  if ((status & 0x02) == 0) return "live";
  return (status & 0x08) != 0 ? "deleted, undoable" : "deleted";
}

void print_pieces_line(const std::string& dictation) {
  const std::string dir = directory_file_of(dictation);
  // Without a separator, npos + 1 wraps to 0 and the whole string is the name.
  const std::string name = dir.substr(dir.find_last_of("/\\") + 1);
  std::vector<DemoPiece> pieces;
  if (!read_pieces(dictation, &pieces)) {
    std::printf("   no %s beside the dictation\n", name.c_str());
    return;
  }
  const std::string lead = "   " + name + " pieces (file ms): ";
  std::string line = lead;
  for (const std::string& piece : piece_texts(pieces)) {
    // The first test keeps a piece too long for 100 columns from leaving a line with no piece.
    if (line.size() > lead.size() && line.size() + 1 + piece.size() > 100) {
      std::printf("%s\n", line.c_str());
      line = std::string(lead.size(), ' ');
    }
    if (line.back() != ' ') line += ' ';
    line += piece;
  }
  if (pieces.empty()) line += "(none)";
  std::printf("%s\n", line.c_str());
}
