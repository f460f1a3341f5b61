// The piece list as a host can learn it: the directory file beside an open
// dictation, 19-byte records up to the first with status 0.
#pragma once

#include <string>
#include <vector>

#include "driver.h"

// demo.dss -> demo.DIR in the same folder.
std::string directory_file_of(const std::string& dictation);

// The records of the directory file beside `dictation`; false when there is
// no such file.
bool read_pieces(const std::string& dictation, std::vector<DemoPiece>* pieces);

// What a record's status says: "live", "deleted" or "deleted, undoable".
const char* piece_state(uint8_t status);

// Prints the pieces beside `dictation` on an indented line, wrapped between
// pieces: "   edit.DIR pieces (file ms): 0-216 [240-336 deleted] ...".
void print_pieces_line(const std::string& dictation);
