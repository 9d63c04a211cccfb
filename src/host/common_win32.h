// What the Win32 bodies of the host layer share: text conversion, the
// translation of Win32 error codes to the errno values the layer reports,
// and the table behind the small integer handles of file.h.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// <windows.h> names the host layer's own SearchPath as a macro.
#undef SearchPath

namespace host {

// `text` in the code page `code_page` in UTF-16 for the wide Win32 calls,
// and back: by default the ANSI code page, as the C library gives texts;
// CP_OEMCP for DOS paths (kDosCodePage); CP_UTF8. Narrow() sets `*lossy`
// (when given, and not for UTF-8) to whether a character had no place in
// the code page.
std::wstring Widen(std::string_view text, UINT code_page = CP_ACP);
std::string Narrow(std::wstring_view text, UINT code_page = CP_ACP,
                   bool* lossy = nullptr);

// The code page of every DOS path, CONFIG.TG's directories among them: the
// board's, which is the host's OEM code page (437 unless the host is set
// otherwise), as the DOS programs of a console read and write names.
inline constexpr UINT kDosCodePage = CP_OEMCP;

// The host path that the DOS path `dos_path` names (path.h's ToHostPath()),
// as the wide Win32 calls take it: the DOS path's characters read in
// kDosCodePage, a mapped drive's folder as the environment holds it.
std::wstring WideHostPath(const char* dos_path);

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
