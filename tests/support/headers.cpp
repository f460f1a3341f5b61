// Header blocks 1 to 3, laid out field by field.
#include <cctype>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "dss_fixture.h"

namespace fixture {
namespace {

// Builds the three header blocks from field values, and reads, checks or blanks the time stamps in
// stored files. Each block is filled with a background value first and the fields are written over
// it, so bytes without a field keep that background. Multi-byte numbers are stored low byte first.
void put16(Block& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Block& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Fixed-width text fields: a wrong length is a mistake in the test.
void put_chars(Block& b, size_t at, const std::string& text, size_t width, const char* field) {
  if (text.size() != width) {
    throw std::invalid_argument(std::string(field) + " must have " + std::to_string(width) + " bytes");
  }
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(text[i]);
}

void fill(Block& b, size_t from, size_t to, uint8_t v) {
  for (size_t i = from; i < to; ++i) b[i] = v;
}

std::string upper_extension(const std::string& path) {
  const size_t name = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a directory: "a.b/c" has no extension. The result
  // includes the dot.
  if (dot == std::string::npos || (name != std::string::npos && dot < name)) return "";
  std::string ext = path.substr(dot);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

std::string digits(int first, int second, int third) {
  char text[40];  // room for any int, so that nothing is cut
  // %02d sets a least width only: digits(124, 1, 1) gives seven characters, which put_chars then
  // refuses for a six-byte field.
  std::snprintf(text, sizeof text, "%02d%02d%02d", first, second, third);
  return text;
}

Header1 new_file_header1(const std::string& path, bool instruction) {
  Header1 h;
  const std::string ext = upper_extension(path);
  if (ext == ".DS2") {
    h.selfidentifier = "ds2";
    h.wFormatCode = 2;
    h.wFormatSubCode = 3;
  } else if (ext != ".DSS") {
    // A name without any extension takes this branch too; ".DSS" keeps the defaults of Header1.
    h.selfidentifier = "\xFF\xFF\xFF";
    h.wFormatCode = 0xFFFF;
    h.wFormatSubCode = 1;
  }
  if (instruction) {
    h.byNrOfHeaders = 1;
    h.wInstructionMark = 0xFFFD;
  }
  return h;
}

uint8_t compression_id_for_rate(uint32_t samples_per_sec) {
  if (samples_per_sec == 8000) return 4;
  if (samples_per_sec == 16000) return 6;
  return 0;
}

Block header1(const Header1& h) {
  Block b;
  b.fill(0xFF);
  b[0x00] = h.byNrOfHeaders;
  put_chars(b, 0x01, h.selfidentifier, 3, "selfidentifier");
  put16(b, 0x04, h.wFormatCode);
  put16(b, 0x06, h.wFormatSubCode);
  put32(b, 0x08, h.dwLicenseeId);
  fill(b, 0x0C, 0x20, 0x00);
  put16(b, 0x20, h.wInstructionMark);
  b[0x22] = 0xFE;
  b[0x23] = 0xFF;
  b[0x24] = 0xFB;
  b[0x25] = 0xFF;
  // The text fields adjoin, six bytes each from 0x26 to 0x43, so a date and the time behind it
  // read as one 12-digit stamp.
  put_chars(b, 0x26, h.chStartDate, 6, "chStartDate");
  put_chars(b, 0x2C, h.chStartTime, 6, "chStartTime");
  put_chars(b, 0x32, h.chEndDate, 6, "chEndDate");
  put_chars(b, 0x38, h.chEndTime, 6, "chEndTime");
  put_chars(b, 0x3E, h.chLength, 6, "chLength");
  b[0x44] = 0xFF;
  b[0x45] = 0x00;
  for (size_t i = 0; i < h.EncryptionInfo.size(); ++i) b[0x146 + i] = h.EncryptionInfo[i];
  return b;
}

Block header2(const Header2& h) {
  Block b;
  b.fill(0xFF);
  // The end is exclusive: bytes 0x1A8 to 0x1FF stay 0xFF. The fields must be written after this
  // fill.
  fill(b, 0x00, 0x1A8, 0x00);
  put16(b, 0x00, h.wHeader2Id);
  b[0x10] = h.byCompressionId;
  put32(b, 0x12, h.msLength);
  return b;
}

Block header3() {
  Block b;
  b.fill(0xFF);
  return b;
}

std::vector<Block> ordinary_headers(const Header1& h1, const Header2& h2) {
  return {header1(h1), header2(h2), header3()};
}

std::string local_stamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0, so January 2024 arrives as 124 and 0 and becomes
  // 24 and 01.
  return digits(local.tm_year % 100, local.tm_mon + 1, local.tm_mday) +
         digits(local.tm_hour, local.tm_min, local.tm_sec);
}

std::string stamp(const Bytes& file, size_t at) {
  if (file.size() < at + kStampSize) return "";
  return std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + kStampSize));
}

bool stamped_between(const Bytes& file, size_t at, std::time_t first, std::time_t last) {
  const std::string stored = stamp(file, at);
  // Tries each second in turn instead of comparing digits for order, which also holds when local
  // time jumps back. A file too short for a stamp yields "" and matches none.
  for (std::time_t t = first; t <= last; ++t) {
    if (stored == local_stamp(t)) return true;
  }
  return false;
}

Bytes without_stamp(Bytes file, size_t at) {
  // The bound on file.size() leaves a short file's length unchanged and clears just the part that
  // exists.
  for (size_t i = at; i < at + kStampSize && i < file.size(); ++i) file[i] = 0;
  return file;
}

Bytes ms_runtime_salt(uint32_t seed) {
  Bytes salt;
  uint32_t state = seed;
  for (int i = 0; i < 16; ++i) {
    // The state wraps modulo 2^32. Seed 1 gives 2745024, whose upper half is 41, so the first byte
    // is 41; the modulo keeps 255 from appearing.
    state = state * 214013u + 2531011u;
    salt.push_back(static_cast<uint8_t>(((state >> 16) & 0x7FFF) % 255));
  }
  return salt;
}

}  // namespace fixture
