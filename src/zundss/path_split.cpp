/*
 * Splits a path by plain text scanning, without asking the file system, and builds from the parts
 * the name of the file that goes with a dictation. The second function relies on the first and
 * turns its yes or no, plus an empty file name, into one of three answers.
 */
#include "path_split.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "win32.h"

bool ZUNDSS_split_path(const char* pszPath_p, ZUNDSS_PATH_PARTS* pParts_p) {
  *pParts_p = ZUNDSS_PATH_PARTS{};
  if (pszPath_p == nullptr) return false;
  const size_t length = strnlen(pszPath_p, MAX_PATH);
  // The count stops at MAX_PATH, so 259 characters is the longest path accepted.
  if (length >= MAX_PATH) return false;

  const char* p = pszPath_p;
  if (length >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    pParts_p->drive.assign(p, 2);
    p += 2;
  }
  const char* name = p;
  for (const char* q = p; *q != '\0'; ++q) {
    if (*q == '\\' || *q == '/') name = q + 1;
  }
  pParts_p->directory.assign(p, static_cast<size_t>(name - p));
  // Searching from the name on keeps a dot in a directory out: "C:\a.b\c" has no extension.
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) dot = name + std::strlen(name);
  pParts_p->filename.assign(name, static_cast<size_t>(dot - name));
  pParts_p->extension.assign(dot);
  return pParts_p->directory.size() <= 255 && pParts_p->filename.size() <= 255 && pParts_p->extension.size() <= 255;
}

ZUNDSS_DIR_NAME ZUNDSS_dir_file_name(const char* pszPath_p, char* pszDirFilePath_p) {
  pszDirFilePath_p[0] = '\0';
  ZUNDSS_PATH_PARTS parts;
  const bool bSplit = ZUNDSS_split_path(pszPath_p, &parts);
  // Only a successful split can report a missing name; a null path ends as kTooLong.
  if (bSplit && parts.filename.empty()) return ZUNDSS_DIR_NAME::kNoFileName;
  // The dictation's own extension is dropped, so a short one (".ds") can
  // make the name longer than the path it comes from.
  static const char kDirExtension[] = ".DIR";
  // A 259-character path ending in ".ds" would need 260, leaving no room for the terminator.
  const size_t length = parts.drive.size() + parts.directory.size() + parts.filename.size() + sizeof kDirExtension - 1;
  if (!bSplit || length >= MAX_PATH) return ZUNDSS_DIR_NAME::kTooLong;
  snprintf(pszDirFilePath_p, MAX_PATH, "%s%s%s%s", parts.drive.c_str(), parts.directory.c_str(), parts.filename.c_str(),
           kDirExtension);
  return ZUNDSS_DIR_NAME::kOk;
}
