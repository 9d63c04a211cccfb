// The command line: four options, each a command of its own, and one pair
// that makes a fifth.
#include "command_line.h"

#include <cstdio>
#include <span>
#include <string_view>

#include "exit_codes.h"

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
    {"--undo", "-u", "", Command::kUndo},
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

// "/X", "/undo", "/?": a DOS switch, one name after the slash. A "/..."
// with a further separator or a dot in it ("/srv/bbs", "/CONFIG.TG") is a
// path like any word.
bool IsDosSwitch(std::string_view argument) {
  if (argument.size() < 2 || argument[0] != '/') return false;
  return argument.find_first_of("/\\.", 1) == std::string_view::npos;
}

// The options that go together, in either order, and the command they make.
struct Pair {
  Command first;
  Command second;
  Command both;
};

constexpr Pair kPairs[] = {
    {Command::kUndo, Command::kDryRun, Command::kUndoDryRun},
};

// The command that `command` and `more` make together; false when they do
// not go together.
bool Together(Command command, Command more, Command* both) {
  for (const Pair& pair : kPairs) {
    if ((command == pair.first && more == pair.second) ||
        (command == pair.second && more == pair.first)) {
      *both = pair.both;
      return true;
    }
  }
  return false;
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
  // The options given so far, each as it was written.
  struct Given {
    const Option* option;
    std::string_view as;
  };
  Given given[2] = {};
  int count = 0;
  Command chosen = Command::kRun;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!options_ended && argument == "--") {
      options_ended = true;
      continue;
    }
    const Option* option = options_ended ? nullptr : Find(argument);
    if (option == nullptr) {
      const bool looks_like_option =
          !options_ended && ((argument.size() > 1 && argument[0] == '-') ||
                             IsDosSwitch(argument));
      return Refuse(error, (looks_like_option ? "unknown option "
                                              : "unexpected argument ") +
                               Quoted(argument));
    }
    for (int g = 0; g < count; ++g) {
      if (option != given[g].option) continue;
      return Refuse(error, argument == given[g].as
                               ? "option " + Quoted(argument) + " given twice"
                               : "option " + Quoted(argument) + " repeats " +
                                     Quoted(given[g].as));
    }
    if (count == 0) {
      chosen = option->command;
    } else if (count == 2 || !Together(chosen, option->command, &chosen)) {
      return Refuse(error, Quoted(given[0].as) + " and " + Quoted(argument) +
                               " do not go together");
    }
    given[count++] = {option, argument};
  }
  *command = chosen;
  return 0;
}

namespace {

// The text up to the exit codes and after them; the codes come from their
// table. The whole stands in README.md (the end-to-end tests hold the two
// together) and, in other words, in docs/morven.1.
constexpr std::string_view kHelpHead = R"(Usage: morven [-n | --dry-run]
       morven -u | --undo [-n | --dry-run]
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
  -u, --undo     put back from USERS.DBK what the last run corrected, in each
                 field the board has not changed since, each user's wherever
                 it stands now, logging each field; USERS.DAT is first copied
                 to USERS.UBK. With -n, only print what it would put back
  -h, --help     print this text (also /?)
      --version  print the version
  --             end the options; no argument may follow it

Exit codes:
)";
constexpr std::string_view kHelpTail = R"(
The manual page has the rest: man morven
)";

}  // namespace

bool ComposeHelp(char* out, std::size_t size) {
  if (size == 0) return false;
  std::size_t used = 0;
  bool whole = true;
  // Appends what vsnprintf makes of `format`, as much as fits before the
  // final NUL.
  const auto add = [&](const char* format, auto... values) {
    const std::size_t room = size - used;
    const int length = std::snprintf(out + used, room, format, values...);
    if (length < 0) {
      out[used] = '\0';
      whole = false;
    } else if (static_cast<std::size_t>(length) >= room) {
      used = size - 1;
      whole = false;
    } else {
      used += static_cast<std::size_t>(length);
    }
  };
  out[0] = '\0';
  add("%.*s", static_cast<int>(kHelpHead.size()), kHelpHead.data());
  const std::span<const ExitCodeInfo> codes = ExitCodes();
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i].help == nullptr) continue;
    char label[32];
    ExitCodeLabel(i, label, sizeof label);
    add("  %-3s  %s\n", label, codes[i].help);
  }
  add("%.*s", static_cast<int>(kHelpTail.size()), kHelpTail.data());
  return whole;
}

namespace {

// --help's text, composed once into a buffer of its own, so that printing it
// takes no memory that could run out.
class HelpComposer {
 public:
  HelpComposer() { ComposeHelp(text_, sizeof text_); }
  const char* text() const { return text_; }

 private:
  char text_[2560];
};

}  // namespace

const char* HelpText() {
  static const HelpComposer help;
  return help.text();
}

const char* VersionText() {
  return "Morven version 1.00 for Telegard version 3.02.\n"
         "Build version " MORVEN_BUILD_VERSION ".\n";
}
