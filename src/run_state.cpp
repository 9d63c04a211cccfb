/*
 * Clears run state solely by calling each stage's own reset.
 */
#include "run_state.h"

#include "activity_log.h"
#include "backup.h"
#include "config.h"
#include "datafile.h"
#include "lock_root_notes.h"

// A stage left out here would carry its state into the next run.
void ResetStages() {
  ResetLogging();
  ResetConfig();
  ResetBackup();
  ResetLockRootNotes();
  ForgetOpenRefusal();
}
