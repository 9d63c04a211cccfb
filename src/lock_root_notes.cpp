// What the run says of dosemu2's lock roots.
#include "lock_root_notes.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "activity_log.h"
#include "print.h"

namespace {

// What the notes keep for the run.
struct NotesRun {
  // The roots an open went on without that the log has not been told of:
  // said on the screen at once, and in the log once it is open.
  std::vector<host::LockRootTrouble> unlogged;
};
NotesRun run;

}  // namespace

std::string ShownLockRoot(const std::string& path) {
  std::string shown(2 * path.size() + 1, '\0');
  EscapeMarkup(path.c_str(), shown.data(), static_cast<unsigned>(shown.size()));
  shown.resize(std::strlen(shown.c_str()));
  return shown;
}

void NoteLockRootsGoneOnWithout() {
  constexpr char kMeaning[] =
      "         a board's open of the file waits for Morven's lease still.";
  ColorPrint out;
  for (host::LockRootTrouble& gone : host::TakeRootsGoneOnWithout()) {
    out.Print(
        "WARNING: dosemu2's lock directory %s does not hold Morven's "
        "open:@M",
        ShownLockRoot(gone.root).c_str());
    out.Print("         %s;@M%s@M", host::LockRootReason(gone).c_str(),
              kMeaning);
    run.unlogged.push_back(std::move(gone));
  }
  if (!LogIntact()) return;
  for (const host::LockRootTrouble& gone : run.unlogged) {
    LogFormat(
        "WARNING: dosemu2's lock directory %s does not hold Morven's "
        "open:%c%c         %s;%c%c%s%c%c",
        gone.root.c_str(), 13, 10, host::LockRootReason(gone).c_str(), 13, 10,
        kMeaning, 13, 10);
  }
  run.unlogged.clear();
}

void ResetLockRootNotes() { run = {}; }
