// What the run says of dosemu2's lock roots: how a root's path is shown, and
// the roots that an open went on without.
#pragma once

#include <string>

#include "host/lock_roots.h"

// A root's path as the screen shows it: never as markup.
std::string ShownLockRoot(const std::string& path);

// Says, on the screen and in the log, each lock root that an open has gone
// on without since the last call (host/lock_roots.h, kUnrecordedKeptOut).
// Called once an open of USERS.DAT or CONFIG.TG stands; what the log could
// not yet take is logged by a later call once it is open.
void NoteLockRootsGoneOnWithout();

// Forgets the roots not yet logged: the notes of a run that has noted none.
void ResetLockRootNotes();
