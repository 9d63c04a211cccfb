// The run's state, and its one reset. Besides the two named globals,
// `config` (config.h) and `alog` (activity_log.h), each stage keeps what it
// must for the run in one struct of its own, `run`, in its source: config.cpp
// (CONFIG.TG as found and loaded, TELEGARD as read), activity_log.cpp (what
// became of the log and the short messages), backup.cpp (the last backup's
// name), lock_root_notes.cpp (the notes the log is still owed); the driver's
// in morven.cpp (a dry run, the code of an ending under way). DataFile keeps
// why its last open was refused (LastOpenRefusal()).
#pragma once

// Every stage as in a process that has run nothing: the image freed, the log
// closed, all they noted forgotten. A run, or a test, that starts with it
// starts clean.
void ResetStages();
