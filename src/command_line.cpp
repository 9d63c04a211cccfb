// The command line: three options, each a command of its own.
#include "command_line.h"

#include <string_view>

namespace {

struct Option {
  std::string_view long_name;
  std::string_view short_name;  // empty: none
  std::string_view dos_name;    // empty: none
  Command command;
};

constexpr Option kOptions[] = {
    {"--dry-run", "-n", "", Command::kDryRun},
    {"--help", "-h", "/?", Command::kHelp},
    {"--version", "", "", Command::kVersion},
};

// The option that `argument` names exactly, or nullptr. No abbreviation is
// taken, and no cluster of short options: no two options go together.
const Option* Find(std::string_view argument) {
  if (argument.empty()) return nullptr;
  for (const Option& option : kOptions) {
    if (argument == option.long_name || argument == option.short_name ||
        argument == option.dos_name) {
      return &option;
    }
  }
  return nullptr;
}

int Refuse(std::string* error, const std::string& what) {
  *error = "morven: " + what + "; see 'morven --help'.";
  return 1;
}

// Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about the
// same text built with operator+.
std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  quoted += text;
  quoted += '\'';
  return quoted;
}

}  // namespace

int ParseCommandLine(int argc, const char* const argv[], Command* command,
                     std::string* error) {
  *command = Command::kRun;
  const Option* chosen = nullptr;
  std::string_view chosen_as;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!options_ended && argument == "--") {
      options_ended = true;
      continue;
    }
    const Option* option = options_ended ? nullptr : Find(argument);
    if (option == nullptr) {
      // "/x" is a DOS switch; a longer "/..." is a path like any word.
      const bool looks_like_option =
          !options_ended && ((argument.size() > 1 && argument[0] == '-') ||
                             (argument.size() == 2 && argument[0] == '/'));
      return Refuse(error, (looks_like_option ? "unknown option "
                                              : "unexpected argument ") +
                               Quoted(argument));
    }
    if (option == chosen) {
      return Refuse(error, argument == chosen_as
                               ? "option " + Quoted(argument) + " given twice"
                               : "option " + Quoted(argument) + " repeats " +
                                     Quoted(chosen_as));
    }
    if (chosen != nullptr) {
      return Refuse(error, Quoted(chosen_as) + " and " + Quoted(argument) +
                               " do not go together");
    }
    chosen = option;
    chosen_as = argument;
  }
  if (chosen != nullptr) *command = chosen->command;
  return 0;
}

// The same text stands in README.md (the end-to-end tests hold the two
// together) and, in other words, in docs/morven.1.
const char* HelpText() {
  return R"(Usage: morven [-n | --dry-run]
       morven -h | --help | /?
       morven --version

Morven corrects the capitalization of the two address fields of every user
record in a Telegard 3.02 board's USERS.DAT, in place. It keeps a backup
(USERS.DBK), logs every change to MORVEN.LOG, leaves two short messages for
user 1 in SHORTMSG.DAT and ends with an exit code. It reads no keyboard input.

It finds the board through CONFIG.TG: in the current directory, then in each
directory of PATH, otherwise in the directory named by TELEGARD. A drive X:
in the DOS paths that CONFIG.TG names is the directory in MORVEN_DRIVE_X.

Options:
  -n, --dry-run  read the board as a run would and print the change lines it
                 would log, then a summary, on standard output; USERS.DAT is
                 only read and nothing is written
  -h, --help     print this text (also /?)
      --version  print the version
  --             end the options; no argument may follow it

Exit codes:
  0    done
  100  CONFIG.TG not found on the search path nor through TELEGARD
  101  CONFIG.TG could not be opened for reading
  102  no memory for the configuration
  103  CONFIG.TG is not of version 3.01 to 3.09
  104  USERS.DAT holds no user (warning)
  105  USERS.DAT could not be opened for reading
  106  USERS.DAT is not a whole number of records (warning)
  107  no memory for the record buffer
  108  USERS.DAT could not be opened for reading and writing
  109  a read or write of USERS.DAT failed during the pass
  110  USERS.DAT could not be backed up to USERS.DBK
  111  the command line was not understood
  112  standard output could not be written
  129, 130, 143  stopped by SIGHUP, SIGINT (Ctrl-C) or SIGTERM

The manual page has the rest: man morven
)";
}

const char* VersionText() {
  return "Morven version 1.00 for Telegard version 3.02.\n"
         "Build version " MORVEN_BUILD_VERSION ".\n";
}
