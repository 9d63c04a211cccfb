// Finding and loading CONFIG.TG, and the two small helpers for memory blocks
// and length-prefixed texts.
#include "config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datafile.h"
#include "host/file.h"
#include "host/memory.h"
#include "host/path.h"
#include "telegard.h"

unsigned char* config = nullptr;

namespace {

// What the stage keeps for the run besides the image.
struct ConfigRun {
  // The DOS path of the CONFIG.TG last opened or tried (ConfigPathTried()).
  std::string path_tried;
  // TELEGARD as last read, and its value when kSet.
  TelegardReading telegard_read = TelegardReading::kUnset;
  std::string telegard_value;
  // CONFIG.TG as it was last loaded: the path it was found by (cut to the
  // buffer) and which file it is.
  char loaded_path[512] = {};
  host::FileVersion loaded_version;
  bool loaded = false;
};
ConfigRun run;

// Reads TELEGARD once into the run's telegard_read and telegard_value.
void ReadTelegard() {
  run.telegard_value.clear();
  switch (host::GetDosPathVariable("TELEGARD", &run.telegard_value)) {
    case host::DosPathVariable::kUnset:
      run.telegard_read = TelegardReading::kUnset;
      break;
    case host::DosPathVariable::kNotInCodePage:
      run.telegard_read = TelegardReading::kNotInCodePage;
      break;
    case host::DosPathVariable::kSet:
      run.telegard_read = run.telegard_value.empty() ? TelegardReading::kEmpty
                                                     : TelegardReading::kSet;
      break;
  }
}

}  // namespace

ConfigResult LocateConfig(std::string* path) {
  run.path_tried.clear();
  run.telegard_read = TelegardReading::kUnset;
  run.telegard_value.clear();
  if (!host::SearchPath(kConfigFileName, path)) {
    // An empty value names no directory: it is as good as unset, and so is
    // one that no DOS path can write.
    ReadTelegard();
    if (run.telegard_read != TelegardReading::kSet) {
      return ConfigResult::kNotLocated;
    }
    // A path too long to compose is never built: it cannot be opened.
    const std::string composed = TelegardConfigPath();
    if (composed.size() >= kPathBufferSize) return ConfigResult::kNotOpened;
    *path = composed;
  }
  run.path_tried = *path;
  return ConfigResult::kLoaded;
}

ConfigResult LoadConfig() {
  std::string path;
  const ConfigResult located = LocateConfig(&path);
  if (located != ConfigResult::kLoaded) return located;
  return LoadConfigFrom(path);
}

ConfigResult LoadConfigFrom(const std::string& path) {
  run.path_tried = path;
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
  (void)std::snprintf(run.loaded_path, sizeof run.loaded_path, "%s",
                      path.c_str());
  run.loaded_version = version;
  run.loaded = identified;
  return ConfigResult::kLoaded;
}

const char* ConfigFilePath() { return run.loaded_path; }

bool IsConfigFile(const host::FileVersion& version) {
  return run.loaded && version.SameFile(run.loaded_version);
}

const char* ConfigPathTried() { return run.path_tried.c_str(); }

TelegardReading TelegardRead() { return run.telegard_read; }

// Both separators end a directory.
std::string TelegardConfigPath() {
  if (run.telegard_read != TelegardReading::kSet) return "";
  std::string path = run.telegard_value;
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path + kConfigFileName;
}

void ResetConfig() {
  host::FreeParagraphs(config);
  config = nullptr;
  run = {};
}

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
