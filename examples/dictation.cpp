// The demonstrations' calls of an open dictation, through the table.
#include "dictation.h"

#include <cstdio>

// Wraps one driver handle and turns positions and sizes counted in slots into the bytes that the
// table's functions take. open has to succeed before the other calls, because it fills audio_,
// whose wBlockAlign is the factor or divisor in the slot arithmetic. write and erase work from the
// driver's current position, so a caller seeks first; read_labels moves that position, so a new
// seek is due after it.
FFD_ERROR Dictation::open(const std::string& path, uint32_t access, uint32_t creation, PFN_FFDHostCallback callback,
                          uintptr_t user) {
  // The handle of a dictation still open would be overwritten below and never closed.
  close();
  FFD_ERROR error = FFD_NOERROR;
  h_ = d_.open(path, access, creation, &error, callback, user);
  if (h_ == 0) return error;
  // A handle comes back with FFD_ERROR_READ_ONLY too: the file is open.
  const FFD_ERROR r = call<PFN_FFDGetAudioInfo>(FFD_SLOT_GET_AUDIO_INFO)(h_, &audio_, sizeof audio_);
  // A slot size of 0 would divide by zero in length_text and keep read_labels from advancing, so
  // such a format counts as a failed open.
  if (r == FFD_NOERROR && audio_.wBlockAlign != 0) return FFD_NOERROR;
  close();
  return r != FFD_NOERROR ? r : FFD_INVALID_FORMAT;
}

FFD_ERROR Dictation::close() {
  if (h_ == 0) return FFD_NOERROR;
  const FFD_ERROR r = d_.close(h_);
  // Cleared whatever the driver answers, so that the destructor does not close the same handle
  // again.
  h_ = 0;
  return r;
}

FFD_ERROR Dictation::write(uint32_t method, uint8_t first, unsigned count) {
  // The frame fills all but the last byte of its slot; that byte is not stored.
  std::vector<uint8_t> slots(static_cast<size_t>(count) * audio_.wBlockAlign, 0);
  for (unsigned n = 0; n < count; ++n) {
    uint8_t* slot = slots.data() + static_cast<size_t>(n) * audio_.wBlockAlign;
    slot[0] = static_cast<uint8_t>(first + n);
    // With 42-byte slots k runs from 1 to 40 and byte 41 keeps its 0.
    for (unsigned k = 1; k + 1 < audio_.wBlockAlign; ++k) slot[k] = static_cast<uint8_t>(k);
  }
  return call<PFN_FFDWriteData>(FFD_SLOT_WRITE_DATA)(h_, method, static_cast<uint32_t>(slots.size()), slots.data());
}

FFD_ERROR Dictation::seek(unsigned slot) {
  uint32_t real = 0;
  return call<PFN_FFDAudioSeek>(FFD_SLOT_AUDIO_SEEK)(h_, slot * audio_.wBlockAlign, &real);
}

FFD_ERROR Dictation::erase(unsigned slots) {
  return call<PFN_FFDDeleteData>(FFD_SLOT_DELETE_DATA)(h_, slots * audio_.wBlockAlign);
}

FFD_ERROR Dictation::undo() { return call<PFN_FFDUndoLast>(FFD_SLOT_UNDO_LAST)(h_); }

FFD_ERROR Dictation::store_status() {
  return call<PFN_FFDStoreActualFileStatus>(FFD_SLOT_STORE_ACTUAL_FILE_STATUS)(h_);
}

FFD_ERROR Dictation::restore_status() { return call<PFN_FFDRestoreFileStatus>(FFD_SLOT_RESTORE_FILE_STATUS)(h_); }

FFD_ERROR Dictation::save_as(const std::string& path) {
  return call<PFN_FFDSaveAs>(FFD_SLOT_SAVE_AS)(h_, path.c_str());
}

