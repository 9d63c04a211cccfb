// What the Win32 bodies of the host layer share: text conversion, the
// translation of Win32 error codes to the errno values the layer reports,
// and the table behind the small integer handles of file.h.
#pragma once

#include <windows.h>

#include <string>

// <windows.h> names the host layer's own SearchPath as a macro.
#undef SearchPath

namespace host {

// `text` (in the ANSI code page, as the C library and the environment give
// it) in UTF-16 for the wide Win32 calls, and back.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

// The errno value that stands for the Win32 error `error` (EIO for one
// without a counterpart).
int ErrnoOf(DWORD error);

// Open files by handle. AdoptHandle() registers an open Win32 handle and
// returns its handle >= 0 (or -1 when the table is full: the Win32 handle
// is then left to the caller). FileOf() gives nullptr for a handle not open.
struct OpenFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool readable = false;
  bool writable = false;
  bool append = false;
};
int AdoptHandle(const OpenFile& file);
OpenFile* FileOf(int handle);
// Closes the Win32 handle and frees the slot. 0, or the errno of the failure.
int ReleaseHandle(int handle);

}  // namespace host
