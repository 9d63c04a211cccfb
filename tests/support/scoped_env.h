// Scoped changes to the process environment and working directory for tests:
// each restores what it changed when it goes out of scope.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

// Sets `name` to `value`, or unsets it for std::nullopt (scoped_env_posix.cpp,
// scoped_env_win32.cpp). Windows keeps no empty variable: "" unsets it there.
void PutEnv(const std::string& name, const std::optional<std::string>& value);

class ScopedEnv {
 public:
  // Sets `name` to `value`, or unsets it for std::nullopt.
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    PutEnv(name_, value);
  }
  ~ScopedEnv() { PutEnv(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    std::error_code error;
    old_ = std::filesystem::current_path(error);
    std::filesystem::current_path(dir, error);
    if (error) std::abort();
  }
  ~ScopedCwd() {
    std::error_code error;
    if (!old_.empty()) std::filesystem::current_path(old_, error);
    if (error) std::abort();
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};
