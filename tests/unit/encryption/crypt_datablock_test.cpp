// The layout tests read libcrypto's raw key expansion (deprecated in OpenSSL 3).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypt_datablock.h"

#include <gtest/gtest.h>
#include <openssl/aes.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Block = std::array<uint8_t, 512>;
using Piece = std::array<uint8_t, 16>;

constexpr uint8_t kEncipher = 1;
constexpr uint8_t kDecipher = 0;

// FIPS-197 Appendix A.1 and A.3 cipher keys.
const std::vector<uint8_t> kKey128 = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                      0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const std::vector<uint8_t> kKey256 = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                      0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                      0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

// The words that the standard prints for those expansions.
const uint8_t kW40to43[4][4] = {
    {0xd0, 0x14, 0xf9, 0xa8}, {0xc9, 0xee, 0x25, 0x89}, {0xe1, 0x3f, 0x0c, 0xc8}, {0xb6, 0x63, 0x0c, 0xa6}};
const uint8_t kW56to59[4][4] = {
    {0xfe, 0x48, 0x90, 0xd1}, {0xe6, 0x18, 0x8d, 0x0b}, {0x04, 0x6d, 0xf3, 0x44}, {0x70, 0x6c, 0x63, 0x1e}};

// Plain AES-ECB of one piece, straight from libcrypto's EVP interface.
Piece aes_ecb(const std::vector<uint8_t>& key, const uint8_t* in, bool encrypt) {
  // Any length but 16 selects AES-256, which reads 32 key bytes, so callers must pass a key of
  // exactly 16 or 32 bytes.
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Piece out{};
  int n = 0;
  EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0), 1);
  // With padding left on, decryption holds back the last block until a final call, so n would be 0
  // instead of 16. Without padding, one update gives the whole piece and no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in, 16), 1);
  EXPECT_EQ(n, 16);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Piece i starts at 6 + 16 * i, so the tests use offsets from 6 to 486. The offset must not exceed
// 496, or the copy would read past the 512 bytes.
Piece piece_at(const Block& block, size_t offset) {
  Piece piece;
  std::memcpy(piece.data(), block.data() + offset, piece.size());
  return piece;
}

// The C++ standard fixes the output of mt19937, so a seed names the same block on every platform
// and a failure can be repeated.
Block random_block(uint32_t seed) {
  std::mt19937 random(seed);
  Block block;
  for (uint8_t& byte : block) byte = static_cast<uint8_t>(random());
  return block;
}

// Draws from the same sequence as random_block: with equal seeds the key would be the block's
// first bytes. The tests here give the two different seeds.
std::vector<uint8_t> random_key(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> key(length);
  for (uint8_t& byte : key) byte = static_cast<uint8_t>(random());
  return key;
}

bool crypt(const std::vector<uint8_t>& key, Block& block, uint8_t direction) {
  return crypt_datablock(static_cast<uint32_t>(key.size()), key.data(), block.data(), direction);
}

// Cases run for both key lengths.
class CryptDatablock : public ::testing::TestWithParam<size_t> {
 protected:
  const std::vector<uint8_t>& fips_key() const { return GetParam() == 16 ? kKey128 : kKey256; }
};

// The 512 bytes split into a 6-byte header, 31 pieces of 16 bytes and a 10-byte tail: 6 + 31 * 16
// = 502. The first and last pieces must change, so a function that does nothing, or stops one
// piece early, fails too.
TEST_P(CryptDatablock, LeavesHeaderAndTailUntouchedBothWays) {
  for (uint8_t direction : {kEncipher, kDecipher}) {
    const Block original = random_block(1);
    Block block = original;
    ASSERT_TRUE(crypt(random_key(GetParam(), 2), block, direction));
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 6, original.begin()));
    EXPECT_TRUE(std::equal(block.begin() + 502, block.end(), original.begin() + 502));
    EXPECT_NE(piece_at(block, 6), piece_at(original, 6));
    EXPECT_NE(piece_at(block, 486), piece_at(original, 486));  // the last piece
  }
}

