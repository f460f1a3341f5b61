// Splitting a dictation's path into drive, directory, file name and extension.
#pragma once

#include <string>

struct ZUNDSS_PATH_PARTS {
  std::string drive;      // a letter and a colon, or empty
  std::string directory;  // up to and including the last '\' or '/'
  std::string filename;   // without the extension
  std::string extension;  // from the last '.' of the name, the dot included
};

// Answers false for a null path, a path of 260 characters or more, or a part
// longer than its limit (2 for the drive, 255 for each of the others).
bool ZUNDSS_split_path(const char* pszPath_p, ZUNDSS_PATH_PARTS* pParts_p);

enum class ZUNDSS_DIR_NAME { kOk, kNoFileName, kTooLong };

// The directory file's name of a dictation: drive, directory and file name
// with ".DIR" instead of the extension, into a buffer of MAX_PATH (260)
// characters.
ZUNDSS_DIR_NAME ZUNDSS_dir_file_name(const char* pszPath_p, char* pszDirFilePath_p);
