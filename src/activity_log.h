// MORVEN.LOG, the run's activity log in the log directory, and the short
// messages for the sysop appended to SHORTMSG.DAT in the data directory.
#pragma once

// Opens `alog` (morven.h) on MORVEN.LOG for the rest of the run, appends the
// run's dated header and posts the "was run on" short message to user 1.
// Returns 0 when the log was opened, 1 when not (nothing is written then).
int StartLogging();

// Appends one short message with `text` (cut at 150 characters) for `user`
// to SHORTMSG.DAT, creating it when missing. Returns 0 when the file was
// opened, 1 when not.
int SendMessage(const char* text, long user);
