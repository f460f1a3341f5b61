// An example host of the DSS file driver. It reaches the library only as a
// real host does: dlopen, the exported FFD_Function_Table, the slots.
//
//   zundss_host                          demonstrate the driver in a temporary folder
//   zundss_host info FILE                format, length, size, encryption, pieces
//   zundss_host read FILE [--dump OUT]   every frame slot: offset and first bytes
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "demos.h"
#include "dictation.h"
#include "driver.h"
#include "pieces.h"

namespace {

// Runs one command against the driver and turns its outcome into the exit code. main loads the
// table first and hands the Driver to show_info, read_slots or demo; each handle opened here is
// closed again on the error paths too. demo builds its own files, runs show_info and read_slots on
// them, then the editing and password stories, and ORs their answers, so a failed step marks the
// run while the later ones still take place.
void print_error(const char* what, FFD_ERROR error) { std::printf("%s: %s (%u)\n", what, error_name(error), error); }

// The piece list as a host can learn it, record by record.
void print_pieces(const std::string& path) {
  const std::string dir = directory_file_of(path);
  std::vector<DemoPiece> pieces;
  if (!read_pieces(path, &pieces)) {
    std::printf("pieces: no directory file (%s): the dictation plays in file order\n", dir.c_str());
    return;
  }
  std::printf("pieces: from %s\n", dir.c_str());
  unsigned n = 0;
  for (const DemoPiece& p : pieces) {
    // n rises before it is printed, so records count from 1, and an n still 0 after the loop means
    // an empty list.
    std::printf("  %3u  %-17s  file ms %7u .. %7u  block %u frame %u .. block %u frame %u\n", ++n,
                piece_state(p.status), p.ms_start, p.ms_end, p.start_block, p.start_frame, p.end_block, p.end_frame);
  }
  if (n == 0) std::printf("  (no records)\n");
  std::printf(
      "  (a read-only open plays the file in file order; an open for writing takes this\n"
      "   list over when its block counts match the file)\n");
}

int show_info(const Driver& d, const std::string& path) {
  FFD_ERROR error = 0;
  const FFD_HANDLE h = d.open(path, FFD_ACCESS_READONLY, FFD_OPEN_EXISTING, &error);
  if (h == 0) {
    print_error(("cannot open " + path).c_str(), error);
    return 1;
  }
  FFD_AUDIO_INFO audio{};
  uint32_t length = 0, size = 0;
  FFD_BOOL encrypted = 0;
  FFD_ERROR r = d.slot<PFN_FFDGetAudioInfo>(FFD_SLOT_GET_AUDIO_INFO)(h, &audio, sizeof audio);
  // Each query runs only while r is still FFD_NOERROR, so r ends up with the code of the first one
  // that failed and the later ones are skipped.
  if (r == FFD_NOERROR) r = d.slot<PFN_FFDGetSoundDataLength>(FFD_SLOT_GET_SOUND_DATA_LENGTH)(h, &length);
  if (r == FFD_NOERROR) r = d.slot<PFN_FFDGetDictationFileSize>(FFD_SLOT_GET_DICTATION_FILE_SIZE)(h, &size);
  if (r == FFD_NOERROR) r = d.slot<PFN_FFDGetDSSEncrypted>(FFD_SLOT_GET_DSS_ENCRYPTED)(h, &encrypted);
  if (r != FFD_NOERROR) {
    print_error("query failed", r);
    d.close(h);
    return 1;
  }
  // Without a slot size the frame count is given as 0 instead of dividing by zero.
  const unsigned frames = audio.wBlockAlign != 0 ? length / audio.wBlockAlign : 0;
  const unsigned ms = frames * frame_ms(audio);
  std::printf("file: %s\n", path.c_str());
  std::printf("format: %s (coding type 0x%02X), %u Hz, %u channel, %u-byte frame slots, %u bytes/s\n",
              audio.wCodingType == 0x10 ? "TrueSpeech" : "DSS", audio.wCodingType, audio.dwSamplesPerSec,
              audio.wChannels, audio.wBlockAlign, audio.dwAvgBytesPerSec);
  // The remainder is padded to three digits: 85 frames of 24 ms are 2040 ms and print as 2.040 s.
  std::printf("length: %u bytes = %u frames of %u ms = %u.%03u s\n", length, frames, frame_ms(audio), ms / 1000,
              ms % 1000);
  std::printf("size: %u bytes\n", size);
  std::printf("encrypted: %s\n", encrypted ? "yes" : "no");
  print_pieces(path);
  r = d.close(h);
  if (r != FFD_NOERROR) print_error("close", r);
  // A failed close makes the command fail even though the information has been printed.
  return r == FFD_NOERROR ? 0 : 1;
}

// Reads the whole sound in reads of 64 KiB and prints each slot, the first
// `shown` ones only when `shown` is not 0; writes the slots to `dump`.
int read_slots(const Driver& d, const std::string& path, uint32_t access, const char* dump, unsigned shown = 0) {
  FFD_ERROR error = 0;
  const FFD_HANDLE h = d.open(path, access, FFD_OPEN_EXISTING, &error);
  if (h == 0) {
    print_error(("cannot open " + path).c_str(), error);
    return 1;
  }
  FFD_AUDIO_INFO audio{};
  // A slot size of 0 would keep the printing loop below from ever advancing.
  if (d.slot<PFN_FFDGetAudioInfo>(FFD_SLOT_GET_AUDIO_INFO)(h, &audio, sizeof audio) != FFD_NOERROR ||
      audio.wBlockAlign == 0) {
    std::printf("no audio format\n");
    d.close(h);
    return 1;
  }
  std::FILE* out = nullptr;
  // The file is created only when dump is given, so from here on a null out means that no dump was
  // asked for.
  if (dump != nullptr && (out = std::fopen(dump, "wb")) == nullptr) {
    std::printf("cannot create %s\n", dump);
    d.close(h);
    return 1;
  }
  std::vector<uint8_t> buffer(65536);
  uint32_t offset = 0, slots = 0;
  int status = 0;
  for (;;) {
    FFD_READ_INFO* handle = nullptr;
    FFD_ERROR r =
        d.slot<PFN_FFDGetSizeOfData>(FFD_SLOT_GET_SIZE_OF_DATA)(h, static_cast<uint32_t>(buffer.size()), &handle);
    // A successful answer of 0 bytes is the end of the sound; handle may be looked at only after
    // success, as it is null before the call.
    if (r == FFD_NOERROR && handle->RealSizeInBytes == 0) break;
    if (r == FFD_NOERROR) {
      r = d.slot<PFN_FFDReadData>(FFD_SLOT_READ_DATA)(h, handle, static_cast<uint32_t>(buffer.size()), buffer.data());
    }
    // Takes the failure of either call, since the read is skipped when the size query has failed.
    if (r != FFD_NOERROR) {
      print_error("read failed", r);
      status = 1;
      break;
    }
    // at starts again in each round while slots counts on through the whole sound. Bytes are
    // numbered by offset + at, so with 42-byte slots slot 3 is at byte 126.
    for (uint32_t at = 0; at < handle->RealSizeInBytes; at += audio.wBlockAlign, ++slots) {
      if (shown == 0 || slots < shown) {
        std::printf("slot %6u at byte %9u:", slots, offset + at);
        for (unsigned k = 0; k < 8 && k < audio.wBlockAlign; ++k) std::printf(" %02X", buffer[at + k]);
        std::printf(" ...\n");
      } else if (slots == shown) {
        std::printf("...\n");
      }
    }
    // The dump gets each round complete, whatever limit shown puts on the printed slots.
    if (out != nullptr && std::fwrite(buffer.data(), 1, handle->RealSizeInBytes, out) != handle->RealSizeInBytes) {
      std::printf("cannot write %s\n", dump);
      status = 1;
      break;
    }
    // Added only after the round is printed and dumped, because the printed byte positions need
    // the offset at its start.
    offset += handle->RealSizeInBytes;
  }
  std::printf("%u slots, %u bytes%s%s\n", slots, offset, out != nullptr ? " written to " : "", out ? dump : "");
  // fclose writes out what is still buffered, so a full disk may show only here.
  if (out != nullptr && std::fclose(out) != 0) status = 1;
  const FFD_ERROR r = d.close(h);
  if (r != FFD_NOERROR) print_error("close", r);
  return r == FFD_NOERROR ? status : 1;
}

int demo(const Driver& d) {
  // An empty TMPDIR is treated like an unset one; otherwise the folder would be made in the root
  // directory.
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zundss-demo-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs the string's own writable characters, and
  // folder holds the real name afterwards.
  if (mkdtemp(&folder[0]) == nullptr) {
    std::printf("cannot make a temporary folder\n");
    return 1;
  }
  std::printf("== demonstration in %s\n\n", folder.c_str());
  int status = 0;
  const std::string path = folder + "/demo.dss";
  std::vector<FramePlace> places;
  unsigned blocks = 0;
  std::string reason;
  const unsigned kFrames = 100;
  if (!write_demo_dictation(path, kFrames, &places, &blocks, &reason)) {
    std::printf("%s\n", reason.c_str());
    status = 1;
  } else {
    std::printf(
        "-- wrote %s: %u frames of 41 bytes (12000 Hz, 24 ms each) in %u data blocks,\n"
        "   frame n carrying n in its first byte\n\n",
        path.c_str(), kFrames, blocks);
    status |= show_info(d, path);
    std::printf("\n-- read through the table (first slots):\n");
    status |= read_slots(d, path, FFD_ACCESS_READONLY, nullptr, 4);

    // A piece list beside it: the second half of the file before the first.
    const unsigned half = kFrames / 2;
    // The places come from the writer because frames run across block borders, so a block number
    // cannot be had from a fixed count of frames per block.
    const FramePlace a = places[half], b = places[kFrames - 1], c = places[0], e = places[half - 1];
    // Both ends are inclusive and name the start of a frame: with half at 50 the first record runs
    // from 1200 to 2376 ms (frames 50 to 99), the second from 0 to 1176 ms (frames 0 to 49).
    std::vector<DemoPiece> pieces = {
        {0x01, half * 24, a.block, a.index, (kFrames - 1) * 24, b.block, b.index},
        {0x01, 0, c.block, c.index, (half - 1) * 24, e.block, e.index},
    };
    // The list must span as many blocks as the file holds to be taken over;
    // a deleted record makes up the difference.
    unsigned spanned = 0;
    // End blocks count too, hence the + 1. Frames 50 to 99 start in blocks 4 to 8 and frames 0 to
    // 49 in blocks 0 to 3, which makes 5 + 4 = 9, the number in the file, so these values need no
    // extra record.
    for (const DemoPiece& p : pieces) spanned += p.end_block - p.start_block + 1;
    // The extra record starts at block 0 and spans just the shortfall: if 2 blocks were lacking,
    // its end block would be 1.
    if (spanned < blocks) pieces.push_back({0x03, 0, 0, 0, 0, blocks - spanned - 1, 0});
    if (!write_demo_directory(folder + "/demo.DIR", pieces.data(), static_cast<unsigned>(pieces.size()), &reason)) {
      std::printf("%s\n", reason.c_str());
      status = 1;
    } else {
      std::printf("\n-- wrote a directory file that plays frames %u..%u before 0..%u:\n", half, kFrames - 1, half - 1);
      print_pieces(path);
      std::printf("\n-- opened for writing, the driver takes the list over (first slots):\n");
      status |= read_slots(d, path, FFD_ACCESS_READWRITE, nullptr, 4);
    }
  }

  // A new dictation made through the table opens empty.
  const std::string fresh = folder + "/new.dss";
  FFD_ERROR error = 0;
  const FFD_HANDLE h = d.open(fresh, FFD_ACCESS_READWRITE, FFD_CREATE_NEW, &error);
  if (h == 0) {
    print_error(("\ncannot create " + fresh).c_str(), error);
    status = 1;
  } else {
    // Starts at 1 so that a printed 0 must have come from the driver.
    uint32_t length = 1;
    const FFD_ERROR r = d.slot<PFN_FFDGetSoundDataLength>(FFD_SLOT_GET_SOUND_DATA_LENGTH)(h, &length);
    std::printf("\n-- created %s through the table: ", fresh.c_str());
    if (r == FFD_NOERROR) {
      std::printf("length %u bytes\n", length);
    } else {
      print_error("length", r);
    }
    d.close(h);
    std::error_code ec;
    // Measured after the close, and with an error code so that a failure skips the line instead of
    // throwing.
    const uintmax_t bytes = std::filesystem::file_size(fresh, ec);
    if (!ec) std::printf("   after the close: %ju bytes on disk (the header blocks)\n", bytes);
  }

  status |= demo_edit(d, folder);
  status |= demo_password(d, folder);

  std::error_code ec;
  // Comes last, since the stories above keep their files in this folder; with the error code a
  // failed removal neither throws nor changes the result.
  std::filesystem::remove_all(folder, ec);
  std::printf("\n== removed %s\n", folder.c_str());
  return status;
}

int usage() {
  std::printf(
      "usage: zundss_host                          demonstrate the driver in a temporary folder\n"
      "       zundss_host info FILE                format, length, size, encryption, pieces\n"
      "       zundss_host read FILE [--dump OUT]   every frame slot: offset and first bytes\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Driver driver;
  std::string reason;
  // Comes before the arguments are looked at, so without the library even a wrong command line
  // ends here with 1 and not with the usage text.
  if (!driver.load(ZUNDSS_LIBRARY_PATH, &reason)) {
    std::printf("cannot load the driver: %s\n", reason.c_str());
    return 1;
  }
  if (argc == 1) return demo(driver);
  const std::string command = argv[1];
  if (command == "info" && argc == 3) return show_info(driver, argv[2]);
  if (command == "read" && argc == 3) return read_slots(driver, argv[2], FFD_ACCESS_READONLY, nullptr);
  // The argument count has to match exactly; a --dump without its file name falls through to usage
  // and exit code 2.
  if (command == "read" && argc == 5 && std::strcmp(argv[3], "--dump") == 0) {
    return read_slots(driver, argv[2], FFD_ACCESS_READONLY, argv[4]);
  }
  return usage();
}
