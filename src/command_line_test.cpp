/*
 * Runs ParseCommandLine() over tables of argument lists and compares its return value, together
 * with the command it chose or the whole error line. Parse() builds the argv for each case and
 * gathers the three outputs in a Parsed. The remaining tests take the help and version texts:
 * their line ends and widths, and how ComposeHelp() cuts the help to buffers of different sizes.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

struct Parsed {
  int result;
  Command command;
  std::string error;
};

Parsed Parse(std::vector<const char*> arguments) {
  // ParseCommandLine() starts at argv[1], so without a program name in front the first argument of
  // each case would be skipped.
  arguments.insert(arguments.begin(), "morven");
  // -1 is neither of the values ParseCommandLine() returns, so a result that was never stored
  // fails both tables.
  Parsed parsed{-1, Command::kRun, "untouched"};
  parsed.result =
      ParseCommandLine(static_cast<int>(arguments.size()), arguments.data(),
                       &parsed.command, &parsed.error);
  return parsed;
}

// The order of a pair does not matter: for -n -u the first option makes the command kDryRun, then
// Together() finds the pair with its sides swapped and gives kUndoDryRun. A "--" ends the options
// without counting as one, so alone it leaves kRun.
TEST(CommandLineTest, EachOptionUnderEachOfItsNames) {
  const struct {
    std::vector<const char*> arguments;
    Command command;
  } cases[] = {
      {{}, Command::kRun},
      {{"--"}, Command::kRun},
      {{"--help"}, Command::kHelp},
      {{"-h"}, Command::kHelp},
      {{"/?"}, Command::kHelp},
      {{"--help", "--"}, Command::kHelp},
      {{"--version"}, Command::kVersion},
      {{"--dry-run"}, Command::kDryRun},
      {{"-n"}, Command::kDryRun},
      {{"--undo"}, Command::kUndo},
      {{"-u"}, Command::kUndo},
      {{"--undo", "--dry-run"}, Command::kUndoDryRun},
      {{"-n", "-u"}, Command::kUndoDryRun},
      {{"--dry-run", "--undo", "--"}, Command::kUndoDryRun},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.arguments);
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(parsed.result, 0) << shown;
    EXPECT_EQ(parsed.command, c.command) << shown;
  }
}

// A word with a leading slash is an unknown option only when something follows the slash and holds
// no further slash, backslash or dot: /undo is one, /CONFIG.TG is an unexpected argument. Repeats
// are looked for before pairs, so -u -n -n is reported as -n given twice. A third, new option is
// refused against the first one given, so -n -u --version names -n and not -u.
TEST(CommandLineTest, RefusalNamesTheArgumentAndPointsToHelp) {
  const struct {
    std::vector<const char*> arguments;
    const char* error;
  } cases[] = {
      {{"--frobnicate"},
       "morven: unknown option '--frobnicate'; see 'morven --help'."},
      {{"-x"}, "morven: unknown option '-x'; see 'morven --help'."},
      {{"/X"}, "morven: unknown option '/X'; see 'morven --help'."},
      // A DOS switch of any length is an option, as "/X" is.
      {{"/undo"}, "morven: unknown option '/undo'; see 'morven --help'."},
      {{"/H"}, "morven: unknown option '/H'; see 'morven --help'."},
      {{"/CONFIG.TG"},
       "morven: unexpected argument '/CONFIG.TG'; see 'morven --help'."},
      {{"/"}, "morven: unexpected argument '/'; see 'morven --help'."},
      // No abbreviation, no value, no cluster, no other case.
      {{"--he"}, "morven: unknown option '--he'; see 'morven --help'."},
      {{"--help=yes"},
       "morven: unknown option '--help=yes'; see 'morven --help'."},
      {{"-hh"}, "morven: unknown option '-hh'; see 'morven --help'."},
      {{"-nh"}, "morven: unknown option '-nh'; see 'morven --help'."},
      {{"--dry"}, "morven: unknown option '--dry'; see 'morven --help'."},
      {{"--HELP"}, "morven: unknown option '--HELP'; see 'morven --help'."},
      {{"users"}, "morven: unexpected argument 'users'; see 'morven --help'."},
      {{"-"}, "morven: unexpected argument '-'; see 'morven --help'."},
      {{""}, "morven: unexpected argument ''; see 'morven --help'."},
      {{"/srv/bbs"},
       "morven: unexpected argument '/srv/bbs'; see 'morven --help'."},
      // After "--" every argument is a word, however it looks.
      {{"--", "--help"},
       "morven: unexpected argument '--help'; see 'morven --help'."},
      {{"--", "--"}, "morven: unexpected argument '--'; see 'morven --help'."},
      {{"--help", "users"},
       "morven: unexpected argument 'users'; see 'morven --help'."},
      {{"--version", "--version"},
       "morven: option '--version' given twice; see 'morven --help'."},
      {{"--help", "/?"},
       "morven: option '/?' repeats '--help'; see 'morven --help'."},
      {{"-n", "-n"}, "morven: option '-n' given twice; see 'morven --help'."},
      {{"--dry-run", "-n"},
       "morven: option '-n' repeats '--dry-run'; see 'morven --help'."},
      {{"-n", "--", "users"},
       "morven: unexpected argument 'users'; see 'morven --help'."},
      {{"-h", "--version"},
       "morven: '-h' and '--version' do not go together; see 'morven "
       "--help'."},
      // --undo goes with --dry-run alone, and each is given once.
      {{"-un"}, "morven: unknown option '-un'; see 'morven --help'."},
      {{"--undo=yes"},
       "morven: unknown option '--undo=yes'; see 'morven --help'."},
      {{"-u", "-u"}, "morven: option '-u' given twice; see 'morven --help'."},
      {{"--undo", "-u"},
       "morven: option '-u' repeats '--undo'; see 'morven --help'."},
      {{"-u", "-n", "-n"},
       "morven: option '-n' given twice; see 'morven --help'."},
      {{"-n", "-u", "--undo"},
       "morven: option '--undo' repeats '-u'; see 'morven --help'."},
      {{"--undo", "--", "-n"},
       "morven: unexpected argument '-n'; see 'morven --help'."},
      {{"-u", "-h"},
       "morven: '-u' and '-h' do not go together; see 'morven --help'."},
      {{"--version", "--undo"},
       "morven: '--version' and '--undo' do not go together; see 'morven "
       "--help'."},
      {{"-n", "-u", "--version"},
       "morven: '-n' and '--version' do not go together; see 'morven "
       "--help'."},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(c.arguments);
    EXPECT_EQ(parsed.result, 1) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(CommandLineTest, TextsEndInALineFeedAndFitTheScreen) {
  for (const std::string text : {HelpText(), VersionText()}) {
    // back() on an empty string is undefined, so the test stops here rather than go on.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::size_t start = 0;
    // Each pass measures one line without its line feed; since the text ends in one, the last line
    // is measured too.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      EXPECT_LT(end - start, 80u) << text.substr(start, end - start);
    }
  }
}

TEST(CommandLineTest, HelpIsComposedWholeAndNeverPastItsBuffer) {
  const std::string help = HelpText();
  // HelpText() composes into a buffer of fixed size and drops ComposeHelp()'s result, so a help
  // text grown too long for it shows up here, as a missing tail.
  EXPECT_TRUE(help.ends_with("\nThe manual page has the rest: man morven\n"))
      << help;
  // One byte more than the text, for the NUL, is the smallest buffer that fits; help.size() in the
  // list below loses just the final line feed.
  std::vector<char> whole(help.size() + 1, '#');
  EXPECT_TRUE(ComposeHelp(whole.data(), whole.size()));
  EXPECT_EQ(std::string(whole.data()), help);
  // A buffer too small for the text, in the head, in an exit code's line and
  // in the tail: the text is cut there, NUL-terminated, and not one byte
  // past the buffer is written.
  const std::size_t in_codes = help.find("  109  ") + 3;
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{40}, in_codes, help.size()}) {
    // The 16 bytes after size stay '#' unless ComposeHelp() writes past the size it was given.
    std::vector<char> buffer(size + 16, '#');
    EXPECT_FALSE(ComposeHelp(buffer.data(), size)) << size;
    EXPECT_EQ(std::string(buffer.data()), help.substr(0, size - 1)) << size;
    EXPECT_EQ(std::string(buffer.begin() + static_cast<std::ptrdiff_t>(size),
                          buffer.end()),
              std::string(16, '#'))
        << size;
  }
  // Size 0 returns before the first write, so a null buffer is allowed.
  EXPECT_FALSE(ComposeHelp(nullptr, 0));
}

}  // namespace
