// The access ACLs of the lock directories that dosemu2 shares with a second
// user of its own: who besides a directory's owner may write in it, and the
// grant that lets that user into what we make. Internal to the host layer.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

namespace host {

// Who besides the owner may write in a file, by its access ACL (its mode
// where it has none), the mask applied.
struct OtherWriters {
  bool group = false;        // the owning group or a named one
  bool other = false;        // everybody else
  std::vector<uid_t> users;  // named users
};

// Reads the writers of the open file `fd` into *writers. 0, or the errno.
// `st`, where given, is the file's status just read: where the file has no
// access ACL, its mode is read from there.
int ReadOtherWriters(int fd, OtherWriters* writers,
                     const struct stat* st = nullptr);

// Sets the access ACL of the open file `fd` to `mode`'s owner, group and
// other bits with `user` added beside the owner with the owner's bits, as
// dosemu2 lets its set-user-ID user into its directories. 0, or the errno
// (EOPNOTSUPP where the file system keeps no ACLs).
int GrantUser(int fd, mode_t mode, uid_t user);

}  // namespace host
