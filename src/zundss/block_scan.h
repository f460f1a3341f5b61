// The reader of the length scan at open.
#pragma once

#include "zundss.h"

// Stands in for CZundss::read_next_datablock() in the scan's loop, whose
// body looks only at bytes 0 to 5 of the block buffer, m_byFramesInBlock and
// the compression-id check. While nothing is traced and no block is to be
// deciphered, it reads the file in runs of kRunSize bytes and decodes only
// the six header bytes of each block into the buffer; finish() then leaves
// the buffer, the file pointer and the reader's fields as the block-by-block
// loop leaves them. Otherwise, and for a last block shorter than 512 bytes
// and the end of the file, it is read_next_datablock() itself.
class ZUNDSS_BLOCK_SCAN {
 public:
  static constexpr DWORD kRunSize = 128 * 1024;

  explicit ZUNDSS_BLOCK_SCAN(CZundss& z);
  ~ZUNDSS_BLOCK_SCAN();
  ZUNDSS_BLOCK_SCAN(const ZUNDSS_BLOCK_SCAN&) = delete;
  ZUNDSS_BLOCK_SCAN& operator=(const ZUNDSS_BLOCK_SCAN&) = delete;

  // As read_next_datablock(): 0 when a block was read, else the end of the data.
  DWORD next();
  // Called once the loop is done (not after a throw).
  void finish();

 private:
  static constexpr DWORD kNone = 0xFFFFFFFFu;
  void take_whole_block();  // the block at m_dwPending into the buffer, as the reader leaves it
  void step_back(DWORD dwBytes);

  CZundss& m_z;
  BYTE* m_pbyRun = nullptr;  // null: every block by read_next_datablock()
  DWORD m_dwRunLength = 0;
  DWORD m_dwRunPos = 0;       // run offset of the next block
  DWORD m_dwPending = kNone;  // run offset of the block whose header alone is in the buffer
  bool m_bEndOfFile = false;
};