TEST_P(CryptDatablock, DecipherInvertsEncipher) {
  for (uint32_t seed = 0; seed < 20; ++seed) {
    const std::vector<uint8_t> key = random_key(GetParam(), 100 + seed);
    const Block original = random_block(seed);
    Block block = original;
    ASSERT_TRUE(crypt(key, block, kEncipher));
    EXPECT_NE(block, original);
    ASSERT_TRUE(crypt(key, block, kDecipher));
    EXPECT_EQ(block, original) << "seed " << seed;
  }
}

TEST_P(CryptDatablock, KeyIsNotChanged) {
  const std::vector<uint8_t> key = random_key(GetParam(), 3);
  const std::vector<uint8_t> copy = key;
  Block block = random_block(4);
  ASSERT_TRUE(crypt(copy, block, kEncipher));
  ASSERT_TRUE(crypt(copy, block, kDecipher));
  EXPECT_EQ(copy, key);
}

// Both calls start from the same key and bytes, so a difference would mean that something was
// carried over from the first call into the second.
TEST_P(CryptDatablock, EqualBlocksGiveEqualOutput) {
  const std::vector<uint8_t> key = random_key(GetParam(), 5);
  Block first = random_block(6);
  Block second = first;
  ASSERT_TRUE(crypt(key, first, kEncipher));
  ASSERT_TRUE(crypt(key, second, kEncipher));
  EXPECT_EQ(first, second);
}

// Every piece has a key of its own: 31 equal pieces give 31 different ones,
// none left as it was.
TEST_P(CryptDatablock, EqualPiecesAtDifferentOffsetsDiffer) {
  Block block{};
  // Fills each piece with 00, 11, 22 up to ff: i = 7 gives 1 * 17 = 0x11, i = 21 gives 15 * 17 =
  // 0xff, and i = 22 starts again at 0.
  for (size_t i = 6; i < 502; ++i) block[i] = static_cast<uint8_t>((i - 6) % 16 * 17);
  const Piece plain = piece_at(block, 6);
  ASSERT_TRUE(crypt(random_key(GetParam(), 7), block, kEncipher));
  for (size_t i = 0; i < 31; ++i) {
    const Piece piece = piece_at(block, 6 + 16 * i);
    EXPECT_NE(piece, plain) << "piece " << i;
    // Compares each piece with those before it, 31 * 30 / 2 = 465 pairs, so a key that came round
    // again at any distance would show.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(piece, piece_at(block, 6 + 16 * j)) << "pieces " << j << " and " << i;
  }
}

TEST_P(CryptDatablock, PieceZeroIsPlainAesUnderTheDataKey) {
  for (const std::vector<uint8_t>& key : {fips_key(), random_key(GetParam(), 8)}) {
    const Block original = random_block(9);
    Block block = original;
    ASSERT_TRUE(crypt(key, block, kEncipher));
    EXPECT_EQ(piece_at(block, 6), aes_ecb(key, original.data() + 6, true));

    // Deciphers the original random bytes, not the result above, so decryption is checked on its
    // own and not merely as the inverse of encryption.
    block = original;
    ASSERT_TRUE(crypt(key, block, kDecipher));
    EXPECT_EQ(piece_at(block, 6), aes_ecb(key, original.data() + 6, false));
  }
}

