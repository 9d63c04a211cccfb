// Finding and loading CONFIG.TG, and the two small helpers for memory blocks
// and length-prefixed texts.
#include "config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/file.h"
#include "host/memory.h"
#include "host/path.h"
#include "morven.h"
#include "telegard.h"

namespace {

std::string config_path_tried;
TelegardReading telegard_read = TelegardReading::kUnset;
std::string telegard_value;

// Reads TELEGARD once into telegard_read and telegard_value.
void ReadTelegard() {
  telegard_value.clear();
  switch (host::GetDosPathVariable("TELEGARD", &telegard_value)) {
    case host::DosPathVariable::kUnset:
      telegard_read = TelegardReading::kUnset;
      break;
    case host::DosPathVariable::kNotInCodePage:
      telegard_read = TelegardReading::kNotInCodePage;
      break;
    case host::DosPathVariable::kSet:
      telegard_read = telegard_value.empty() ? TelegardReading::kEmpty
                                             : TelegardReading::kSet;
      break;
  }
}

// The path of CONFIG.TG from the TELEGARD variable, or false when it would
// not fit the 79 characters of a path. Both separators end a directory.
bool ComposeFromTelegard(const char* value, char* out) {
  const std::size_t length = std::strlen(value);
  const bool has_separator =
      length > 0 && (value[length - 1] == '\\' || value[length - 1] == '/');
  const int n = std::snprintf(out, kPathBufferSize, "%s%s%s", value,
                              has_separator ? "" : "\\", kConfigFileName);
  if (n >= 0 && static_cast<std::size_t>(n) < kPathBufferSize) return true;
  out[0] = '\0';
  return false;
}

// CONFIG.TG as it was last loaded: the path it was found by (cut to the
// buffer) and which file it is.
char loaded_path[512] = {};
host::FileVersion loaded_version;
bool loaded = false;

}  // namespace

ConfigResult LocateConfig(std::string* path) {
  config_path_tried.clear();
  telegard_read = TelegardReading::kUnset;
  telegard_value.clear();
  if (!host::SearchPath(kConfigFileName, path)) {
    // An empty value names no directory: it is as good as unset, and so is
    // one that no DOS path can write.
    ReadTelegard();
    if (telegard_read != TelegardReading::kSet) {
      return ConfigResult::kNotLocated;
    }
    char composed[kPathBufferSize];
    // A path too long to compose is never built: it cannot be opened.
    if (!ComposeFromTelegard(telegard_value.c_str(), composed)) {
      return ConfigResult::kNotOpened;
    }
    *path = composed;
  }
  config_path_tried = *path;
  return ConfigResult::kLoaded;
}

ConfigResult LoadConfig() {
  std::string path;
  const ConfigResult located = LocateConfig(&path);
  if (located != ConfigResult::kLoaded) return located;
  return LoadConfigFrom(path);
}

ConfigResult LoadConfigFrom(const std::string& path) {
  config_path_tried = path;
  DataFile file;
  if (file.OpenFile(path.c_str(), kOpenConfig) == -1) {
    return ConfigResult::kNotOpened;
  }

  auto* image = static_cast<unsigned char*>(AllocMem(kConfigImageSize));
  if (image == nullptr) {
    // Let go of the file at once rather than hold it shut until exit.
    file.Close();
    host::FreeParagraphs(config);
    config = nullptr;
    return ConfigResult::kNoMemory;
  }

  // A short file leaves the rest of the image zero, so every later stage
  // reads defined values: empty paths, a version of 0. A file that could not
  // be read as far as it goes (a failing disk) is no file loaded: it could
  // not be opened for reading.
  std::memset(image, 0, kConfigImageSize);
  const int got = file.Read(image, kConfigImageSize);
  const long length = file.Filelength();
  host::FileVersion version;
  const bool identified = host::GetFileVersion(file.handle, &version) == 0;
  file.Close();
  if (got < 0 || got < std::min<long>(length, kConfigImageSize)) {
    host::FreeParagraphs(image);
    return ConfigResult::kNotOpened;
  }
  host::FreeParagraphs(config);
  config = image;
  TerminateDirectories();
  (void)std::snprintf(loaded_path, sizeof loaded_path, "%s", path.c_str());
  loaded_version = version;
  loaded = identified;
  return ConfigResult::kLoaded;
}

const char* ConfigFilePath() { return loaded_path; }

bool IsConfigFile(const host::FileVersion& version) {
  return loaded && version.SameFile(loaded_version);
}

const char* ConfigPathTried() { return config_path_tried.c_str(); }

TelegardReading TelegardRead() { return telegard_read; }

const std::string& TelegardValue() { return telegard_value; }

int CheckTelegardVersion(unsigned version) {
  return version >= kOldestVersion && version <= kNewestVersion ? 0 : 1;
}

void* AllocMem(unsigned bytes) {
  return host::AllocParagraphs(bytes / host::kParagraph + 1);
}

void NullTerminate(char* s) {
  const auto length = static_cast<unsigned char>(s[0]);
  s[1 + length] = '\0';
}

namespace {

char* ImageText(std::size_t offset) {
  return reinterpret_cast<char*>(config + offset);
}

}  // namespace

void TerminateDirectories() {
  NullTerminate(ImageText(kConfigDataPathOffset));
  NullTerminate(ImageText(kConfigLogPathOffset));
}

const char* DataPath() { return ImageText(kConfigDataPathOffset) + 1; }

const char* LogPath() { return ImageText(kConfigLogPathOffset) + 1; }

unsigned ConfigVersion() {
  return config[kConfigVersionOffset] |
         (static_cast<unsigned>(config[kConfigVersionOffset + 1]) << 8);
}

bool ComposePath(char* out, const char* directory, const char* name) {
  const int n = std::snprintf(out, kPathBufferSize, "%s%s", directory, name);
  if (n >= 0 && static_cast<std::size_t>(n) < kPathBufferSize) return true;
  out[0] = '\0';
  return false;
}
