// A recovery file left beside a dictation by a close that did not finish
// (rebuild.cpp orders the rebuild's steps for this). At the next open:
// - beside the dictation and its .DIR, a recovery file is unfinished: the
//   dictation and its list are still the sound, and the file is removed;
// - beside a dictation without a .DIR (the rebuild's commit), or in place
//   of a dictation that is missing, the recovery file is the complete
//   compacted copy, made durable before the .DIR went: it takes the
//   dictation's place.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "path_split.h"
#include "zundss.h"
#include "zundss_log.h"

namespace {

constexpr size_t kUuidLength = 36;
const char kRecoverySuffix[] = ".recovery";

// "<name>_" + a UUID's text + ".recovery": what the rebuild makes.
bool is_recovery_name(const std::string& name, const std::string& prefix) {
  const size_t suffix = sizeof kRecoverySuffix - 1;
  if (name.size() != prefix.size() + kUuidLength + suffix) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix, suffix, kRecoverySuffix) != 0) return false;
  for (size_t i = 0; i < kUuidLength; ++i) {
    const char c = name[prefix.size() + i];
    const bool bDash = i == 8 || i == 13 || i == 18 || i == 23;
    if (bDash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

struct Candidate {
  std::string path;
  uint64_t qwWriteTime;
};

bool exists(const char* pszPath_p) { return GetFileAttributesA(pszPath_p) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

bool CZundss::take_up_recovery_file(DWORD ffdCreation_p) {
  LOG_ENTRY("-----CZundss::take_up_recovery_file(.)");
  // Only a path the rebuild could serve has recovery files.
  const size_t dwPathLength = strnlen(m_szFullFilePath, MAX_PATH);
  if (dwPathLength == 0 || dwPathLength > ZUNDSS_MAX_WRITABLE_PATH) return false;

  const std::string full(m_szFullFilePath);
  const size_t dwNameStart = full.find_last_of("\\/") == std::string::npos ? 0 : full.find_last_of("\\/") + 1;
  const std::string folder = full.substr(0, dwNameStart);
  const std::string prefix = full.substr(dwNameStart) + "_";

  std::vector<Candidate> candidates;
  WIN32_FIND_DATAA data;
  const std::string pattern = full + "_*" + kRecoverySuffix;
  HANDLE hFind = FindFirstFileA(pattern.c_str(), &data);
  if (hFind == INVALID_HANDLE_VALUE) {
    const DWORD dwError = GetLastError();
    if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND) return false;
    // Not knowing whether a complete copy waits, the open does not go on.
    ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, dwError,
                         "GetLastError() after FindFirstFile() recovery files -> FFD_FILE_IO_ERROR");
  }
  do {
    // A link or a folder of that name is no copy of ours.
    const DWORD dwNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((data.dwFileAttributes & dwNotAFile) != 0 || !is_recovery_name(data.cFileName, prefix)) continue;
    const uint64_t qwTime =
        (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    candidates.push_back({folder + data.cFileName, qwTime});
  } while (FindNextFileA(hFind, &data));
  FindClose(hFind);
  if (candidates.empty()) return false;

  char szDirFilePath[MAX_PATH];
  const bool bDirName = ZUNDSS_dir_file_name(m_szFullFilePath, szDirFilePath) == ZUNDSS_DIR_NAME::kOk;
  const bool bDirFile = bDirName && exists(szDirFilePath);
  const bool bDictation = exists(m_szFullFilePath);

  auto remove = [](const std::string& path, const char* pszText) {
    LOG_VALUE("deleting file", "%s", path.c_str());
    if (DeleteFileA(path.c_str())) {
      LOG_INFO(pszText);
    } else {
      LOG_ERROR(GetLastError(), "GetLastError() after DeleteFile() recovery file");
    }
  };

  // A new dictation under this name: copies of one that is gone must not
  // later be taken up over it.
  if (ffdCreation_p == FFD_CREATE_NEW) {
    for (const Candidate& c : candidates) remove(c.path, "recovery file of a former dictation removed");
    return false;
  }
  if (bDictation && bDirFile) {
    // Unfinished; a read-only open leaves them for the next open for writing.
    if (m_bReadOnly) return false;
    for (const Candidate& c : candidates) remove(c.path, "unfinished recovery file removed");
    return false;
  }

  // The newest copy is the one the last close made.
  size_t dwNewest = 0;
  for (size_t i = 1; i < candidates.size(); ++i) {
    if (candidates[i].qwWriteTime > candidates[dwNewest].qwWriteTime) dwNewest = i;
  }
  const std::string& adopted = candidates[dwNewest].path;
  LOG_VALUE("recovery file", "%s", adopted.c_str());
  // A .DIR beside a missing dictation holds the list of the file the copy
  // was made from: it goes first, so that it never meets the copy.
  if (bDirFile && !DeleteFileA(szDirFilePath)) {
    ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, GetLastError(),
                         "GetLastError() after DeleteFile() DIR file of the recovered dictation -> FFD_FILE_IO_ERROR");
  }
  if (!MoveFileExA(adopted.c_str(), m_szFullFilePath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ZUNDSS_LOG_AND_THROW(FFD_FILE_IO_ERROR, GetLastError(),
                         "GetLastError() after MoveFileEx() recovery file -> FFD_FILE_IO_ERROR");
  }
  LOG_INFO("recovery file of an interrupted close taken up");
  if (!m_bReadOnly) {
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (i != dwNewest) remove(candidates[i].path, "older recovery file removed");
    }
  }
  return true;
}
