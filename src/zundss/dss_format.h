// On-disk layouts of DSS and DS2 files and of the directory file.
// All integers are little-endian; every record is packed.
#pragma once

#include <cstddef>
#include <cstdint>

// Gives byte-exact shapes to the 512-byte blocks of a sound file and to the 19-byte records of its
// directory file, so that code can lay a struct over raw bytes and use the fields directly. Two
// header blocks describe the sound, data blocks carry its frames, and the directory records say
// which stretches of those blocks make up the sound and in what order. The assertions at the end
// stop the build when a changed field shifts a layout.
constexpr uint32_t DSS_BLOCK_SIZE = 512;

// Encryption types of DSS_ENCRYPTION_INFO.
constexpr uint16_t DSS_ENCRYPTION_AES128 = 1;
constexpr uint16_t DSS_ENCRYPTION_AES256 = 2;

#pragma pack(push, 1)

struct DSS_ENCRYPTION_INFO {
  uint16_t wEncryptionType;
  uint8_t bySalt[16];
  uint8_t byVerifier[4];
};

// Header block 1.
struct DSS_FILEHEADER {
  // A new recording gets 3 here, a new instruction file 1.
  uint8_t byNrOfHeaders;
  char selfidentifier[3];  // "dss", "ds2" or "enc"
  uint16_t wFormatCode;
  uint16_t wFormatSubCode;
  uint32_t dwLicenseeId;
  uint8_t byReserved0C[20];
  uint16_t wInstructionMark;  // 0xFFFD marks an instruction
  uint8_t byReserved22[4];
  char chStartDate[6];
  char chStartTime[6];
  char chEndDate[6];
  char chEndTime[6];
  // Six digits as hours, minutes and seconds, without a terminating zero; a new header holds six
  // zero bytes instead.
  char chLength[6];
  uint8_t byReserved44[2];
  uint8_t byReserved46[256];
  DSS_ENCRYPTION_INFO EncryptionInfo;
  uint8_t byReserved15C[164];
};

// Header block 2.
struct DSS_FILEHEADER_2 {
  uint16_t wHeader2Id;
  uint8_t byReserved02[14];
  uint8_t byCompressionId;
  uint8_t byReserved11;
  uint32_t msLength;
  uint8_t byReserved16[12];
  uint8_t byReserved22[390];
  uint8_t byReserved1A8[88];
};

// Bytes 0 to 5 of a data block, in working order.
struct DSS_DATABLOCK_HEADER {
  // Two 12-bit values fill exactly these 24 bits.
  uint8_t byFirstFrameBits[3];  // wFirstFrameBits and wFirstFrameBits2, 12 bits each
  uint8_t byFrameCount;
  uint8_t byFrameCount2;
  uint8_t byCompressionId;
};

struct DSS_DATABLOCK {
  DSS_DATABLOCK_HEADER header;
  uint8_t byData[506];
};

// One piece of the sound in the directory file.
struct DIR_ENTRY {
  // A Status of 0 ends the list.
  uint8_t Status;
  uint32_t msStartPos;
  uint32_t StartBlock;
  uint8_t StartFrameBlock;
  // Names the start of the last frame, not the end of the sound: with 30 ms frames, a piece from 0
  // cut at 900 ends at 870 and the second part starts at 900.
  uint32_t msEndPos;
  uint32_t EndBlock;
  // Counts from 0 within EndBlock, so a block with 12 frames ends at 11.
  uint8_t EndFrameBlock;
};

#pragma pack(pop)

constexpr uint8_t DIR_ENTRY_USED = 0x01;
// A deleted record stays in the list with its positions intact, which lets an undo restore it by
// changing Status alone.
constexpr uint8_t DIR_ENTRY_DELETED = 0x02;
constexpr uint8_t DIR_ENTRY_UNDOABLE = 0x08;

constexpr uint16_t DSS_INSTRUCTION_MARK = 0xFFFD;
constexpr uint16_t DSS_NO_INSTRUCTION_MARK = 0xFFFE;

static_assert(sizeof(DSS_ENCRYPTION_INFO) == 22, "DSS_ENCRYPTION_INFO is 22 bytes");
static_assert(sizeof(DSS_FILEHEADER) == 512, "header block 1 is 512 bytes");
static_assert(offsetof(DSS_FILEHEADER, dwLicenseeId) == 0x08, "dwLicenseeId at 0x08");
static_assert(offsetof(DSS_FILEHEADER, wInstructionMark) == 0x20, "wInstructionMark at 0x20");
static_assert(offsetof(DSS_FILEHEADER, chStartDate) == 0x26, "chStartDate at 0x26");
static_assert(offsetof(DSS_FILEHEADER, chEndDate) == 0x32, "chEndDate at 0x32");
static_assert(offsetof(DSS_FILEHEADER, chLength) == 0x3E, "chLength at 0x3E");
static_assert(offsetof(DSS_FILEHEADER, EncryptionInfo) == 0x146, "EncryptionInfo at 0x146");
static_assert(offsetof(DSS_FILEHEADER, byReserved15C) == 0x15C, "reserved tail at 0x15C");
static_assert(sizeof(DSS_FILEHEADER_2) == 512, "header block 2 is 512 bytes");
static_assert(offsetof(DSS_FILEHEADER_2, byCompressionId) == 0x10, "byCompressionId at 0x10");
static_assert(offsetof(DSS_FILEHEADER_2, msLength) == 0x12, "msLength at 0x12");
static_assert(offsetof(DSS_FILEHEADER_2, byReserved1A8) == 0x1A8, "reserved tail at 0x1A8");
static_assert(sizeof(DSS_DATABLOCK_HEADER) == 6, "block header is 6 bytes");
static_assert(sizeof(DSS_DATABLOCK) == 512, "data block is 512 bytes");
// Natural alignment would pad the record to 28 bytes.
static_assert(sizeof(DIR_ENTRY) == 19, "DIR_ENTRY is 19 bytes");
static_assert(offsetof(DIR_ENTRY, msStartPos) == 1 && offsetof(DIR_ENTRY, StartBlock) == 5 &&
                  offsetof(DIR_ENTRY, StartFrameBlock) == 9 && offsetof(DIR_ENTRY, msEndPos) == 10 &&
                  offsetof(DIR_ENTRY, EndBlock) == 14 && offsetof(DIR_ENTRY, EndFrameBlock) == 18,
              "DIR_ENTRY field offsets");
