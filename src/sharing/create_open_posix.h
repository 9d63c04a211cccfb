// How an open that may create its file (kAccessCreate: MORVEN.LOG and
// SHORTMSG.DAT) reaches it. Whoever may write the board's directories must
// not be able to make a superuser's run append to, or create, a file of
// their choosing, nor leave the board a file it cannot append to. Internal
// to the host layer; file.h gives the whole contract.
#pragma once

#include <sys/types.h>

#include <string>

namespace host {

// Opens `host_path` as open() does with `flags` (O_CREAT among them) and
// `mode`, but refuses (EACCES) without opening it a name that is no regular
// file (a FIFO, a device, a directory), and:
//  - A symbolic link at the path, or at where one leads, is followed only
//    when it belongs to the user the process runs as or to the owner of the
//    directory that holds it, as the kernel's protected_symlinks has it for
//    sticky directories (the superuser follows its own alone: a directory
//    of another user's is that user's to change); any other link, dangling
//    or not, fails the open
//    with ELOOP, and nothing is created. The final file is opened without
//    following a link, so one put in its place meanwhile is not followed.
//  - A file the open creates gets the owner and group of its directory,
//    where the process may set them (the superuser may; anyone else may set
//    a group it is in; a refusal is passed over).
// Returns the descriptor, or -1 with errno set. `*opened` is the path of
// the file opened, its links followed.
int OpenMayCreate(const std::string& host_path, int flags, mode_t mode,
                  std::string* opened);

// For a run of the superuser's, which stays the superuser's only on a
// board of its own (process.h, ActAsBoardOwner()): whether `host_path`
// (relative ones from the current directory) is reached through
// directories and symbolic links of the superuser's alone, so that no
// other user can have steered it elsewhere. 0, or ELOOP where a link or a
// directory of another user's is on the way (`to_file`: the last name is
// a file, which may be anyone's; otherwise it is a directory, as the
// rest). Anyone else's run: 0.
int CheckSuperusersWay(const std::string& host_path, bool to_file);

}  // namespace host
