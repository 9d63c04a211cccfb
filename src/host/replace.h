// Writing a file whole beside its final name and putting it in place in one
// step, so that no reader ever sees a partial file.
#pragma once

#include <string>

namespace host {

// Creates a new, empty file with a unique name in the directory of the DOS
// path `final_path`, for writing. Returns a handle for host::Write() and
// host::Close() (file.h), or -1; `temporary` gets the new file's host path.
int CreateTemporaryBeside(const char* final_path, std::string* temporary);

// Copies everything from the position of the open handle `source` to its
// end onto the open handle `target` at its position (handles of host::Open()
// or CreateTemporaryBeside()). Done inside the host's kernel where it can, so
// that no byte passes through the program; through a buffer where it cannot
// (another file system, a handle that is no plain file). 0, or -1 (what was
// copied so far stays written).
int CopyData(int source, int target);

// Flushes what was written on `handle` to the disk. 0, or -1.
int Commit(int handle);

// Renames the file `temporary` over the DOS path `final_path` in one step,
// then flushes the directory. 0, or -1 (the old file is then untouched).
int ReplaceWith(const std::string& temporary, const char* final_path);

// Removes the file `temporary`. 0, or -1.
int RemoveTemporary(const std::string& temporary);

}  // namespace host