// The key of piece 1 from the words that FIPS-197 prints for the example keys.
TEST_P(CryptDatablock, PieceOneUsesTheLastRoundKey) {
  std::vector<uint8_t> roundKey;
  if (GetParam() == 16) {
    // The last round key of AES-128 is w[40] to w[43]; its four words fill a 16-byte key in their
    // own order.
    for (int w : {0, 1, 2, 3}) roundKey.insert(roundKey.end(), kW40to43[w], kW40to43[w] + 4);
  } else {
    // A 32-byte key needs eight words but the last round key has four, so they are used twice:
    // w[56] w[57] w[58] w[59], then swapped within each pair as w[57] w[56] w[59] w[58].
    for (int w : {0, 1, 2, 3, 1, 0, 3, 2}) roundKey.insert(roundKey.end(), kW56to59[w], kW56to59[w] + 4);
  }

  const Block original = random_block(10);
  Block block = original;
  ASSERT_TRUE(crypt(fips_key(), block, kEncipher));
  EXPECT_EQ(piece_at(block, 22), aes_ecb(roundKey, original.data() + 22, true));

  // The same roundKey is expected when deciphering: in both directions the next key comes from the
  // encryption expansion of the data key.
  block = original;
  ASSERT_TRUE(crypt(fips_key(), block, kDecipher));
  EXPECT_EQ(piece_at(block, 22), aes_ecb(roundKey, original.data() + 22, false));
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, CryptDatablock, ::testing::Values(16, 32),
                         [](const ::testing::TestParamInfo<size_t>& param_info) {
                           // The parameter is in bytes, the name in bits: 16 gives Aes128 and 32
                           // gives Aes256.
                           return "Aes" + std::to_string(param_info.param * 8);
                         });

// 24 is a valid AES key length but is refused like the others. The key buffer has 64 bytes so that
// even the longest length tried stays within it.
TEST(CryptDatablockFailure, OtherKeyLengthsLeaveTheBlockUnchanged) {
  const std::vector<uint8_t> key = random_key(64, 11);
  for (uint32_t length : {0u, 8u, 15u, 17u, 24u, 31u, 33u, 64u}) {
    for (uint8_t direction : {kEncipher, kDecipher}) {
      const Block original = random_block(12);
      Block block = original;
      EXPECT_FALSE(crypt_datablock(length, key.data(), block.data(), direction)) << "length " << length;
      EXPECT_EQ(block, original) << "length " << length;
    }
  }
}

// The raw round-key words of the linked library for a key.
std::vector<uint32_t> schedule(const std::vector<uint8_t>& key) {
  AES_KEY aes;
  EXPECT_EQ(AES_set_encrypt_key(key.data(), static_cast<int>(key.size() * 8), &aes), 0);
  return std::vector<uint32_t>(aes.rd_key, aes.rd_key + 60);
}

// The same expansion kept in the other layout: each word's bytes reversed in
// memory turns standard-order bytes into numbers and back.
std::vector<uint32_t> other_layout(std::vector<uint32_t> words, size_t from = 0, size_t to = 60) {
  // The range lets a test turn round just some of the words; 0x2b7e1516 becomes 0x16157e2b, and a
  // second pass restores it.
  for (size_t i = from; i < to; ++i) words[i] = __builtin_bswap32(words[i]);
  return words;
}

// Meant for the two known layouts: Unknown would come back as Bytes.
AesWordLayout other(AesWordLayout layout) {
  return layout == AesWordLayout::Bytes ? AesWordLayout::Values : AesWordLayout::Bytes;
}

// Joins rows of a table in the given order, where an index may repeat, as the 32-byte key needs.
std::vector<uint8_t> words(const uint8_t (*table)[4], std::initializer_list<int> order) {
  std::vector<uint8_t> out;
  for (int w : order) out.insert(out.end(), table[w], table[w] + 4);
  return out;
}

std::vector<uint8_t> next_key(const std::vector<uint32_t>& schedule, uint32_t length, AesWordLayout layout) {
  std::vector<uint8_t> key(length);
  crypt_datablock_next_key(schedule.data(), length, layout, key.data());
  return key;
}

