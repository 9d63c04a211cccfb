// Writing a file whole beside its final name and putting it in place in one
// step, so that no reader ever sees a partial file.
#pragma once

#include <string>

namespace host {

// Creates a new, empty file with a unique name in the directory of the DOS
// path `final_path`, for writing. Returns a handle for host::Write() and
// host::Close() (file.h), or -1; `temporary` gets the new file's host path.
int CreateTemporaryBeside(const char* final_path, std::string* temporary);

// Flushes what was written on `handle` to the disk. 0, or -1.
int Commit(int handle);

// Renames the file `temporary` over the DOS path `final_path` in one step,
// then flushes the directory. 0, or -1 (the old file is then untouched).
int ReplaceWith(const std::string& temporary, const char* final_path);

// Removes the file `temporary`. 0, or -1.
int RemoveTemporary(const std::string& temporary);

}  // namespace host
