// A disk that is really full, for tests: a tmpfs of a few pages mounted on
// an empty directory while in scope. It is mounted in a mount namespace of
// the test process's own (made at the first use, the programs the test
// starts sharing it), so the machine's mounts are never touched and nothing
// is left behind should the test die. Mounting needs the right to (root);
// when it cannot be had, mounted() is false and the test skips.
#pragma once

#include <cstddef>
#include <string>

class SmallDisk {
 public:
  // A disk of `bytes` (whole pages) on the empty directory `path`, with room
  // for `inodes` files and directories (0: as many as tmpfs gives).
  SmallDisk(const std::string& path, std::size_t bytes, std::size_t inodes = 0);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Takes every free page with a file of its own, FILLER: what is left is
  // the room at the end of the last page of each file already there.
  void Fill();
  // Takes every free inode with an empty file of its own, INODE<n>.
  void FillInodes();

 private:
  std::string path_;
  bool mounted_ = false;
};
