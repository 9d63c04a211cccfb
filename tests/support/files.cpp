/*
 * Reads, writes and lists files for tests, and compares two snapshots of a directory tree.
 * TreeOf() is taken before and after an action, and ChangedPaths() names what differs between the
 * two. Failures show only in the results, such as an empty string or -1.
 */
#include "support/files.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file and an empty one give the same result; Exists() or FileSize() tells them
  // apart.
  if (!in) return "";
  // In bulk: a byte at a time, a board of 100,000 users takes seconds.
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

bool Exists(const std::string& path) {
  // Tests by opening, so a file that may not be read counts as absent.
  return std::ifstream(path, std::ios::binary).good();
}

long FileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<long>(size);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir() promises no order; sorting makes lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

Tree TreeOf(const std::string& root) {
  namespace fs = std::filesystem;
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    TreeEntry& node = tree[fs::relative(entry.path(), root).string()];
    node.modified_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           entry.last_write_time().time_since_epoch())
                           .count();
    // Directories keep empty bytes and are compared by their time.
    if (!entry.is_directory()) node.bytes = ReadFile(entry.path().string());
  }
  return tree;
}

std::vector<std::string> ChangedPaths(const Tree& before, const Tree& after) {
  std::vector<std::string> changed;
  // This pass finds removed and altered paths, the next only added ones, so no path is listed
  // twice.
  for (const auto& [path, entry] : before) {
    const auto now = after.find(path);
    if (now == after.end() || !(now->second == entry)) changed.push_back(path);
  }
  for (const auto& [path, entry] : after) {
    if (before.count(path) == 0) changed.push_back(path);
  }
  std::sort(changed.begin(), changed.end());
  return changed;
}
