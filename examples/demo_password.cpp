// The password story: a new dictation protected before its first frame,
// closed, and opened again without, with a wrong and with the right password.
#include <cstdio>
#include <string>
#include <vector>

#include "demos.h"
#include "dictation.h"

namespace {

constexpr char kPassword[] = "open sesame";
constexpr char kWrongPassword[] = "open barley";

// The identifier in bytes 1 to 3 of the file: "dss", "ds2" or "enc".
std::string identifier_of(const std::string& path) {
  char head[4] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "?";
  const bool read = std::fread(head, 1, sizeof head, f) == sizeof head;
  std::fclose(f);
  return read ? std::string(head + 1, 3) : "?";
}

// What a read of the whole sound shows; *r receives the driver's answer.
std::string read_text(Dictation& dss, FFD_ERROR* r, std::vector<uint8_t>* labels) {
  *r = dss.read_labels(labels);
  if (*r != FFD_NOERROR) return error_name(*r);
  return dss.length_text() + "; slots " + runs_text(*labels);
}

}  // namespace

int demo_password(const Driver& driver, const std::string& folder) {
  int status = 0;
  const std::string path = folder + "/secret.dss";
  Dictation dss(driver);

  std::printf("\n-- 6. a password for secret.dss, set before its first frame\n");
  if (!check(dss.open(path, FFD_ACCESS_READWRITE, FFD_CREATE_NEW), "creating secret.dss", &status)) return status;
  check(dss.set_password(kPassword), "FFDSetDSSPassword", &status);
  check(dss.write(FFD_METHOD_INSERT, 0xA0, 10), "writing", &status);
  check(dss.close(), "closing", &status);
  bool encrypted = false;
  if (!check(dss.open(path, FFD_ACCESS_READONLY, FFD_OPEN_EXISTING), "reopening", &status)) return status;
  check(dss.encrypted(&encrypted), "FFDGetDSSEncrypted", &status);
  std::printf("   wrote 10 frames, closed, reopened read-only: identifier \"%s\", encrypted: %s\n",
              identifier_of(path).c_str(), encrypted ? "yes" : "no");

  std::vector<uint8_t> labels;
  FFD_ERROR read = FFD_NOERROR;
  std::printf("   read without a password: %s\n", read_text(dss, &read, &labels).c_str());
  if (read != FFD_ERROR_WRONG_PASSWORD) status = 1;
  const FFD_ERROR wrong = dss.set_password(kWrongPassword);
  std::printf("   password \"%s\": %s; a read then: %s\n", kWrongPassword, error_name(wrong),
              read_text(dss, &read, &labels).c_str());
  if (wrong != FFD_ERROR_WRONG_PASSWORD || read != FFD_ERROR_WRONG_PASSWORD) status = 1;
  const FFD_ERROR right = dss.set_password(kPassword);
  std::printf("   password \"%s\": %s; a read: %s\n", kPassword, error_name(right),
              read_text(dss, &read, &labels).c_str());
  if (right != FFD_NOERROR || read != FFD_NOERROR || labels.size() != 10 || labels[0] != 0xA0) status = 1;
  check(dss.close(), "closing", &status);
  return status;
}
