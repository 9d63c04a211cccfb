/*
 * Mounts a small tmpfs in a mount namespace of the test process and uses up its pages or inodes on
 * request. A refused step leaves mounted_ false, and the destructor then unmounts nothing.
 */
#include "support/small_disk_posix.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace {

// Mounts made from now on stay in this process and its children: a new
// mount namespace in which no mount propagates back to the machine's.
bool OwnMountNamespace() {
  // Tried once per process and the answer kept. A new namespace copies the old one's propagation
  // settings, so without MS_PRIVATE a mount could still spread to the machine's.
  static const bool made =
      unshare(CLONE_NEWNS) == 0 &&
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return made;
}

}  // namespace

SmallDisk::SmallDisk(const std::string& path, std::size_t bytes,
                     std::size_t inodes)
    : path_(path) {
  if (!OwnMountNamespace()) return;
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (inodes != 0) options += ",nr_inodes=" + std::to_string(inodes);
  mounted_ = mount("morven-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                   options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH lets the unmount go through while a file on the disk is still open.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

void SmallDisk::Fill() {
  const int fd = open((path_ + "/FILLER").c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd == -1) return;
  static const char page[4096] = {};
  // A short write counts as progress; the loop ends once write() fails, as it does with ENOSPC on
  // a full disk.
  while (write(fd, page, sizeof page) > 0) {
  }
  close(fd);
}

void SmallDisk::FillInodes() {
  for (int n = 0;; ++n) {
    const std::string name = path_ + "/INODE" + std::to_string(n);
    // O_EXCL makes each success cost one new inode.
    const int fd =
        open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd == -1) return;
    close(fd);
  }
}
