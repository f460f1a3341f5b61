/*
 * Tests an incremental SHA-1 whose input arrives through add_data and whose digest comes from
 * get_digest. Results are held against published digests and against libcrypto, with many messages
 * fed whole and in several piece sizes. Further tests cover the object's state: repeated digests,
 * input after the digest, and the 64-bit message length kept in two 32-bit halves, which
 * SHA1TestAccess sets directly. Once that length has overflowed, the object takes no more input
 * and gives no digest.
 */
#include "sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

using Digest = std::array<uint8_t, 20>;

// Reaches the bit count, which no input of a test could push to its limit.
struct SHA1TestAccess {
  // Changes the count alone; the block index and the buffered bytes stay as they were, so a digest
  // taken afterwards matches no message really fed in.
  static void set_bit_count(SHA1& sha, uint32_t high, uint32_t low) {
    sha.m_dwBitCountHigh = high;
    sha.m_dwBitCountLow = low;
  }
  static uint32_t bit_count_high(const SHA1& sha) { return sha.m_dwBitCountHigh; }
  static uint32_t bit_count_low(const SHA1& sha) { return sha.m_dwBitCountLow; }
  static int32_t block_index(const SHA1& sha) { return sha.m_nBlockIndex; }
};

namespace {

std::string to_hex(const Digest& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0f];
  }
  return hex;
}

Digest reference_sha1(const std::vector<uint8_t>& message) {
  Digest digest{};
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha1(), nullptr), 1);
  EXPECT_EQ(length, 20u);
  return digest;
}

