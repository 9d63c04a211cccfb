/*
 * Runs the built program on a temporary board and checks the screen and files it leaves. The hand
 * board's records and the change lines expected for them come from two tables that must agree;
 * copies of the board repeat both with user numbers running on. A test lays out a board, then runs
 * the program plainly or through RunStalled, where one file reports that the program is held and
 * another releases it. The Expect functions then check the captured screen row by row.
 */
#include "support/end_to_end_posix.h"

#include <signal.h>
#include <sys/inotify.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "block_pass.h"
#include "host/clock.h"
#include "support/board.h"
#include "support/files.h"
#include "support/path_watch_posix.h"
#include "telegard.h"

const std::vector<std::string> kBanner = {
    "",
    "Morven version 1.00 for Telegard version 3.02.",
    "",
    "A program to correct the capitalization of addresses in",
    "the Telegard user database.",
    "",
};

std::string Today() {
  const host::DosDate d = host::GetDate();
  char text[16];
  (void)std::snprintf(text, sizeof text, "%02d/%02d/%d", d.month, d.day,
                      d.year);
  return text;
}

std::string Header() { return LogHeader(Today()); }

namespace {

// A board written out by hand: each user's two addresses as stored, and as
// a correct run writes them back.
struct HandUser {
  const char* address1;
  const char* address2;
  const char* fixed1;
  const char* fixed2;
  int length1 = -1;  // address1's length byte when damaged
};

// The octal escape in user 6 ends after three digits, where a hex one would swallow the letter a
// that follows. User 8's length byte says 200 (0xC8) for three characters; HandUsers writes it
// into the corrected form too, so a correct run is expected to leave that field alone.
const HandUser kHandUsers[] = {
    {"123 main street", "springfield, il 62704", "123 Main Street",
     "Springfield, IL 62704"},
    {"RR 2 BOX 19", "SPRINGFIELD, IL", "Rr 2 Box 19", "Springfield, IL"},
    {"123 Main St", "Springfield, IL 62704", "123 Main St",
     "Springfield, IL 62704"},
    {"", "Bangor, ME", "", "Bangor, ME"},
    {"po box 55", "APO AE 09012", "PO Box 55", "APO Ae 09012"},
    {"p.o. box 1234", "montr\202al, qc", "P.O. Box 1234", "Montr\202al, QC"},
    {"12345", "", "12345", ""},
    {"abc", "portland, or", "abc", "Portland, OR", 0xC8},
    {"McDonald Rd", "Main St, apt 5", "McDonald Rd", "Main St, APT 5"},
    {"123456789 123456789 123456 abc", "Portland, OR",
     "123456789 123456789 123456 Abc", "Portland, OR"},
};

// What the first run on the hand board logs, field by field.
struct HandChange {
  long user;
  const char* before;
  const char* after;
};
// Must agree with kHandUsers, in user order. Texts stored in capitals stand in lower case as the
// before text, as for user 2. User 3 has no line and user 8 none for the damaged address1, while
// users 4 and 7 have lines whose two texts are equal.
const HandChange kFirstRunChangeTable[] = {
    {1, "123 main street", "123 Main Street"},
    {1, "springfield, il 62704", "Springfield, IL 62704"},
    {2, "rr 2 box 19", "Rr 2 Box 19"},
    {2, "springfield, il", "Springfield, IL"},
    {4, "", ""},
    {5, "po box 55", "PO Box 55"},
    {5, "apo ae 09012", "APO Ae 09012"},
    {6, "p.o. box 1234", "P.O. Box 1234"},
    {6, "montr\202al, qc", "Montr\202al, QC"},
    {7, "12345", "12345"},
    {7, "", ""},
    {8, "portland, or", "Portland, OR"},
    {9, "Main St, apt 5", "Main St, APT 5"},
    {10, "123456789 123456789 123456 abc", "123456789 123456789 123456 Abc"},
};

// Names the record at `at` of `users` "USER <number>", so that no two
// records are alike.
void NameUser(std::string& users, std::size_t at, long number) {
  const std::string name = "USER " + std::to_string(number);
  // The length byte comes before the text: number 12 gives 7, then USER 12. Replacing as many
  // bytes as are written keeps the string's size, and so the offsets of later records.
  users[at + kUserNameOffset] = static_cast<char>(name.size());
  users.replace(at + kUserNameOffset + 1, name.size(), name);
}

}  // namespace

std::string FirstRunChanges(long copies, long last_user) {
  std::string lines;
  for (long copy = 0; copy < copies; ++copy) {
    for (const HandChange& c : kFirstRunChangeTable) {
      // Copies count from 0, so table user 4 in copy 2 is user 24. The limit is by user, so the
      // last one admitted keeps both of its lines.
      const long user = copy * kHandBoardUsers + c.user;
      if (user <= last_user) lines += ChangeLine(user, c.before, c.after);
    }
  }
  return lines;
}

const std::string kFirstRunChanges = FirstRunChanges();

