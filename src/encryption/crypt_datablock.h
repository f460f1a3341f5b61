// crypt_datablock: the cipher of one 512-byte data block of an "enc" file.
#ifndef ZUNDSS_ENCRYPTION_CRYPT_DATABLOCK_H
#define ZUNDSS_ENCRYPTION_CRYPT_DATABLOCK_H

#include <cstdint>

// Enciphers (byEncrypt nonzero) or deciphers bytes 6 to 501 of the block in
// place with AES-128 (dwKeyLength 16) or AES-256 (dwKeyLength 32), as 31
// pieces of 16 bytes, each piece with the next key of a sequence made from
// the data key. Bytes 0 to 5 and 502 to 511 are not touched. Answers false,
// leaving the block unchanged, for any other key length, a failed AES step,
// or while the word layout below is unknown.
bool crypt_datablock(uint32_t dwKeyLength, const uint8_t* pbyKey, uint8_t* pbyDataBlock, uint8_t byEncrypt);

// How the linked AES implementation keeps the words of a key expansion in
// its round-key array: as bytes in the standard's order, or each word as a
// number whose most significant byte is the word's first byte. The next key
// of the sequence is read from those words, so an unknown layout makes the
// cipher refuse every block.
enum class AesWordLayout { Bytes, Values, Unknown };

// The layout of the linked library, found once by a known-answer check (the
// last round keys of the FIPS-197 example expansions for both key lengths).
AesWordLayout crypt_datablock_word_layout();

// The known-answer check on raw round-key words: pdwWords128_p holds the
// expansion of the FIPS-197 Appendix A.1 key (at least 44 words),
// pdwWords256_p that of the Appendix A.3 key (at least 60 words).
AesWordLayout crypt_datablock_classify_layout(const uint32_t* pdwWords128_p, const uint32_t* pdwWords256_p);

// The next key of the sequence (16 or 32 bytes) from the raw round-key words
// of the current key's encryption expansion, read in the given layout.
void crypt_datablock_next_key(const uint32_t* pdwRoundKeyWords_p, uint32_t dwKeyLength_p, AesWordLayout layout_p,
                              uint8_t* pbyNextKey_p);

// True the first time it is asked after the layout turned out unknown, so
// that the driver says so once instead of at every block.
bool crypt_datablock_first_layout_report();

// Test seam: makes crypt_datablock_word_layout answer *pLayout_p (NULL: the
// probed layout again), and lets the next unknown layout be reported anew.
void crypt_datablock_test_force_layout(const AesWordLayout* pLayout_p);

#endif