// The layout is judged on the words the cipher takes (w[40] to w[43] and
// w[56] to w[59]), against the answers FIPS-197 prints; both layouts give
// the standard's next keys.
TEST(AesWordLayout, BothLayoutsAreRecognisedByTheLastRoundKeys) {
  const std::vector<uint32_t> s128 = schedule(kKey128);
  const std::vector<uint32_t> s256 = schedule(kKey256);
  const AesWordLayout linked = crypt_datablock_word_layout();
  ASSERT_NE(linked, AesWordLayout::Unknown);
  EXPECT_EQ(crypt_datablock_classify_layout(s128.data(), s256.data()), linked);
  const std::vector<uint32_t> o128 = other_layout(s128);
  const std::vector<uint32_t> o256 = other_layout(s256);
  EXPECT_EQ(crypt_datablock_classify_layout(o128.data(), o256.data()), other(linked));

  const std::vector<uint8_t> next128 = words(kW40to43, {0, 1, 2, 3});
  const std::vector<uint8_t> next256 = words(kW56to59, {0, 1, 2, 3, 1, 0, 3, 2});
  EXPECT_EQ(next_key(s128, 16, linked), next128);
  EXPECT_EQ(next_key(o128, 16, other(linked)), next128);
  EXPECT_EQ(next_key(s256, 32, linked), next256);
  EXPECT_EQ(next_key(o256, 32, other(linked)), next256);
}

// The words the cipher takes decide, not the key copy in w[0] to w[3]: a
// library that kept the copy one way and the round keys the other is taken
// for the layout of its round keys; one whose two key lengths disagree is
// taken for neither.
TEST(AesWordLayout, TheKeyCopyDoesNotDecide) {
  const std::vector<uint32_t> s128 = schedule(kKey128);
  const std::vector<uint32_t> s256 = schedule(kKey256);
  const AesWordLayout linked = crypt_datablock_word_layout();
  // The key copy is as long as the key: 4 words for 16 bytes and 8 for 32. Swapping from there on
  // turns round the round keys alone, while copy128 and copy256 have just the key copy swapped.
  const std::vector<uint32_t> rounds128 = other_layout(s128, 4, 60);
  const std::vector<uint32_t> rounds256 = other_layout(s256, 8, 60);
  EXPECT_EQ(crypt_datablock_classify_layout(rounds128.data(), rounds256.data()), other(linked));
  const std::vector<uint32_t> copy128 = other_layout(s128, 0, 4);
  const std::vector<uint32_t> copy256 = other_layout(s256, 0, 8);
  EXPECT_EQ(crypt_datablock_classify_layout(copy128.data(), copy256.data()), linked);
  EXPECT_EQ(crypt_datablock_classify_layout(rounds128.data(), s256.data()), AesWordLayout::Unknown);
  EXPECT_EQ(crypt_datablock_classify_layout(s128.data(), rounds256.data()), AesWordLayout::Unknown);
}

TEST(AesWordLayout, AnUnknownLayoutRefusesEveryBlockAndIsReportedOnce) {
  const AesWordLayout unknown = AesWordLayout::Unknown;
  // The forced layout outlasts this call, until the nullptr below lifts it. The checks in between
  // are EXPECTs, so a failure there still reaches that line and later tests see the real layout.
  crypt_datablock_test_force_layout(&unknown);
  EXPECT_EQ(crypt_datablock_word_layout(), AesWordLayout::Unknown);
  for (size_t length : {16u, 32u}) {
    for (uint8_t direction : {kEncipher, kDecipher}) {
      const Block original = random_block(13);
      Block block = original;
      EXPECT_FALSE(crypt(random_key(length, 14), block, direction));
      EXPECT_EQ(block, original);
    }
  }
  EXPECT_TRUE(crypt_datablock_first_layout_report());
  EXPECT_FALSE(crypt_datablock_first_layout_report());
  crypt_datablock_test_force_layout(nullptr);
  EXPECT_NE(crypt_datablock_word_layout(), AesWordLayout::Unknown);
  // A block is accepted again, so the refusals did not stick.
  Block block = random_block(15);
  EXPECT_TRUE(crypt(kKey128, block, kEncipher));
}

}  // namespace