std::string FirstRunChangesOf(long user) {
  // Users count from 1, so stepping down and up again maps user 20 to 10, where a bare remainder
  // would give 0.
  const long hand_user = (user - 1) % kHandBoardUsers + 1;
  std::string lines;
  for (const HandChange& c : kFirstRunChangeTable) {
    if (c.user == hand_user) lines += ChangeLine(user, c.before, c.after);
  }
  return lines;
}

std::string HandUsers(bool fixed, long copies) {
  std::string board;
  for (const HandUser& u : kHandUsers) {
    board += UserRecordBytes(fixed ? u.fixed1 : u.address1,
                             fixed ? u.fixed2 : u.address2, u.length1);
  }
  std::string users;
  users.reserve(board.size() * static_cast<std::size_t>(copies));
  long number = 0;
  for (long copy = 0; copy < copies; ++copy) {
    const std::size_t at = users.size();
    users += board;
    // kHandBoardUsers has to equal the number of rows in kHandUsers, since names are placed by
    // counting records. The number runs on between copies: the second starts at USER 11.
    for (long i = 0; i < kHandBoardUsers; ++i) {
      NameUser(users, at + i * kUserRecordSize, ++number);
    }
  }
  return users;
}

// Of its 14 change lines, 3 leave their field as it was (user 4's empty
// field and both of user 7's): 11 fields would change.
std::string HandDryRun() {
  std::string lines = kFirstRunChanges;
  for (std::size_t at; (at = lines.find("\r\n")) != std::string::npos;) {
    lines.erase(at, 1);
  }
  return lines +
         "Dry run: 10 users read, 11 fields would change, nothing "
         "written.\n";
}

testing::AssertionResult SameBytes(const std::string& actual,
                                   const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  // With both ends given, the search stops at the end of the shorter string: abc against abcd
  // reports byte 3.
  const auto at = std::mismatch(actual.begin(), actual.end(), expected.begin(),
                                expected.end());
  return testing::AssertionFailure()
         << actual.size() << " bytes, expected " << expected.size()
         << "; first difference at byte " << (at.first - actual.begin());
}

