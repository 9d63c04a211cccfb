#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) base = "/tmp";
  // Canonical, so a test comparing paths is not thrown by a symlinked /tmp.
  fs::path canonical = fs::weakly_canonical(base, error);
  if (!error) base = canonical;
  // A new directory of a random name, made by this very call.
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    char name[32];
    (void)std::snprintf(name, sizeof name, "morven-%08x", random());
    const fs::path candidate = base / name;
    if (fs::create_directory(candidate, error)) path_ = candidate.string();
  }
  // Without a directory no test of files means anything; stop loudly.
  if (path_.empty()) std::abort();
}

TempDir::~TempDir() {
  std::error_code error;
  // A test may leave a directory it made unwritable; let the removal in.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                      error);
    }
  }
  fs::remove_all(path_, error);
}

const std::string& TempDir::path() const { return path_; }

std::string TempDir::Write(const std::string& relative,
                           const std::string& bytes) {
  const fs::path full = fs::path(path_) / relative;
  std::error_code error;
  fs::create_directories(full.parent_path(), error);
  if (error) {
    ADD_FAILURE() << "cannot make the directories of " << full << ": "
                  << error.message();
    return full.string();
  }
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << full;
  return full.string();
}
