// The address correction program: the run, its stages and its one way out.
#pragma once

#include <cstddef>

#include "exit_codes.h"

// The program: reads the command line (argv[0] to argv[argc - 1]), then
// prints what an option asks for or makes the run, stage by stage. Never
// returns: a run ends in ShutDown(), the rest in the process exit. A command
// line that is not understood is refused on standard error with
// kExitUsage before anything is opened.
[[noreturn]] void MorvenMain(int argc, const char* const argv[]);

// The outcomes of the run's stages (config.h, board_files.h, backup.h,
// user_database_pass.h, dry_run.h, undo.h) as the exit codes that end a run.
enum class ConfigResult;
enum class CountResult;
enum class CorrectResult;
enum class DryRunResult;
enum class UndoResult;
ExitCode ExitCodeFor(ConfigResult result);
ExitCode ExitCodeFor(CountResult result);
ExitCode ExitCodeFor(CorrectResult result);
ExitCode ExitCodeFor(DryRunResult result);
ExitCode ExitCodeFor(UndoResult result);

// The banner.
void Title();

// Ends the run with `code`: for an error, the log line, a warning when the
// log lost what the run wrote (ShowLogWarning()), the message in light red
// with a bell, `detail` (colour markup ending in "@M") when given, and the
// exit-code line; then the process exit. Called
// again before that (memory that ran out while it showed the end), it ends
// the process at once with the first code.
[[noreturn]] void ShutDown(int code, const char* detail = nullptr);

// Ends the run for want of memory, wherever it ran out (host/memory.h): as
// no memory for the configuration image does (102) until CONFIG.TG is
// loaded, as none for the record buffer (107) from then on. main()
// installs it.
[[noreturn]] void EndForWantOfMemory();
