// The command line, read by the driver before any stage runs. With no
// argument it is the run, every stage of it; each option asks for something
// else.
#pragma once

#include <cstddef>
#include <string>

enum class Command {
  kRun,         // no option: the run
  kDryRun,      // -n, --dry-run: what the run would change, nothing written
  kUndo,        // -u, --undo: puts back what the last run changed
  kUndoDryRun,  // --undo --dry-run: what --undo would put back, nothing
                // written
  kHelp,        // -h, --help, /?
  kVersion,     // --version
};

// Reads argv[1] to argv[argc - 1]. Returns 0 with the command in *command
// (kRun when there is no argument; "--" ends the options and is none
// itself). Returns 1 with a one-line message in *error (no line end) that
// names the argument at fault and points to --help, for an argument that is
// no option, an option given twice (under either of its names), or a second
// option that does not go with the first: each option is a command of its
// own, and only --undo and --dry-run go together (in either order).
int ParseCommandLine(int argc, const char* const argv[], Command* command,
                     std::string* error);

// The text --help prints, ending in a line feed.
const char* HelpText();

// Composes --help's text into `out` (`size` bytes): each exit code's line is
// "  ", the code (and those that share its line, after ", ") in three
// columns or more, two spaces and its help. Never writes past `size`; the
// text is always NUL-terminated (unless `size` is 0) and cut where it does
// not fit. Returns true when the whole text fitted.
bool ComposeHelp(char* out, std::size_t size);

// The text --version prints, ending in a line feed: the banner's version
// line, then the build's own version.
const char* VersionText();
