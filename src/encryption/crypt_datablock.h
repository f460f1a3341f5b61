// crypt_datablock: the cipher of one 512-byte data block of an "enc" file.
#ifndef ZUNDSS_ENCRYPTION_CRYPT_DATABLOCK_H
#define ZUNDSS_ENCRYPTION_CRYPT_DATABLOCK_H

#include <cstdint>

// Enciphers (byEncrypt nonzero) or deciphers bytes 6 to 501 of the block in
// place with AES-128 (dwKeyLength 16) or AES-256 (dwKeyLength 32), as 31
// pieces of 16 bytes, each piece with the next key of a sequence made from
// the data key. Bytes 0 to 5 and 502 to 511 are not touched. Answers false,
// leaving the block unchanged, for any other key length or a failed AES step.
bool crypt_datablock(uint32_t dwKeyLength, const uint8_t* pbyKey, uint8_t* pbyDataBlock,
                     uint8_t byEncrypt);

#endif
