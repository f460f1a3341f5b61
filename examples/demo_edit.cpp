// The editing story: a new dictation written, edited and closed through the
// table, with the host's view after each step (length, byte 0 of every slot,
// the piece list in the .DIR file beside the dictation).
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <vector>

#include "demos.h"
#include "dictation.h"
#include "pieces.h"

namespace {

constexpr uint32_t kWarningBytes = 10u << 20;

// What the host's callback has seen.
struct Messages {
  unsigned warnings = 0;
  unsigned out_of_space = 0;
};

// The driver calls this from FFDWriteData, before and after writing, on the
// host's own thread. An out-of-space message comes at every check while the
// space is short, so only the first of each kind is printed.
void on_driver_message(void* hDriver, uint32_t msg, uintptr_t dwUser, uintptr_t dw1, uintptr_t dw2) {
  (void)hDriver;
  (void)dw2;
  Messages* seen = reinterpret_cast<Messages*>(dwUser);
  if (msg == FIDM_DISKSPACE_WARNING && seen->warnings++ == 0) {
    std::printf("   callback: FIDM_DISKSPACE_WARNING, %ju bytes to spare\n", static_cast<uintmax_t>(dw1));
  } else if (msg == FIDM_OUT_OF_DISKSPACE && seen->out_of_space++ == 0) {
    std::printf("   callback: FIDM_OUT_OF_DISKSPACE (warning margin %ju bytes)\n", static_cast<uintmax_t>(dw1));
  }
}

// Byte 0 of the slots that a step should leave, as runs of rising marks.
std::vector<uint8_t> marks(std::initializer_list<std::pair<uint8_t, unsigned>> runs) {
  std::vector<uint8_t> bytes;
  for (const auto& run : runs) {
    for (unsigned n = 0; n < run.second; ++n) bytes.push_back(static_cast<uint8_t>(run.first + n));
  }
  return bytes;
}

// Prints "<what>: 34 slots = 816 ms = 1428 bytes; slots 00..09 80..84", and
// what was expected when the slots differ from it.
void show(Dictation& dss, const char* what, const std::vector<uint8_t>& expected, int* status) {
  std::vector<uint8_t> labels;
  check(dss.read_labels(&labels), "reading", status);
  std::printf("   %s: %s; slots %s\n", what, dss.length_text().c_str(), runs_text(labels).c_str());
  if (labels != expected) {
    std::printf("   NOT the expected slots %s\n", runs_text(expected).c_str());
    *status = 1;
  }
}

// The same for a sound that should be the one of an earlier step: the
// slots are printed only when they differ.
void show_same(Dictation& dss, const char* what, const std::vector<uint8_t>& then, const char* when, int* status) {
  std::vector<uint8_t> labels;
  check(dss.read_labels(&labels), "reading", status);
  std::printf("   %s: %s; ", what, dss.length_text().c_str());
  if (labels == then) {
    std::printf("same slots as %s\n", when);
  } else {
    std::printf("NOT the slots of %s: %s\n", when, runs_text(labels).c_str());
    *status = 1;
  }
}

uintmax_t size_of(const std::string& path) {
  std::error_code ec;
  const uintmax_t bytes = std::filesystem::file_size(path, ec);
  return ec ? 0 : bytes;
}

}  // namespace

int demo_edit(const Driver& driver, const std::string& folder) {
  int status = 0;
  const std::string path = folder + "/edit.dss";
  const std::string copy = folder + "/copy.dss";
  Messages messages;
  Dictation dss(driver);

  std::printf("\n-- 1. create edit.dss with a callback for the disk-space messages\n");
  if (!check(dss.open(path, FFD_ACCESS_READWRITE, FFD_CREATE_NEW, on_driver_message,
                      reinterpret_cast<uintptr_t>(&messages)),
             "creating edit.dss", &status) ||
      !check(dss.set_warning_bytes(kWarningBytes), "FFDSetDiskspaceWarningTime", &status)) {
    return status;
  }
  std::printf("   %u Hz, %u-byte slots of %u ms; warning margin %u bytes; length %s\n", dss.audio().dwSamplesPerSec,
              dss.audio().wBlockAlign, frame_ms(dss.audio()), kWarningBytes, dss.length_text().c_str());

  std::printf("\n-- 2. write frames, each with its own mark in byte 0\n");
  for (uint8_t first = 0x00; first < 0x1E; first += 10) {
    check(dss.write(FFD_METHOD_INSERT, first, 10), "inserting", &status);
  }
  show(dss, "insert 3 x 10 frames 00..", marks({{0x00, 30}}), &status);
  check(dss.seek(10), "seeking", &status);
  check(dss.write(FFD_METHOD_OVERWRITE, 0x80, 5), "overwriting", &status);
  show(dss, "at slot 10 overwrite 5 frames 80..", marks({{0x00, 10}, {0x80, 5}, {0x0F, 15}}), &status);
  check(dss.seek(20), "seeking", &status);
  check(dss.write(FFD_METHOD_INSERT, 0xC0, 4), "inserting", &status);
  const std::vector<uint8_t> written = marks({{0x00, 10}, {0x80, 5}, {0x0F, 5}, {0xC0, 4}, {0x14, 10}});
  show(dss, "at slot 20 insert 4 frames C0..", written, &status);
  print_pieces_line(path);
  if (messages.warnings + messages.out_of_space == 0) std::printf("   no disk-space message: the drive has room\n");

  std::printf("\n-- 3. delete and undo\n");
  check(dss.seek(5), "seeking", &status);
  check(dss.erase(8), "deleting", &status);
  show(dss, "delete 8 slots at slot 5", marks({{0x00, 5}, {0x83, 2}, {0x0F, 5}, {0xC0, 4}, {0x14, 10}}), &status);
  print_pieces_line(path);
  check(dss.undo(), "undoing", &status);
  show_same(dss, "undo", written, "before the delete", &status);

  std::printf("\n-- 4. store the file status, delete, restore\n");
  check(dss.store_status(), "storing the file status", &status);
  check(dss.seek(0), "seeking", &status);
  check(dss.erase(20), "deleting", &status);
  show(dss, "stored the status; delete 20 slots at 0", marks({{0xC0, 4}, {0x14, 10}}), &status);
  check(dss.restore_status(), "restoring the file status", &status);
  show_same(dss, "restore", written, "at the store", &status);

  std::printf("\n-- 5. Save As copy.dss, close, reopen read-only\n");
  check(dss.save_as(copy), "Save As", &status);
  const uintmax_t grown = size_of(path);
  check(dss.close(), "closing", &status);
  // The close rebuilds the file in play order, each piece with its own
  // blocks, so a block shared by two pieces is there twice.
  const bool kept = std::filesystem::exists(directory_file_of(path));
  std::printf("   closed: edit.dss %ju bytes before, %ju after its rebuild in play order; edit.DIR %s\n", grown,
              size_of(path), kept ? "still there" : "gone");
  std::printf("   copy.dss %ju bytes, %s\n", size_of(copy),
              std::filesystem::exists(directory_file_of(copy)) ? "with a copy.DIR" : "no copy.DIR");
  if (kept) status = 1;
  for (const std::string& name : {path, copy}) {
    const std::string what = name.substr(name.find_last_of('/') + 1) + " read-only";
    if (!check(dss.open(name, FFD_ACCESS_READONLY, FFD_OPEN_EXISTING), what.c_str(), &status)) continue;
    show_same(dss, what.c_str(), written, "before the close", &status);
    check(dss.close(), "closing", &status);
  }
  return status;
}
