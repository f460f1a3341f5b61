// CZundss: one open DSS or DS2 file.
#pragma once

#include <cstdint>
#include <vector>

#include "dss_format.h"
#include "ffd.h"
#include "ffdbase.h"
#include "ms_bytes.h"
#include "win32.h"

// Result of the directory matching when the list does not fit the file.
constexpr DWORD ZUNDSS_DIR_NOT_MATCHING = 31;

// Kinds of close.
constexpr int ZUNDSS_CLOSE_REBUILD = 1;
constexpr int ZUNDSS_CLOSE_NORMAL = 2;

// Longest full path of a dictation that can be opened for writing: the
// close's recovery file, the path + "_" + a UUID (36) + ".recovery", must
// fit 259 characters.
constexpr size_t ZUNDSS_MAX_WRITABLE_PATH = 213;

// Capacity of a new directory image.
constexpr DWORD ZUNDSS_DIR_IMAGE_SIZE = 65536;

// Final: no class derives from it, and the entry layer deletes it as such.
class CZundss final : public FFDBaseClass {
 public:
  CZundss();
  ~CZundss();  // not virtual: the entry layer destroys a CZundss as such

  // Operations of the set, in slot order.
  FFD_ERROR FFDGetDSSEncrypted(FFD_BOOL* lpffdBool) override;
  FFD_ERROR FFDGetCurrentPos(DWORD* lpffdCurrentPos) override;
  FFD_ERROR FFDGetDictationFileSize(DWORD* lpffdDictationFileSize) override;
  FFD_ERROR FFDGetGranularitySize(LPGRANULARITY_INFO lpffdGranuInfo) override;
  FFD_ERROR FFDGetAudioInfo(FFD_AUDIO_INFO* lpAudioInfo, DWORD ffdBufferSize) override;
  FFD_ERROR FFDGetSizeOfData(DWORD ffdLength, FFD_READ_INFO** plpcffdReadHandle) override;
  FFD_ERROR FFDGetSoundDataLength(DWORD* lpffdSoundDataLength) override;
  FFD_ERROR FFDAudioSeek(DWORD ffdSeekPos, DWORD* lpffdRealPos) override;
  FFD_ERROR FFDSaveAs(FFD_HANDLE ffdHandle, const char* lpInputString) override;
  FFD_ERROR FFDClose() override;
  FFD_ERROR FFDCreateFile(const char* lpFileName, DWORD ffdDesiredAccess, DWORD ffdCreation,
                          FFD_OPEN_INFO* lpddiOpenInfo, FFD_CALLBACK_PARAMS ffdCallbackParams, FFD_ERROR* lpffdError,
                          FFD_OPEN_INFO_EX* pffdOpenInfoEx) override;
  FFD_ERROR FFDReadData(FFD_READ_INFO* lpcffdReadHandle, DWORD ffdBufferSize, void* pFFDBuffer) override;
  FFD_ERROR FFDWriteData(DWORD ffdMethod, DWORD ffdBufferSize, void* lpffdBuffer) override;
  FFD_ERROR FFDDeleteData(DWORD ffdLength) override;
  FFD_ERROR FFDUndoLast() override;
  FFD_ERROR FFDStoreActualFileStatus() override;
  FFD_ERROR FFDRestoreFileStatus() override;

  FFD_ERROR FFDSetDSSPassword(const char* lpffdDSSPasswd, BOOL bEncryption256);
  // Password: wipes both keys and clears m_bPasswordValid.
  void forget_password();
  // A new file that holds (or held in this open) a data block can no longer
  // be protected.
  bool holds_audio();

  // Engine internals. Hosts reach the object only through the function
  // table; the members are open so that the engine's tests can check them.

  // Object (clean-up, path split)
  DWORD cleanup();
  FFD_ERROR set_membervariables_path_and_filename(const char* pFullFilePath_p);

  // Open
  void check_creation_parameters(const char* lpFileName, DWORD ffdDesiredAccess, DWORD ffdCreation,
                                 const FFD_OPEN_INFO* lpddiOpenInfo, const FFD_CALLBACK_PARAMS& ffdCallbackParams);
  void set_membervariables(const char* pFileName_p, DWORD ffdDesiredAccess, DWORD ffdCreation,
                           const FFD_OPEN_INFO* lpddiOpenInfo, const FFD_CALLBACK_PARAMS& ffdCallbackParams,
                           const FFD_OPEN_INFO_EX* pffdOpenInfoEx);
  void write_new_file_headers();
  bool take_up_recovery_file(DWORD ffdCreation_p);  // true: a copy took the dictation's place
  void alloc_memory();
  void ascertain_length();
  void count_torn_frames();  // m_dwTornFrames and m_dwTornRest of the last block scanned
  void set_piece_zero();

