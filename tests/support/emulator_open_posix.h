// A stand-in for a DOS emulator that maps DOS sharing onto the host with
// process-associated fcntl() locks on the one byte 2^32 of a file: the very
// calls it makes for an open with share bits, and the rules it applies to
// what it finds. Run it in another process (OtherProcess) to meet our own
// opens as a board under that emulator would.
#pragma once

#include <functional>
#include <string>

// The open mode byte of the DOS open call: an access in bits 0-2 plus the
// share bits 4-6.
inline constexpr int kDosRead = 0x00;
inline constexpr int kDosWrite = 0x01;
inline constexpr int kDosReadWrite = 0x02;
inline constexpr int kDosCompat = 0x00;
inline constexpr int kDosDenyAll = 0x10;
inline constexpr int kDosDenyWrite = 0x20;
inline constexpr int kDosDenyRead = 0x30;
inline constexpr int kDosDenyNone = 0x40;

// Opens `path` with the DOS open mode `mode` as the emulator does: probes
// the byte with F_GETLK for a write lock, refuses or goes on by what holds
// it, then takes its own lock with F_SETLK (a lock it cannot take refuses
// the open). Returns the host descriptor, holding its lock for as long as
// it is open, or -1 where the emulator gives its program DOS error 5.
int EmulatorOpen(const std::string& path, int mode);

// A body for OtherProcess: EmulatorOpen(), kept open. '1' opened, '0' not.
std::function<char()> EmulatorHolds(const std::string& path, int mode);
