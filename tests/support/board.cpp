#include "support/board.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "config.h"
#include "host/exit.h"
#include "support/fail_alloc.h"
#include "host/memory.h"
#include "morven.h"
#include "telegard.h"

namespace {

void PutText(std::string& bytes, std::size_t offset, const std::string& text) {
  bytes[offset] = static_cast<char>(text.size());
  bytes.replace(offset + 1, text.size(), text);
}

[[noreturn]] void ThrowExit(int code) { throw ExitCalled{code}; }

}  // namespace

std::string ConfigBytes(unsigned version, const std::string& datapath,
                        const std::string& logpath, std::size_t size) {
  std::string bytes(kConfigImageSize, '\0');
  bytes[0] = static_cast<char>(version & 0xFF);
  bytes[1] = static_cast<char>(version >> 8);
  PutText(bytes, kConfigDataPathOffset, datapath);
  PutText(bytes, kConfigLogPathOffset, logpath);
  bytes.resize(size);
  return bytes;
}

std::string UserRecordBytes(const std::string& address1,
                            const std::string& address2, int length1) {
  std::string record(kUserRecordSize, '\0');
  for (std::size_t i = 0; i < record.size(); ++i) {
    record[i] = static_cast<char>(0xA5 ^ (i * 7));
  }
  PutText(record, kAddress1Offset, address1);
  PutText(record, kAddress2Offset, address2);
  if (length1 >= 0) record[kAddress1Offset] = static_cast<char>(length1);
  return record;
}

std::string FieldOf(const std::string& record, std::size_t offset) {
  const auto length = static_cast<unsigned char>(record[offset]);
  return record.substr(offset + 1, length);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Exists(const std::string& path) {
  return std::ifstream(path, std::ios::binary).good();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void ProgramTest::SetUp() {
  host::SetClock(&clock_);
  host::SetFakeDate(&date_);
  host::SetExitHandler(ThrowExit);
}

void ProgramTest::TearDown() {
  alog.Close();
  if (config != nullptr) host::FreeParagraphs(config);
  config = nullptr;
  host::SetExitHandler(nullptr);
  host::SetFakeDate(nullptr);
  host::SetClock(nullptr);
  FailAllocations(0, 0);
}

void ProgramTest::UseConfig(const std::string& image) {
  if (config != nullptr) host::FreeParagraphs(config);
  config = static_cast<unsigned char*>(AllocMem(kConfigImageSize));
  std::memcpy(config, image.data(), image.size());
  TerminateDirectories();
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}