  // Headers
  void set_initial_info_from_file();
  void check_file_header();
  void set_codingtype_and_sampleinfo();
  void set_granularity_size();
  FFD_ERROR write_fileheader(int32_t nNrOfFileheader_p);

  // Data blocks
  DWORD read_next_datablock();
  void swap_bytes_in_datablock();
  FFD_ERROR check_compressionId();
  FFD_ERROR get_ms_from_bytes(DWORD dwBytes_p, FFD_MILLISECONDS* pmsResult_p);
  FFD_ERROR get_bytes_from_ms(FFD_MILLISECONDS dwMillisec_p, DWORD* pdwResult_p);
  bool append_block_record(const BYTE* pbyHeader_p);
  BYTE compression_id_for_rate() const;
  // Whether the block cipher can work with the linked AES library; says once
  // (log error) when it cannot.
  bool cipher_available();
  // Deciphers m_pDssDataBlock (working order) with the accepted key of the
  // file's scheme, AES-128 or AES-256. Every path that hands frames of an
  // encrypted file to the host deciphers through it: a block that cannot be
  // deciphered is logged and thrown as FFD_INTERNAL_ERROR, never delivered.
  void decipher_datablock();
  // The key of the file's scheme and its length in bytes (16 for AES-128,
  // 32 for AES-256); nullptr for any other encryption type.
  const BYTE* cipher_key(DWORD* pdwKeyBytes_p) const;

  // Positioning and delivery
  FFD_ERROR go_to_position(FFD_MILLISECONDS msPos_p);
  FFD_ERROR transfer_from_file_to_buffer(FFD_MILLISECONDS msToRead_p, void* pFfdBuffer_p);
  BOOL get_last_parted_frame(const BYTE* pbyFrame_p, BYTE* pbyDestBuffer_p, DWORD dwBufferSize_p, DWORD* pdwFrameSize_p,
                             FFD_ERROR* pffdRetCode_p);

  // Piece-list editing
  FFD_ERROR delete_data(DWORD ffdLength_p, BOOL bPureDelete_p);
  DIR_ENTRY* insert_dir_entry(const DIR_ENTRY* pdirEntryNew_p, DIR_ENTRY* pdirEntryStart_p, BOOL bAfterStartEntry_p);
  void move_dir_entries_one_up(DIR_ENTRY* pdirEntryStart_p, int32_t nAfterStartEntry_p);
  DIR_ENTRY* split_dir_entry(DIR_ENTRY* pdirEntry_p, FFD_MILLISECONDS msBlockStartPos_p);
  void recount_length();           // m_msLength from the live records
  DWORD dir_free_records() const;  // records that an insertion may still add
  // No sound in the list: no record, or the reset record alone while no
  // frame has been counted (a new dictation whose first write failed, say).
  bool list_is_empty() const;
  // The records an edit may change, and putting them back when the edit
  // cannot be stored; the backup may throw std::bad_alloc.
  void backup_dir_records(std::vector<DIR_ENTRY>* pBackup_p) const;
  void restore_dir_records(const std::vector<DIR_ENTRY>& backup_p);

  // Writing
  void append_data_to_file(const BYTE* pbyBuffer_p, DWORD dwSize_p);
  void put_frame_into_datablock(const BYTE* pbySource_p, DWORD dwLength_p, const BYTE** ppbyRest_p,
                                DWORD* pdwRestLength_p);
  void write_next_datablock();
  int32_t check_diskspace_send_warning(DWORD dwBytesToWrite_p);
  bool truncate_data_blocks(DWORD dwBlocks_p);  // the file ends after that many blocks

  // Closing
  FFD_ERROR final_closing_work();
  void get_kind_of_close(int* pnKindOfClose_p);
  FFD_ERROR delete_directory_file();
  FFD_ERROR rebuild_and_close_dss_file();
  void reorganize_dss_file(HANDLE hFileNew_p);