TerminalRun RunWith(const std::vector<std::string>& arguments,
                    const std::string& cwd,
                    const std::vector<std::string>& env) {
  std::vector<std::string> argv = {MORVEN_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> full_env = env;
  full_env.emplace_back("PATH=/usr/bin:/bin");
  return RunInTerminal(argv, full_env, cwd, 25, 80,
                       /*stdout_to_pipe=*/true, /*stderr_to_pipe=*/true);
}

std::vector<std::string> FastClockEnv(const std::string& pauses) {
  return {std::string("LD_PRELOAD=") + FAST_CLOCK_LIBRARY,
          "FAST_CLOCK_PAUSES=" + pauses};
}

long FastClockSeconds(const std::string& pauses) {
  const std::string text = ReadFile(pauses);
  // std::stol throws on empty text, so an empty count is taken as no waiting.
  return text.empty() ? 0 : std::stol(text);
}

void EndToEnd::MakeBoard(long users, const std::vector<std::string>& extra) {
  std::string command = std::string(MAKE_BOARD_BINARY) + " " + board_ +
                        " --users " + std::to_string(users) + " --seed 7";
  for (const auto& arg : extra) command += " " + arg;
  command += " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

void EndToEnd::WriteHandBoard(long copies) {
  std::filesystem::create_directories(board_ + "/DATA");
  std::filesystem::create_directories(board_ + "/LOGS");
  WriteFileBytes(board_ + "/CONFIG.TG",
                 ConfigBytes(0x0302, "DATA\\", "LOGS\\"));
  WriteFileBytes(Data("USERS.DAT"), HandUsers(false, copies));
}

// Call this after WriteHandBoard, which writes the same CONFIG.TG and would bring the usable log
// directory back.
void EndToEnd::MakeLogUnopenable() {
  WriteFileBytes(board_ + "/CONFIG.TG",
                 ConfigBytes(0x0302, "DATA\\", std::string(71, 'L')));
}

TerminalRun EndToEnd::Run(std::vector<std::string> env) {
  env.push_back("PATH=/usr/bin:/bin");
  return RunInTerminal({MORVEN_BINARY}, env, board_);
}

TerminalRun EndToEnd::RunHeldInThePass(
    const std::function<void(pid_t)>& at_the_stall,
    const std::vector<std::string>& env) {
  // Counted from 0, so it is also the number of records before the one waited for: 94 users to a
  // block give 940, the offset of user 941. The hand board needs at least 95 copies to reach it.
  constexpr long kBlockStart = 10L * kUsersPerBlock;  // the 11th block's first
  std::vector<std::string> where = {
      "WRITE_STALL_FILE=" + Data("USERS.DAT"),
      "WRITE_STALL_AT=" + std::to_string(kBlockStart * kUserRecordSize)};
  where.insert(where.end(), env.begin(), env.end());
  return RunStalled(where, at_the_stall);
}

TerminalRun EndToEnd::RunHeldAtTheBackupsFlush(
    const std::function<void(pid_t)>& at_the_stall) {
  return RunStalled({"WRITE_STALL_FLUSH=" +
                     std::filesystem::weakly_canonical(board_).string() +
                     "/DATA/.morven-USERS.DBK-"},
                    at_the_stall);
}

TerminalRun EndToEnd::RunStalled(
    const std::vector<std::string>& where,
    const std::function<void(pid_t)>& at_the_stall) {
  const std::string stalled = dir_.path() + "/stalled";
  const std::string resume = dir_.path() + "/resume";
  // The watch is in place before the program starts, so the stalled file cannot be created unseen.
  PathWatch watch;
  watch.Add(dir_.path(), IN_CREATE);
  bool held = false;
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin", std::string("LD_PRELOAD=") + WRITE_STALL_LIBRARY,
      "WRITE_STALL_SIGNAL=" + stalled, "WRITE_STALL_RESUME=" + resume};
  // Another preload goes beside the stall.
  const std::string preload = "LD_PRELOAD=";
  for (const std::string& entry : where) {
    if (entry.rfind(preload, 0) == 0) {
      // env[1] has to stay the LD_PRELOAD entry set above. Another preload's path joins it after a
      // colon, so the loader gets one list and not two variables of the same name.
      env[1].append(":").append(entry, preload.size());
    } else {
      env.push_back(entry);
    }
  }
  return RunInTerminal(
      {MORVEN_BINARY}, env, board_, 25, 80, false, false,
      [&](pid_t pid, const std::string&) {
        // The banner is painted; the stall comes soon after.
        if (held) return;
        held = true;
        if (watch.AwaitName("stalled", std::chrono::minutes(1))) {
          at_the_stall(pid);
        }
        // Written even when the wait timed out and at_the_stall was skipped, so that a stall
        // reached later still finds its release.
        WriteFileBytes(resume, "");
      });
}

TerminalRun EndToEnd::RunInterruptedInThePass(bool* sent) {
  *sent = false;
  // The signal goes out before RunStalled writes the resume file, while the program is still held.
  // *sent stays false when the stall is not reached, so a test should look at it before judging
  // the run.
  return RunHeldInThePass([sent](pid_t pid) {
    kill(pid, SIGINT);
    *sent = true;
  });
}

void EndToEnd::ExpectBanner(const TerminalRun& run) {
  for (std::size_t row = 0; row < kBanner.size(); ++row) {
    EXPECT_EQ(run.rows[row], kBanner[row]) << "row " << row;
  }
  EXPECT_EQ(run.ColorAt(1, 0).fg, kLightGreen);
  EXPECT_EQ(run.ColorAt(1, 0).bg, 0);
  EXPECT_EQ(run.ColorAt(3, 0).fg, kYellow);
  EXPECT_EQ(run.ColorAt(4, 0).fg, kYellow);
}

void EndToEnd::ExpectError(const TerminalRun& run, int code,
                           const std::vector<std::string>& message,
                           const std::string& path_line,
                           const std::string& exit_line_prefix,
                           const std::string& open_line) {
  ExpectBanner(run);
  EXPECT_EQ(run.exit_code, code);
  EXPECT_EQ(run.bells, 1);
  // The next screen row to check, moved down line by line. The banner takes rows 0 to 5, so the
  // empty line is row 6 and the message starts at row 7.
  std::size_t row = kBanner.size();
  EXPECT_EQ(run.rows[row++], "");
  for (const auto& line : message) {
    EXPECT_EQ(run.rows[row], line) << "row " << row;
    EXPECT_EQ(run.ColorAt(static_cast<int>(row), 0).fg, kLightRed);
    ++row;
  }
  EXPECT_EQ(run.rows[row],
            exit_line_prefix + "       Exit code is " + std::to_string(code));
  EXPECT_EQ(run.ColorAt(static_cast<int>(row), 8).fg, kLightRed);
  ++row;
  for (const std::string& line : {path_line, open_line}) {
    if (line.empty()) continue;
    std::string text = exit_line_prefix;
    text.append("       ").append(line);
    // With an empty prefix, a 100-character line makes 107 with its indent: a row of 80 and one of
    // 27. Exactly 80 characters stay on one row.
    for (std::size_t at = 0; at < text.size(); at += 80, ++row) {
      std::string part = text.substr(at, 80);
      // A part made of spaces alone becomes empty: find_last_not_of gives npos, and adding 1 wraps
      // to 0.
      part.erase(part.find_last_not_of(' ') + 1);
      EXPECT_EQ(run.rows[row], part) << "row " << row;
      EXPECT_EQ(run.ColorAt(static_cast<int>(row), at == 0 ? 7 : 0).fg,
                kLightRed);
    }
  }
  // By now row is one below the last line checked, where the cursor should wait.
  EXPECT_EQ(run.cursor_row, static_cast<int>(row));
  EXPECT_EQ(run.cursor_col, 0);
  // The model stays light red; the shell's prompt does not.
  EXPECT_TRUE(run.pen_default);
}

std::string EndToEnd::HostPathLine(const std::string& below) const {
  return "Host path: " + std::filesystem::weakly_canonical(board_).string() +
         "/" + below;
}

void EndToEnd::ExpectNoLogNoMessages() {
  EXPECT_FALSE(Exists(LogFile()));
  EXPECT_FALSE(Exists(Data("SHORTMSG.DAT")));
}
