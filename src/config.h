// Finding and loading CONFIG.TG, and the helpers for the image it gives:
// memory blocks, length-prefixed texts, the configured directories, paths.
#pragma once

#include <string>

#include "host/file.h"

// The configuration image: the first 7076 bytes of CONFIG.TG (telegard.h),
// null until LoadConfig() succeeds.
extern unsigned char* config;

enum class ConfigResult {
  kLoaded,
  kNotLocated,  // neither on the search path nor through TELEGARD
  kNotOpened,   // not opened within the retry window (or a TELEGARD path too
                // long to compose)
  kNoMemory,    // no memory for the image (`config` is then null)
};

// Finds CONFIG.TG (the search path first, then the TELEGARD directory; a
// TELEGARD that is empty counts as unset) and loads its first 7076 bytes
// into a new memory block that `config` then points to, with both directory
// texts terminated (see DataPath()). A file that cannot be read as far as it
// goes, up to those bytes (a failing disk), is kNotOpened. On kNotLocated and
// kNotOpened `config` is untouched.
ConfigResult LoadConfig();

// LoadConfig() in its two steps, for a run that does something between
// them: LocateConfig() finds CONFIG.TG without opening it, its path in
// *path (kLoaded then means found; kNotLocated and kNotOpened as for
// LoadConfig()), and LoadConfigFrom() loads the CONFIG.TG at `path`.
ConfigResult LocateConfig(std::string* path);
ConfigResult LoadConfigFrom(const std::string& path);

// CONFIG.TG as LoadConfig() last loaded it: the path it was found by (""
// before), and whether `version` is of that very file (same device and
// file; false before).
const char* ConfigFilePath();
bool IsConfigFile(const host::FileVersion& version);

// The DOS path of the CONFIG.TG that LoadConfig() last opened or tried to
// open; "" before it, and when it found none to try (kNotLocated, or a
// TELEGARD path too long to compose).
const char* ConfigPathTried();

// TELEGARD as LoadConfig() last read it, the one reading of the variable
// (it is read only when the search path finds no CONFIG.TG): unset, empty,
// naming a directory the board's code page cannot write (Windows), or set
// to a directory. kUnset before any reading.
enum class TelegardReading { kUnset, kEmpty, kNotInCodePage, kSet };
TelegardReading TelegardRead();

// The path of CONFIG.TG in the directory TELEGARD was last read to name,
// whatever its length (LoadConfig() opens none of 80 characters or more);
// "" unless TelegardRead() is kSet.
std::string TelegardConfigPath();

// 0 when `version` is accepted (0x0301 to 0x0309), else 1.
int CheckTelegardVersion(unsigned version);

// The image's version word (little-endian at offset 0).
unsigned ConfigVersion();

// A memory block of at least `bytes` bytes (bytes / 16 + 1 paragraphs), or
// null. Release it with host::FreeParagraphs().
void* AllocMem(unsigned bytes);

// Stores a zero right after the text of the length-prefixed string at `s`.
void NullTerminate(char* s);

// Terminates the image's two directory texts in place. LoadConfig() does it
// once; whoever puts an image into `config` by other means does it too.
void TerminateDirectories();

// The configured directories as zero-terminated texts (taken by their length
// bytes), valid while `config` holds a loaded image. Neither writes.
const char* DataPath();
const char* LogPath();

// Composes `directory` followed by `name` into `out` (80 bytes). Returns
// false, leaving `out` empty, when the path would exceed 79 characters.
bool ComposePath(char* out, const char* directory, const char* name);

// Frees the image and forgets what LoadConfig() found and read: the stage as
// in a process that has loaded nothing.
void ResetConfig();
