// The demonstration's stories after the dictation written from the file
// layout. Each makes its files in `folder`, prints a line or two per step and
// answers 0, or 1 when the driver did not answer as a host expects.
#pragma once

#include <string>

#include "driver.h"

// A new dictation edited through the table: write, overwrite, insert,
// delete and undo, store and restore, Save As, close and reopen.
int demo_edit(const Driver& driver, const std::string& folder);

// A new dictation protected with a password, closed and opened again.
int demo_password(const Driver& driver, const std::string& folder);
