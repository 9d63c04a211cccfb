/*
 * Starts the holder program in place of a fork: its command line says what to open, its standard
 * output brings the result byte back, and its standard input is the pipe that Release() closes to
 * let it go.
 */
#include <windows.h>

#include <cstdlib>
#include <string>

#include "host/common_win32.h"
#include "support/other_process.h"

namespace {

// The holder program, built beside the test binary.
std::wstring HolderProgram() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  // The + 1 keeps the separator; with none found, npos + 1 wraps to 0 and the bare program name is
  // left.
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"morven_holder.exe";
}

}  // namespace

OtherProcess::OtherProcess(const std::function<char()>& body) {
  const HoldBody* hold = body.target<HoldBody>();
  if (hold == nullptr) std::abort();  // no fork(): only a holder can be run
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE to_child_read, to_child_write, from_child_read, from_child_write;
  if (!CreatePipe(&to_child_read, &to_child_write, &inherit, 0) ||
      !CreatePipe(&from_child_read, &from_child_write, &inherit, 0)) {
    std::abort();
  }
  // Both ends of each pipe were made inheritable. A child that inherited the write end of its own
  // input would never see that input end, and Release() would hang.
  SetHandleInformation(to_child_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(from_child_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = to_child_read;
  startup.hStdOutput = from_child_write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring program = HolderProgram();
  // Access 2 and the path C:\A.DAT give the arguments 2 "C:\A.DAT"; the quotes keep a path with
  // spaces in one piece.
  std::wstring command = L"\"" + program + L"\" " +
                         std::to_wstring(hold->access) + L" \"" +
                         host::Widen(hold->path) + L"\"";
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                      0, nullptr, nullptr, &startup, &child)) {
    std::abort();
  }
  CloseHandle(child.hThread);
  // With the parent's copies of the child's ends closed, a child that dies without answering ends
  // the ReadFile() below instead of leaving it blocked.
  CloseHandle(to_child_read);
  CloseHandle(from_child_write);
  pid_ = static_cast<pid_t>(child.dwProcessId);
  process_ = reinterpret_cast<std::intptr_t>(child.hProcess);
  release_ = reinterpret_cast<std::intptr_t>(to_child_write);
  DWORD got = 0;
  if (!ReadFile(from_child_read, &result_, 1, &got, nullptr) || got != 1) {
    result_ = '?';
  }
  CloseHandle(from_child_read);
}

void OtherProcess::Release() {
  if (pid_ <= 0) return;
  CloseHandle(reinterpret_cast<HANDLE>(release_));
  const auto process = reinterpret_cast<HANDLE>(process_);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
  pid_ = -1;
}

char RunAsNobody(const std::function<char()>&) { return 'S'; }