FFD_ERROR Dictation::set_password(const char* password) {
  return call<PFN_FFDSetDSSPassword>(FFD_SLOT_SET_DSS_PASSWORD)(h_, password, 0);
}

FFD_ERROR Dictation::set_warning_bytes(uint32_t bytes) {
  return call<PFN_FFDSetDiskspaceWarningTime>(FFD_SLOT_SET_DISKSPACE_WARNING_TIME)(h_, bytes);
}

FFD_ERROR Dictation::encrypted(bool* yes) {
  FFD_BOOL flag = 0;
  const FFD_ERROR r = call<PFN_FFDGetDSSEncrypted>(FFD_SLOT_GET_DSS_ENCRYPTED)(h_, &flag);
  *yes = flag != 0;
  return r;
}

FFD_ERROR Dictation::read_labels(std::vector<uint8_t>* labels) {
  labels->clear();
  FFD_ERROR r = seek(0);
  std::vector<uint8_t> buffer(65536);
  while (r == FFD_NOERROR) {
    FFD_READ_INFO* handle = nullptr;
    r = call<PFN_FFDGetSizeOfData>(FFD_SLOT_GET_SIZE_OF_DATA)(h_, static_cast<uint32_t>(buffer.size()), &handle);
    // handle is still null after a failed call, so r is tested first. A size of 0 marks the end of
    // the sound and leaves r at FFD_NOERROR.
    if (r != FFD_NOERROR || handle->RealSizeInBytes == 0) break;
    r = call<PFN_FFDReadData>(FFD_SLOT_READ_DATA)(h_, handle, static_cast<uint32_t>(buffer.size()), buffer.data());
    // at restarts at 0 in each round, which relies on rounds of whole slots; 65536 is no multiple
    // of 42, so a round can be shorter than the buffer.
    for (uint32_t at = 0; r == FFD_NOERROR && at < handle->RealSizeInBytes; at += audio_.wBlockAlign) {
      labels->push_back(buffer[at]);
    }
  }
  return r;
}

std::string Dictation::length_text() const {
  uint32_t bytes = 0;
  const FFD_ERROR r = call<PFN_FFDGetSoundDataLength>(FFD_SLOT_GET_SOUND_DATA_LENGTH)(h_, &bytes);
  char text[96];
  if (r != FFD_NOERROR) {
    std::snprintf(text, sizeof text, "length unknown (%s)", error_name(r));
  } else {
    const unsigned slots = bytes / audio_.wBlockAlign;
    std::snprintf(text, sizeof text, "%u slots = %u ms = %u bytes", slots, slots * frame_ms(audio_), bytes);
  }
  return text;
}

unsigned frame_ms(const FFD_AUDIO_INFO& info) {
  // The coding type decides before the rate does; 12000 Hz reaches the last line.
  if (info.wCodingType == 0x10) return 30;
  if (info.dwSamplesPerSec == 8000) return 36;
  if (info.dwSamplesPerSec == 16000) return 16;
  return 24;
}

std::string runs_text(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size();) {
    // The sum is an int, so FF followed by 00 ends a run. The bytes 05 06 07 0F 0F give 05..07 0F
    // 0F.
    size_t j = i;
    while (j + 1 < bytes.size() && bytes[j + 1] == bytes[j] + 1) ++j;
    char run[16];
    if (j == i) {
      std::snprintf(run, sizeof run, "%02X", bytes[i]);
    } else {
      std::snprintf(run, sizeof run, "%02X..%02X", bytes[i], bytes[j]);
    }
    if (!text.empty()) text += ' ';
    text += run;
    i = j + 1;
  }
  return text.empty() ? "(none)" : text;
}

// *status is set on failure and never cleared, so one variable can collect the outcome of many
// calls.
bool check(FFD_ERROR r, const char* what, int* status) {
  if (r == FFD_NOERROR) return true;
  std::printf("   %s failed: %s (%u)\n", what, error_name(r), r);
  *status = 1;
  return false;
}
