// MORVEN.LOG, the run's activity log in the log directory, and the short
// messages for the sysop appended to SHORTMSG.DAT in the data directory.
#pragma once

#include "datafile.h"

// The activity log, open from StartLogging() to ShutDown().
extern DataFile alog;

// Opens `alog` on MORVEN.LOG for the rest of the run, appends the run's
// dated header and posts the "was run on" short message to user 1.
// A log that does not end in a line end (a run was killed while it wrote a
// line) first gets one, CR LF (LF after a lone CR), in the header's write.
// Returns 0 when the log was opened, 1 when not (nothing is written then).
int StartLogging();

// Appends the `length` bytes of `text` to the log whole, or nothing of them
// (DataFile::Append): the log holds whole lines only. Once a write has been
// lost (a full disk), the log takes nothing more, so that what it holds is
// the run's section up to the loss. Does nothing while the log is not open.
void LogText(const char* text, unsigned length);

// LogText() of `length` bytes of whole lines, each ending in LF, in one
// write when the log takes them all. When it cannot (a full disk), it takes
// as many of the lines, in order, as it would have taken one LogText() each.
void LogLines(const char* lines, unsigned length);

// LogText() of the printf-style text (cut at 499 characters).
void LogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether everything the run has logged is in the log: the log is open and
// no write to it has been lost.
bool LogIntact();

// Whether the log is open and a write of this run to it has been lost.
bool LogLost();

// Puts what the log holds on the disk (DataFile::Flush()); a flush that
// fails counts as a lost write. Returns LogIntact().
bool FlushLog();

// On the screen: "WARNING: Changes could not be logged in <the log
// directory>MORVEN.LOG." and a line break, the directory from CONFIG.TG
// shown as it is ("@" and all).
// Under it, for a log on a drive with no directory, "Drive E: has no
// directory: set MORVEN_DRIVE_E", indented as a warning's second lines.
void ShowLogWarning();

// Whether StartLogging() tried the log and could not open it (within the
// retry window, or a path too long to open); a log refused for a reason of
// its own (ShowNoticeWarnings()) is not counted.
bool LogNotOpened();

// Says, once from StartLogging() (or the start of a run without a log) to
// StopLogging(), in the log and in the current colour on the screen, that
// USERS.DAT is held without the kernel's file lease (host::Want::kUnwatched),
// why (`error`, host::WatchError()), and what that means for a running board:
// one that takes no file locks of its own, as under DOSBox, is not kept out.
void NoteNoLease(int error);

// Says, as NoteNoLease() and in its stead (once for both), that USERS.DAT
// is held with a lease that only the opens made through its mount meet,
// on a `file_system` mount (host::BypassableFileSystem()): a board that
// opens the file another way is not kept out.
void NoteLeaseBypassed(const char* file_system);

// Closes the log. What ShowNoticeWarnings() and LogNotOpened() say stands
// until StartLogging() or ResetLogging().
void StopLogging();

// Closes the log and forgets all that the log and the notices noted: the
// stage as in a process that has logged nothing. StartLogging() starts so.
void ResetLogging();

// Appends one short message with `text` (cut at 150 characters) for `user`
// to SHORTMSG.DAT, creating it when missing. The record goes in whole or not
// at all, so the file stays a whole number of records. Returns 0 when the
// file was opened (whether or not the record went in), 1 when not.
int SendMessage(const char* text, long user);

// Neither the log nor SHORTMSG.DAT is ever one of the board's own files:
// each is opened, and written only when the file opened is not USERS.DAT,
// USERS.DBK or CONFIG.TG (the same device and file, whatever the name or
// link that led there); such a file is closed again untouched and counts as
// one that could not be opened. On POSIX a symbolic link in their place is
// followed only when it is the user's or its directory's owner's (the host
// refuses any other: host/file.h).

// Shows, in the current colour, one WARNING line for each of these that
// went wrong since StartLogging(): the log refused for what its name leads
// to (another user's link, one of the board's files; a log that could not
// be opened at all is the closing lines' to say), and SHORTMSG.DAT refused
// for that, or short messages it could not take (not opened within the
// retry window, or a record the disk did not take), naming the file. Shows
// nothing when all went in. The closing lines of a pass and ShutDown()
// call it.
// "The short message" when only one was tried. Under it, for SHORTMSG.DAT
// on a drive with no directory, the drive line as for the log.
void ShowNoticeWarnings();

// The short messages' warning of ShowNoticeWarnings() written into the log
// too (when it is open), each line ending in CR LF: the screen of a nightly
// run is gone by morning. Written before the run's last line there (the
// closing flush, the error line).
void LogNoticeWarnings();