  // Directory
  void log_dir_entries(const char* pszLogText_p);
  void create_directory_file(const char* pszFilePath_p, int32_t ffdCreation_p);
  void create_directory_mapping(const char* pszFilePath_p, int32_t ffdCreation_p, BOOL* pbNewDirectory_p);
  DWORD check_dir_dss_matching();
  DWORD recover_directory(DWORD dwDataBlockNumber_p, DWORD dwSizeFromDirectory_p);
  DIR_ENTRY* get_dir_entry(FFD_MILLISECONDS msSearchPos_p, FFD_MILLISECONDS* pmsDirEntryStartPos_p);
  FFD_ERROR flush_dir_file();
  void rewrite_dir_file();  // the list in place again, after an edit's flush failed
  FFD_ERROR close_dir_memory_mapping();
  // Whether the image, its mapping or the directory file's handle is still held.
  bool dir_image_held() const {
    return m_pDirHeader != nullptr || m_hDirFileMapping != nullptr || m_hDirFile != nullptr;
  }
  DWORD dir_capacity() const;
  void clear_after_end_record();
  bool dir_records_within_file() const;  // after the length scan
  void keep_dir_image();
  void take_up_kept_dir_image();  // after the length scan
  void reset_dir_image();
  void drop_empty_dir_file();  // of an open turned read-only

  DSS_FILEHEADER* header1() const { return reinterpret_cast<DSS_FILEHEADER*>(m_pDssFileHeader); }

  // Members, in declaration order.
  char m_szFullFilePath[MAX_PATH];
  char m_szDirFilePath[MAX_PATH];
  char m_szFileStatusPath[MAX_PATH];
  BOOL m_bReadOnly;
  BOOL m_bNewFile;
  HANDLE m_hFile;
  HANDLE m_hDirFile;
  HANDLE m_hDirFileMapping;
  HANDLE m_hStatusFile;
  BYTE* m_pDssFileHeader;
  BYTE* m_pDssFileHeader_2_HWR2;
  BYTE* m_pDssFileHeader_2;
  BYTE* m_pDssFileHeader_3;
  BYTE* m_pDssDataBlock;
  DSS_DATABLOCK_HEADER* m_pDataBlockHeaders;
  WORD m_wFirstFrameOffset;
  BYTE m_byFramesInBlock;
  WORD m_wFrameIndex;
  FFD_MILLISECONDS m_msCurrentPos;
  DWORD m_dwNextDataBlock;
  FFD_MILLISECONDS m_msGranularity;
  FFD_MILLISECONDS m_msFilePointerPos;
  DWORD m_dwFirstDataBlockOffset;
  FFD_READ_INFO m_ReadInfo;
  DWORD m_dwFileSize;
  DIR_ENTRY* m_pDirHeader;
  DWORD m_dwDirSize;
  // The list taken over as it was read, while its block count did not match
  // the file: the length scan then tells whether blocks that two pieces
  // share made the difference (take_up_kept_dir_image()).
  DIR_ENTRY* m_pDirKept;
  DWORD m_dwDirKeptSize;
  BYTE m_byWriteBlock[DSS_BLOCK_SIZE];
  BYTE m_byWriteBlockFrames;
  BYTE* m_pWriteBlockPos;
  DWORD m_dwNrOfDataBlocks;
  BOOL m_bDirIsMapping;
  BOOL m_bDiskspaceWarningSent;
  BOOL m_bModified;
  BOOL m_bDataWritten;
  BOOL m_bIsInstruction;
  BOOL m_bEncrypted;
  BOOL m_bPasswordValid;
  DSS_ENCRYPTION_INFO m_EncryptionInfo;
  BYTE m_byKey128[16];
  BYTE m_byKey256[32];

  // Position index of the block table: m_pdwFramesBefore[n] is the number
  // of frames counted in blocks 0 to n - 1, so that positioning finds a
  // block by binary search instead of walking the table. Kept in step with
  // m_pDataBlockHeaders; m_dwBlockTableCapacity records of both are allocated.
  DWORD* m_pdwFramesBefore;
  DWORD m_dwBlockTableCapacity;

