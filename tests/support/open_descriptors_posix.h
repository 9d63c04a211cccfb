// How many descriptors this process has open, for tests that a call leaves
// none behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

inline std::size_t OpenDescriptors() {
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return static_cast<std::size_t>(
      std::distance(begin(fds), std::filesystem::directory_iterator()));
}
