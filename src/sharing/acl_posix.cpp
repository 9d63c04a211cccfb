/*
 * Answers who besides the owner can write in an open file, and sets an ACL that adds one named
 * user. The read side takes the mode bits when there is no ACL to consult; otherwise it walks the
 * entries twice, first for the mask and then for the writers. The grant side builds the whole ACL
 * as text from a mode, so it replaces the old one instead of amending it.
 */
#include "sharing/acl_posix.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>

namespace host {
namespace {

bool Writes(acl_entry_t entry) {
  acl_permset_t permissions = nullptr;
  return acl_get_permset(entry, &permissions) == 0 &&
         acl_get_perm(permissions, ACL_WRITE) == 1;
}

// Holds only for a file without an ACL: with one, the mode's group bits show the mask, not the
// owning group's rights.
void FromMode(mode_t mode, OtherWriters* writers) {
  writers->group = (mode & S_IWGRP) != 0;
  writers->other = (mode & S_IWOTH) != 0;
}

}  // namespace

int ReadOtherWriters(int fd, OtherWriters* writers, const struct stat* st) {
  *writers = OtherWriters{};
  // No access ACL (or none kept by the file system): the mode is all.
  if (st != nullptr &&
      fgetxattr(fd, "system.posix_acl_access", nullptr, 0) == -1 &&
      (errno == ENODATA || errno == ENOTSUP)) {
    FromMode(st->st_mode, writers);
    return 0;
  }
  acl_t acl = acl_get_fd(fd);
  if (acl == nullptr) {
    struct stat st {};
    if (errno != ENOTSUP || fstat(fd, &st) != 0) return errno;
    FromMode(st.st_mode, writers);
    return 0;
  }
  // The mask bounds every entry but the owner's and other's.
  bool mask = true;
  // A pass of its own, since the mask must be known before any entry it limits is judged; with no
  // mask entry, nothing is limited.
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK) {
      mask = Writes(entry);
    }
  }
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (acl_get_tag_type(entry, &tag) != 0 || !Writes(entry)) continue;
    switch (tag) {
      case ACL_USER: {
        auto* user = static_cast<uid_t*>(acl_get_qualifier(entry));
        if (user != nullptr && mask) writers->users.push_back(*user);
        acl_free(user);
        break;
      }
      case ACL_GROUP_OBJ:
      case ACL_GROUP:
        writers->group = writers->group || mask;
        break;
      case ACL_OTHER:
        writers->other = true;
        break;
      default:
        break;
    }
  }
  acl_free(acl);
  return 0;
}

int GrantUser(int fd, mode_t mode, uid_t user) {
  // The low three bits pick the text: for mode 0750, `mode >> 3` ends in 5, giving "r-x".
  const auto bits = [](unsigned b) {
    static const char* const kText[] = {"---", "--x", "-w-", "-wx",
                                        "r--", "r-x", "rw-", "rwx"};
    return kText[b & 7];
  };
  char text[128];
  (void)std::snprintf(text, sizeof text,
                      "user::%s\nuser:%u:%s\ngroup::%s\nother::%s\n",
                      bits(mode >> 6), static_cast<unsigned>(user),
                      bits(mode >> 6), bits(mode >> 3), bits(mode));
  acl_t acl = acl_from_text(text);
  if (acl == nullptr) return errno;
  // A named user makes a mask entry mandatory; it is computed as the union of the named user's and
  // group's rights, so 0750 gets rwx. errno is saved before acl_free can change it.
  int e = acl_calc_mask(&acl) == 0 && acl_set_fd(fd, acl) == 0 ? 0 : errno;
  acl_free(acl);
  return e;
}

}  // namespace host