  // The reader stands on a block: the last file operation on m_hFile was a
  // successful read_next_datablock(), so the buffer holds block
  // m_dwNextDataBlock - 1 and the file pointer stands behind it.
  BOOL m_bReaderOnBlock;
  // Block that the last successful read left in the buffer, the reader on
  // it (kNoResumeBlock: none). The next positioning takes that block as it
  // is instead of moving to it and reading it again, the same bytes: data
  // blocks that the block table holds are never rewritten, only appended.
  // Any call of the host other than reads and queries forgets it
  // (forget_reader()).
  static constexpr DWORD kNoResumeBlock = 0xFFFFFFFFu;
  DWORD m_dwResumeBlock;
  void forget_reader() {
    m_dwResumeBlock = kNoResumeBlock;
    forget_cursor();
    m_PositionPiece.bValid = FALSE;
  }

  // Where the last read left the delivery: inside the piece that its first
  // frame came from, with every slot it was asked for filled. The next read
  // that starts there, while nothing is traced, goes on from here instead of
  // looking the piece up, positioning and stepping to the frame again, once
  // read_untraced.cpp has found that positioning would land on this very frame
  // (delivery.cpp). Forgotten with the resume block.
  struct ReadCursor {
    BOOL bValid;
    FFD_MILLISECONDS msPos;         // the position behind the read (m_msCurrentPos after it)
    DWORD dwEntry;                  // the piece that holds msPos, as get_dir_entry(msPos) finds it
    FFD_MILLISECONDS msEntryStart;  // and its time-line start
    DWORD dwFramesLeft;             // frames of the piece from msPos on, as the delivery counts them
    WORD wFrameIndex;               // the frame at msPos: its index in the current block
    DWORD dwFrameOffset;            // and where it starts in the block
    // What ZUNDSS_find_block() answered for a position msFoundPos of this
    // piece in the current block (dwFoundBlock, kNoResumeBlock: nothing yet):
    // for a later position it answers the same while the block's frames
    // reach past it.
    DWORD dwFoundBlock;
    FFD_MILLISECONDS msFoundPos;
    FFD_MILLISECONDS msFoundT;
    DWORD dwFoundF;
  };
  ReadCursor m_ReadCursor;
  void forget_cursor() {
    m_ReadCursor.bValid = FALSE;
    m_ReadCursor.dwFoundBlock = kNoResumeBlock;
  }
  // While nothing is traced the reads run without their log lines: the same
  // checks, answers and steps (read.cpp), their divisions by the slot size
  // and the frame duration made by multiplication.
  FFD_ERROR size_of_data_untraced(DWORD ffdLength, FFD_READ_INFO** plpcffdReadHandle);
  FFD_ERROR read_data_untraced(FFD_READ_INFO* lpcffdReadHandle, DWORD ffdBufferSize, void* pFFDBuffer);
  const ZUNDSS_DIVIDER& block_align_divider() {
    if (m_BlockAlignDivider.divisor() != m_ffdSampinfo.wBlockAlign) m_BlockAlignDivider.set(m_ffdSampinfo.wBlockAlign);
    return m_BlockAlignDivider;
  }
  const ZUNDSS_DIVIDER& granularity_divider() {
    if (m_GranularityDivider.divisor() != m_msGranularity) m_GranularityDivider.set(m_msGranularity);
    return m_GranularityDivider;
  }
  ZUNDSS_DIVIDER m_BlockAlignDivider;
  ZUNDSS_DIVIDER m_GranularityDivider;

  // The piece that the last positioning found for its position while nothing
  // was traced, for the delivery that follows it at the same position: the
  // list cannot change between the two. Set by go_to_position(), taken by
  // the delivery.
  struct FoundPiece {
    BOOL bValid;
    FFD_MILLISECONDS msPos;
    DWORD dwEntry;
    FFD_MILLISECONDS msEntryStart;
  };
  FoundPiece m_PositionPiece;

  // The delivery from m_ReadCursor, for a read that may go on from it.
  FFD_ERROR resume_transfer(FFD_MILLISECONDS msToRead_p, void* pFfdBuffer_p);

  // Bytes of a failed write may lie behind the block table: its blocks could
  // not be cut off again. The close cuts them off before it keeps the file.
  BOOL m_bTailBeyondTable;

  // Frames at the end of the file that the file does not hold whole (cut off
  // by a crash inside a write); they are no part of the sound. The bytes of
  // the last one that lie past its block come first in the next block
  // written, as zeros, so that the file's frames stay in step.
  DWORD m_dwTornFrames;
  DWORD m_dwTornRest;
};
