// Anonymous mappings and the process heap.
#include <cstring>

#include "platform_test.h"

namespace platform_test {
namespace {

// Checks memory mappings that have no file behind them, and allocation from the process heap. The
// mapping tests create a mapping, map views of it and check contents, sharing and the refusal of
// bad sizes, offsets and addresses. Views may outlive the mapping handle, but each must be
// unmapped by its start address, and once. The heap tests need no fixture: they check zeroing, and
// that HeapFree accepts just the live blocks that HeapAlloc returned.
class Mapping : public PlatformTest {
 protected:
  HANDLE create(DWORD size) {
    return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, nullptr);
  }
};

TEST_F(Mapping, NewMappingReadsZeroAndIsWritable) {
  constexpr DWORD kSize = 65536;
  HANDLE mapping = create(kSize);
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kSize));
  ASSERT_NE(view, nullptr);
  // Checked before the fill below, while the memory is still as the mapping delivered it.
  for (DWORD i = 0; i < kSize; ++i) ASSERT_EQ(view[i], 0) << i;
  std::memset(view, 0x5A, kSize);
  EXPECT_EQ(view[kSize - 1], 0x5A);
  EXPECT_TRUE(FlushViewOfFile(view, kSize));
  // The address may lie inside the view, and a length of 0 means everything from there to its end.
  EXPECT_TRUE(FlushViewOfFile(view + 100, 0));
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(CloseHandle(mapping));
}

TEST_F(Mapping, ViewsShareTheMemoryAndOutliveTheHandle) {
  HANDLE mapping = create(3 * 65536);
  ASSERT_NE(mapping, nullptr);
  auto* whole = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  // The offset skips the first 64 KiB, so tail[i] is the same byte as whole[65536 + i] and the
  // view is 131072 bytes long.
  auto* tail = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 0));
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(tail, nullptr);
  EXPECT_TRUE(CloseHandle(mapping));
  whole[65536 + 7] = 42;
  EXPECT_EQ(tail[7], 42);
  whole[3 * 65536 - 1] = 9;  // the whole mapping is there with 0 bytes asked
  // Index 196607 of the whole is index 131071 of the tail, the last byte of both views.
  EXPECT_EQ(tail[2 * 65536 - 1], 9);
  EXPECT_TRUE(UnmapViewOfFile(tail));
  EXPECT_TRUE(UnmapViewOfFile(whole));
}

TEST_F(Mapping, RefusesWhatItDoesNotSupport) {
  // Without a file there is nothing to take the size from, so a size of 0 is refused.
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "named"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE file = open("f", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The file handle is live and has read and write access, so it is the file-backed mapping itself
  // that is refused.
  EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 4096, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(file);

  HANDLE mapping = create(65536);
  ASSERT_NE(mapping, nullptr);
  // The mapping is 65536 bytes long. An offset of 65536 leaves nothing to map even with 0 bytes
  // asked, while 100 bytes at 4096 would fit and fail for the alignment alone.
  const struct {
    DWORD access, offset;
    SIZE_T bytes;
    DWORD error;
  } views[] = {
      {FILE_MAP_WRITE, 0, 65537, ERROR_ACCESS_DENIED},  // beyond the mapping
      {FILE_MAP_WRITE, 65536, 0, ERROR_ACCESS_DENIED},
      {FILE_MAP_WRITE, 4096, 100, ERROR_INVALID_PARAMETER},  // not on the 64 KiB granularity
      {0, 0, 0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& v : views) {
    EXPECT_EQ(MapViewOfFile(mapping, v.access, 0, v.offset, v.bytes), nullptr) << v.offset << " " << v.bytes;
    EXPECT_EQ(GetLastError(), v.error) << v.offset << " " << v.bytes;
  }
  CloseHandle(mapping);
}

TEST_F(Mapping, UnmapAndFlushRefuseAddressesOfNoView) {
  HANDLE mapping = create(65536);
  auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  int on_stack = 0;
  // The second address lies inside the view but is not its start, which is not enough to unmap it.
  // The view must survive these attempts, as it is unmapped properly below.
  for (const void* address :
       {static_cast<const void*>(&on_stack), static_cast<const void*>(view + 1), static_cast<const void*>(nullptr)}) {
    EXPECT_FALSE(UnmapViewOfFile(address));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  }
  EXPECT_FALSE(FlushViewOfFile(&on_stack, 4));
  EXPECT_FALSE(FlushViewOfFile(view + 100, 65536));  // runs past the view
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));  // twice
  EXPECT_FALSE(FlushViewOfFile(view, 1));
  CloseHandle(mapping);
}

TEST(Heap, ZeroMemoryFlagZeroes) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  EXPECT_NE(heap, INVALID_HANDLE_VALUE);
  // Dirty the allocator first, so that zeroes must come from the flag.
  for (int i = 0; i < 8; ++i) {
    // The same size as the block tested below, so that the allocator is likely to hand one of
    // these out again.
    auto* dirty = static_cast<unsigned char*>(HeapAlloc(heap, 0, 512));
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xEE, 512);
    ASSERT_TRUE(HeapFree(heap, 0, dirty));
  }
  auto* block = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 512));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(block[i], 0) << i;
  EXPECT_TRUE(HeapFree(heap, 0, block));
}

TEST(Heap, FreeRefusesWhatItNeverGaveAndFreesOnce) {
  HANDLE heap = GetProcessHeap();
  // Freeing a null pointer succeeds and does nothing.
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  int on_stack = 0;
  void* from_malloc = std::malloc(16);
  void* block = HeapAlloc(heap, 0, 0);  // zero bytes is still a block
  ASSERT_NE(block, nullptr);
  // A stack address, a block of another allocator and an address inside a live block. The refusals
  // must leave the last two intact, because both are freed properly afterwards.
  void* foreigners[] = {&on_stack, from_malloc, static_cast<char*>(block) + 1};
  for (void* foreign : foreigners) {
    SetLastError(0);
    EXPECT_FALSE(HeapFree(heap, 0, foreign));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  std::free(from_malloc);
  EXPECT_TRUE(HeapFree(heap, 0, block));
  EXPECT_FALSE(HeapFree(heap, 0, block));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Heap, OnlyTheProcessHeapExists) {
  int on_stack = 0;
  EXPECT_EQ(HeapAlloc(&on_stack, 0, 8), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  void* block = HeapAlloc(GetProcessHeap(), 0, 8);
  // The block is real, so the refusal is about the heap handle. The block stays allocated and is
  // freed through the right heap below.
  EXPECT_FALSE(HeapFree(nullptr, 0, block));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));
}

}  // namespace
}  // namespace platform_test