// Feeds the message in pieces of chunk bytes (0: all at once).
Digest sha1_of(const std::vector<uint8_t>& message, size_t chunk = 0) {
  SHA1 sha;
  // For an empty message chunk stays 0, but the loop is then not entered, so the zero step cannot
  // make it endless.
  if (chunk == 0) chunk = message.size();
  for (size_t at = 0; at < message.size(); at += chunk) {
    const size_t n = std::min(chunk, message.size() - at);
    sha.add_data(message.data() + at, static_cast<uint32_t>(n));
  }
  Digest digest{};
  EXPECT_TRUE(sha.get_digest(digest.data()));
  return digest;
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> pattern(size_t length) {
  std::vector<uint8_t> message(length);
  // Starts 7, 38, 69; as 31 is odd, 256 bytes pass before the values repeat, so neighbouring
  // 64-byte blocks differ and a lost or swapped one shows.
  for (size_t i = 0; i < length; ++i) message[i] = static_cast<uint8_t>(i * 31 + 7);
  return message;
}

// Sizes around 56, where padding needs a second block, and around 64, the block size; a piece of
// 100 makes one call cross a block boundary.
const size_t kChunks[] = {0, 1, 3, 7, 55, 56, 63, 64, 65, 100};

struct KnownAnswer {
  std::string message;
  const char* digest;
};

const KnownAnswer kFipsAnswers[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST(SHA1, GivesTheFipsDigestsWholeAndInPieces) {
  for (const KnownAnswer& answer : kFipsAnswers) {
    const std::vector<uint8_t> message = bytes_of(answer.message);
    for (size_t chunk : kChunks) {
      EXPECT_EQ(to_hex(sha1_of(message, chunk)), answer.digest)
          << "length " << message.size() << ", pieces of " << chunk;
    }
  }
}

// Lengths around the padding boundaries: 55 bytes leave room for the length
// in the last block, 56 to 63 need a block of padding more, 64 fill a block.
TEST(SHA1, AgreesWithLibcryptoAroundBlockBoundaries) {
  // 119 and 120 are 64 + 55 and 64 + 56, the same padding boundaries one block later.
  const size_t lengths[] = {1, 54, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000};
  for (size_t length : lengths) {
    const std::vector<uint8_t> message = pattern(length);
    const Digest expected = reference_sha1(message);
    for (size_t chunk : kChunks)
      EXPECT_EQ(sha1_of(message, chunk), expected) << "length " << length << ", pieces of " << chunk;
  }
}

TEST(SHA1, EmptyAdditionsChangeNothing) {
  const std::vector<uint8_t> message = pattern(70);
  SHA1 sha;
  sha.add_data(nullptr, 0);
  sha.add_data(message.data(), 30);
  sha.add_data(message.data() + 30, 0);
  sha.add_data(message.data() + 30, 40);
  Digest digest{};
  ASSERT_TRUE(sha.get_digest(digest.data()));
  EXPECT_EQ(digest, reference_sha1(message));
}

TEST(SHA1, SecondGetDigestGivesTheSameBytes) {
  // Covers an empty message, a short one, one that needs a second padding block (60) and one that
  // ends on a block boundary (64). A second get_digest that padded again would give other bytes.
  const std::vector<uint8_t> messages[] = {pattern(0), pattern(16), pattern(60), pattern(64)};
  for (const std::vector<uint8_t>& message : messages) {
    SHA1 sha;
    sha.add_data(message.data(), static_cast<uint32_t>(message.size()));
    Digest first{}, second{};
    ASSERT_TRUE(sha.get_digest(first.data()));
    ASSERT_TRUE(sha.get_digest(second.data()));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, reference_sha1(message));
  }
}

TEST(SHA1, InputAfterTheDigestIsIgnored) {
  const std::vector<uint8_t> message = bytes_of("abc");
  SHA1 sha;
  sha.add_data(message.data(), 3);
  Digest first{}, later{};
  ASSERT_TRUE(sha.get_digest(first.data()));
  sha.add_data(message.data(), 3);
  ASSERT_TRUE(sha.get_digest(later.data()));
  EXPECT_EQ(later, first);
}

TEST(SHA1, LowBitCountCarriesIntoHighCount) {
  SHA1 sha;
  SHA1TestAccess::set_bit_count(sha, 0, 0xFFFFFFF8u);
  const uint8_t byte = 0x61;
  sha.add_data(&byte, 1);
  // One byte adds 8 bits: 0xFFFFFFF8 + 8 wraps the low half to 0 and carries 1 into the high half.
  // The 64-bit count has not overflowed, so a digest is still given.
  EXPECT_EQ(SHA1TestAccess::bit_count_high(sha), 1u);
  EXPECT_EQ(SHA1TestAccess::bit_count_low(sha), 0u);
  Digest digest{};
  EXPECT_TRUE(sha.get_digest(digest.data()));
}

TEST(SHA1, OverflowingByteIsTakenThenInputIsDroppedAndNoDigest) {
  const uint8_t input[4] = {1, 2, 3, 4};
  SHA1 sha;
  // Room for exactly two more bytes before the 64-bit count wraps.
  SHA1TestAccess::set_bit_count(sha, 0xFFFFFFFFu, 0xFFFFFFF0u);
  sha.add_data(input, 1);
  Digest digest{};
  digest.fill(0xAB);
  sha.add_data(input + 1, 3);  // the first of these overflows, the rest are dropped
  // Two bytes were stored, one from each call. The low half went 0xFFFFFFF0, 0xFFFFFFF8, 0, and
  // its carry took the high half from 0xFFFFFFFF to 0 as well.
  EXPECT_EQ(SHA1TestAccess::block_index(sha), 2);
  EXPECT_EQ(SHA1TestAccess::bit_count_high(sha), 0u);
  EXPECT_EQ(SHA1TestAccess::bit_count_low(sha), 0u);

  sha.add_data(input, 4);  // later calls are dropped too
  EXPECT_EQ(SHA1TestAccess::block_index(sha), 2);

  EXPECT_FALSE(sha.get_digest(digest.data()));
  // A refused digest leaves the caller's buffer as it was.
  for (uint8_t byte : digest) EXPECT_EQ(byte, 0xAB);
}

}  // namespace
