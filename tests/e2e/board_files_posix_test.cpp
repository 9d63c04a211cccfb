// End-to-end: a board whose directories others may write, run by the
// superuser: second names that lead to the board's own files, other users'
// links, and the owners of what the run creates. The superuser's run on a
// sysop's board acts as the sysop; on a board of its own it stays the
// superuser's and goes through nothing of another user's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sharing/lock_roots_posix.h"
#include "support/board.h"
#include "support/end_to_end_posix.h"
#include "support/files.h"
#include "support/terminal_run_posix.h"
#include "telegard.h"

namespace {

// Users of no one's on the machine. The sysop's uid is this test
// program's own, since a run acting as the sysop makes the sysop's lock
// root /tmp/dosemu2_<uid>, which another program's run must not meet.
const uid_t kSysop = 40000 + static_cast<uid_t>(getpid() % 20000);
constexpr gid_t kBoard = 2345;
constexpr uid_t kOther = 4321;      // may write the board's directories too
constexpr uid_t kNeighbour = 4322;  // another sysop, with a board of its own

// The sysop's lock root that a run acting as the sysop makes in the /tmp
// it sees (the tests' stand-in), removed again.
class SysopsLockRoot {
 public:
  SysopsLockRoot()
      : path_(host::LockDirsBase() + "/dosemu2_" + std::to_string(kSysop)) {}
  ~SysopsLockRoot() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  SysopsLockRoot(const SysopsLockRoot&) = delete;
  SysopsLockRoot& operator=(const SysopsLockRoot&) = delete;
  const std::string& path() const { return path_; }
  // As the run names it.
  static std::string Shown() {
    return "/tmp/dosemu2_" + std::to_string(kSysop);
  }

 private:
  std::string path_;
};

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool operator==(const Owner&) const = default;
};

Owner OwnerOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {~0u, ~0u, 0};
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

void PrintTo(const Owner& o, std::ostream* os) {
  *os << o.uid << ":" << o.gid << " " << std::oct << o.mode;
}

// The screen's rows that `texts` take: each line of them (up to a "\n")
// cut after 80 columns, as the screen wraps it.
std::vector<std::string> Rows(const std::vector<std::string>& texts) {
  std::vector<std::string> lines;
  for (const std::string& text : texts) {
    for (std::size_t at = 0;;) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    for (std::size_t at = 0; at == 0 || at < line.size(); at += 80) {
      std::string row = line.substr(at, 80);
      row.erase(row.find_last_not_of(' ') + 1);  // as the terminal reads
      rows.push_back(row);
    }
  }
  return rows;
}

// The run's rows from the closing lines on (below the progress line), up
// to the first empty one.
std::vector<std::string> ClosingRows(const TerminalRun& run) {
  std::vector<std::string> rows;
  for (std::size_t row = kBanner.size() + 1;
       row < run.rows.size() && !run.rows[row].empty(); ++row) {
    rows.push_back(run.rows[row]);
  }
  return rows;
}

// The two lines that say the file `name` is the board's `board_file`.
std::string SameFile(const char* name, const char* board_file) {
  return std::string("WARNING: ") + name + " is the same file as " +
         board_file + ":\n         nothing was written to it.";
}

// A symbolic link in the place of SHORTMSG.DAT or MORVEN.LOG that leads to
// USERS.DAT, USERS.DBK, USERS.UBK, CONFIG.TG or the other of the two, even
// one the sysop made: the
// run never writes a byte there. It corrects USERS.DAT as ever, goes on without
// the file, and says which file it is.
TEST_F(EndToEnd, SecondNameOfABoardFileIsNeverWrittenThrough) {
  const std::string logged = "Changes logged in LOGS\\MORVEN.LOG";
  const std::string not_logged =
      "WARNING: Changes could not be logged in LOGS\\MORVEN.LOG.";
  const struct {
    const char* name;
    const char* target;                // from the link's directory
    std::vector<std::string> closing;  // lines, as printed
  } kCases[] = {
      {"DATA/SHORTMSG.DAT",
       "USERS.DAT",
       {logged, SameFile("DATA\\SHORTMSG.DAT", "DATA\\USERS.DAT"), "Done!"}},
      {"LOGS/MORVEN.LOG",
       "../DATA/USERS.DAT",
       {not_logged, SameFile("LOGS\\MORVEN.LOG", "DATA\\USERS.DAT"), "Done!"}},
      {"LOGS/MORVEN.LOG",
       "../DATA/USERS.DBK",
       {not_logged, SameFile("LOGS\\MORVEN.LOG", "DATA\\USERS.DBK"), "Done!"}},
      {"DATA/SHORTMSG.DAT",
       "../CONFIG.TG",
       {logged, SameFile("DATA\\SHORTMSG.DAT", "./CONFIG.TG"), "Done!"}},
      {"LOGS/MORVEN.LOG",
       "../DATA/USERS.UBK",
       {not_logged, SameFile("LOGS\\MORVEN.LOG", "DATA\\USERS.UBK"), "Done!"}},
      {"DATA/SHORTMSG.DAT",
       "USERS.UBK",
       {logged, SameFile("DATA\\SHORTMSG.DAT", "DATA\\USERS.UBK"), "Done!"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " -> " + c.target);
    std::filesystem::remove_all(board_);
    WriteHandBoard();
    WriteFileBytes(Data("USERS.DBK"), "the last backup");
    WriteFileBytes(Data("USERS.UBK"), "the last undo's backup");
    const std::string config = ReadFile(board_ + "/CONFIG.TG");
    ASSERT_EQ(symlink(c.target, (board_ + "/" + c.name).c_str()), 0);
    const bool logs = std::string(c.name) == "LOGS/MORVEN.LOG";

    const TerminalRun run = Run();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(true));
    EXPECT_EQ(ReadFile(Data("USERS.DBK")), HandUsers(false));
    EXPECT_EQ(ReadFile(Data("USERS.UBK")), "the last undo's backup");
    EXPECT_EQ(ReadFile(board_ + "/CONFIG.TG"), config);
    if (logs) {
      EXPECT_EQ(ReadFile(Data("SHORTMSG.DAT")).size(), kShortMessageSize);
    } else {
      EXPECT_EQ(ReadFile(LogFile()), Header() + kFirstRunChanges);
    }
    EXPECT_EQ(ClosingRows(run), Rows(c.closing)) << run.Text();
  }
}

// MORVEN.LOG and SHORTMSG.DAT one file under their two names, whichever is
// the link: neither the log's lines nor a notice goes into it, and the run
// corrects USERS.DAT as ever.
TEST_F(EndToEnd, LogAndShortMessagesUnderOneFileTakeNothing) {
  const struct {
    const char* name;
    const char* target;
  } kCases[] = {{"LOGS/MORVEN.LOG", "../DATA/SHORTMSG.DAT"},
                {"DATA/SHORTMSG.DAT", "../LOGS/MORVEN.LOG"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " -> " + c.target);
    std::filesystem::remove_all(board_);
    WriteHandBoard();
    const std::string link = board_ + "/" + c.name;
    ASSERT_EQ(symlink(c.target, link.c_str()), 0);

    const TerminalRun run = Run();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(true));
    EXPECT_EQ(ReadFile(link), "");
    EXPECT_EQ(
        ClosingRows(run),
        Rows({"WARNING: Changes could not be logged in "
              "LOGS\\MORVEN.LOG.",
              SameFile("LOGS\\MORVEN.LOG", "DATA\\SHORTMSG.DAT"),
              SameFile("DATA\\SHORTMSG.DAT", "LOGS\\MORVEN.LOG"), "Done!"}))
        << run.Text();
  }
}

// An undo makes USERS.UBK anew after its log and its first notice went in:
// a SHORTMSG.DAT that is a link to it (dangling until then) takes not the
// undo's closing notice either, so USERS.UBK is USERS.DAT as the undo found
// it, byte for byte.
TEST_F(EndToEnd, UndoPostsNoNoticeIntoTheBackupItMade) {
  WriteHandBoard();
  ASSERT_EQ(Run().exit_code, 0);
  ASSERT_TRUE(std::filesystem::remove(Data("SHORTMSG.DAT")));
  ASSERT_EQ(symlink("USERS.UBK", Data("SHORTMSG.DAT").c_str()), 0);
  const TerminalRun undo =
      RunInTerminal({MORVEN_BINARY, "--undo"}, {"PATH=/usr/bin:/bin"}, board_);
  EXPECT_EQ(undo.exit_code, 0) << undo.Text();
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(false));
  EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.UBK")), HandUsers(true)));
  EXPECT_NE(undo.Text().find("WARNING: DATA\\SHORTMSG.DAT is the same file "
                             "as DATA\\USERS.UBK:"),
            std::string::npos)
      << undo.Text();
}

// The warnings come before an error that ends the run, too.
TEST_F(EndToEnd, SecondNameOfABoardFileIsSaidBeforeTheError) {
  WriteHandBoard();
  ASSERT_EQ(symlink("USERS.DAT", Data("SHORTMSG.DAT").c_str()), 0);
  std::filesystem::create_directory(Data("USERS.DBK"));  // no backup
  const TerminalRun run = Run();
  EXPECT_EQ(run.exit_code, 110);
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(false));
  EXPECT_EQ(
      ClosingRows(run),
      Rows({SameFile("DATA\\SHORTMSG.DAT", "DATA\\USERS.DAT"),
            "ERROR: Unable to back up USERS.DAT.", "       Exit code is 110",
            "       " + HostPathLine("DATA/USERS.DBK")}));
  EXPECT_EQ(run.ColorAt(static_cast<int>(kBanner.size()) + 3, 0).fg, kLightRed);
}

// The superuser's run on a sysop's board, whose directories another user
// may write too (mode 0777): a link of the other user's in place of
// MORVEN.LOG or SHORTMSG.DAT is not followed, dangling or not, and nothing
// is created where it leads (at once: no wait changes that); the sysop's
// own link is. What the run creates
// is the sysop's: USERS.DBK as USERS.DAT is, the log and the short messages
// as their directories are, so that the board, run as the sysop, can read
// the backup and append to them.
TEST_F(EndToEnd, SuperusersRunOnASysopsBoard) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser";
  const SysopsLockRoot lock_root;
  WriteHandBoard();
  const std::string secret = dir_.Write("OUTSIDE/secret", "secret\n");
  for (const char* path : {"", "/DATA", "/LOGS"}) {
    ASSERT_EQ(chown((board_ + path).c_str(), kSysop, kBoard), 0);
    ASSERT_EQ(chmod((board_ + path).c_str(), 0777), 0);
  }
  ASSERT_EQ(chown(Data("USERS.DAT").c_str(), kSysop, kBoard), 0);
  ASSERT_EQ(chmod(Data("USERS.DAT").c_str(), 0600), 0);
  const auto link = [&](const std::string& target, const std::string& name,
                        uid_t owner) {
    ASSERT_EQ(symlink(target.c_str(), (board_ + "/" + name).c_str()), 0);
    ASSERT_EQ(lchown((board_ + "/" + name).c_str(), owner, owner), 0);
  };
  link(secret, "LOGS/MORVEN.LOG", kOther);
  link(dir_.path() + "/OUTSIDE/planted", "DATA/SHORTMSG.DAT", kOther);

  const auto start = std::chrono::steady_clock::now();
  const TerminalRun run = Run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(true));
  EXPECT_EQ(ReadFile(secret), "secret\n");
  EXPECT_FALSE(Exists(dir_.path() + "/OUTSIDE/planted"));
  const std::string refused =
      " is a symbolic link that neither this user nor\n"
      "         the owner of its directory made: it was not followed.";
  EXPECT_EQ(ClosingRows(run),
            Rows({"WARNING: Changes could not be logged in LOGS\\MORVEN.LOG.",
                  "WARNING: LOGS\\MORVEN.LOG" + refused,
                  "WARNING: DATA\\SHORTMSG.DAT" + refused, "Done!"}))
      << run.Text();
  EXPECT_EQ(OwnerOf(Data("USERS.DBK")), (Owner{kSysop, kBoard, 0600}));

  // The sysop's own links are followed; the files made are the sysop's.
  std::filesystem::remove(LogFile());
  std::filesystem::remove(Data("SHORTMSG.DAT"));
  std::filesystem::create_directory(board_ + "/LOGS/OLD");
  ASSERT_EQ(chown((board_ + "/LOGS/OLD").c_str(), kSysop, kBoard), 0);
  link("OLD/MORVEN.LOG", "LOGS/MORVEN.LOG", kSysop);
  const TerminalRun second = Run();
  EXPECT_EQ(second.exit_code, 0);
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t made = 0666 & ~mask;
  EXPECT_EQ(ReadFile(board_ + "/LOGS/OLD/MORVEN.LOG").rfind(Header(), 0), 0u);
  EXPECT_EQ(OwnerOf(board_ + "/LOGS/OLD/MORVEN.LOG"),
            (Owner{kSysop, kBoard, made}));
  EXPECT_EQ(OwnerOf(Data("SHORTMSG.DAT")), (Owner{kSysop, kBoard, made}));
  EXPECT_EQ(OwnerOf(Data("USERS.DBK")), (Owner{kSysop, kBoard, 0600}));
}

// A sysop's board, CONFIG.TG and all, whose directories another user may
// write too (mode 0777), run by the superuser: the run acts as the sysop.
class SysopsBoard : public EndToEnd {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser";
    WriteHandBoard();
    for (const char* path : {"", "/DATA", "/LOGS"}) {
      Give(board_ + path, kSysop);
      ASSERT_EQ(chmod((board_ + path).c_str(), 0777), 0);
    }
    Give(board_ + "/CONFIG.TG", kSysop);
    Give(Data("USERS.DAT"), kSysop);
  }
  static void Give(const std::string& path, uid_t owner) {
    ASSERT_EQ(lchown(path.c_str(), owner, owner == kSysop ? kBoard : owner), 0);
  }
  // A directory of the superuser's outside the board, holding `file`.
  std::string RootsDirectory(const char* file, const std::string& bytes) {
    return dir_.Write(std::string("ROOT/") + file, bytes);
  }
  const SysopsLockRoot lock_root_;
};

// A USERS.DAT that nobody may write is written by no run: the superuser's
// run, acting as the sysop, ends 108 as the sysop's own would, and so does
// the superuser's run on a board of its own.
TEST_F(SysopsBoard, ReadOnlyUsersIsNotWritten) {
  ASSERT_EQ(chmod(Data("USERS.DAT").c_str(), 0444), 0);
  // Refused by permission, not held: no wait, and the run says which.
  const auto start = std::chrono::steady_clock::now();
  const TerminalRun run = Run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ExpectError(run, 108,
              {"ERROR: Unable to open USERS.DAT for reading & writing."},
              HostPathLine("DATA/USERS.DAT"), "",
              "Refused, not held: its permissions do not let Morven write it");
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(false));
}

// Nor is the last run's USERS.DBK replaced: the undo can still take that
// run back.
TEST_F(EndToEnd, ReadOnlyUsersIsNotWrittenOnTheSuperusersBoard) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser";
  WriteHandBoard();
  WriteFileBytes(Data("USERS.DBK"), "the last run's backup");
  ASSERT_EQ(chmod(Data("USERS.DAT").c_str(), 0444), 0);
  const TerminalRun run = Run();
  EXPECT_EQ(run.exit_code, 108) << run.Text();
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(false));
  EXPECT_EQ(ReadFile(Data("USERS.DBK")), "the last run's backup");
}

// LOGS replaced by another user's link to a directory of the superuser's:
// the run, as the sysop, may not write there, and goes on without its log.
TEST_F(SysopsBoard, LinkedLogDirectoryLeadsNowhereOfTheSuperusers) {
  const std::string log = RootsDirectory("MORVEN.LOG", "root's own\r\n");
  std::filesystem::remove_all(board_ + "/LOGS");
  ASSERT_EQ(symlink(std::filesystem::path(log).parent_path().c_str(),
                    (board_ + "/LOGS").c_str()),
            0);
  Give(board_ + "/LOGS", kOther);
  const TerminalRun run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_EQ(ReadFile(log), "root's own\r\n");
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(true));
  EXPECT_EQ(ClosingRows(run).at(0),
            "WARNING: Changes could not be logged in LOGS\\MORVEN.LOG.");
}

// CONFIG.TG replaced by another user's, naming a log of the superuser's:
// the board is nobody's to act as, and nothing is opened.
TEST_F(SysopsBoard, ConfigOfAnotherUserIsNotOpened) {
  const std::string log = RootsDirectory("MORVEN.LOG", "root's own\r\n");
  std::filesystem::remove(board_ + "/CONFIG.TG");
  const std::string root_dir =
      std::filesystem::path(log).parent_path().string() + "/";
  WriteFileBytes(board_ + "/CONFIG.TG",
                 ConfigBytes(0x0302, "DATA\\", root_dir));
  Give(board_ + "/CONFIG.TG", kOther);
  const TerminalRun run = Run();
  ExpectError(
      run, 101,
      {"ERROR: Unable to open CONFIG.TG for reading.",
       "       It and its directory belong to two users, uids " +
           std::to_string(kOther) + " and " + std::to_string(kSysop) + "."},
      HostPathLine("CONFIG.TG"));
  EXPECT_EQ(ReadFile(log), "root's own\r\n");
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(false));
  EXPECT_FALSE(Exists(Data("SHORTMSG.DAT")));
  EXPECT_FALSE(Exists(lock_root_.path()));
}

// DATA replaced by a link to another sysop's board: the run, as the sysop,
// writes there only what that sysop lets anybody write (a SHORTMSG.DAT of
// mode 0666), and neither USERS.DAT nor a backup beside it: USERS.DAT,
// theirs, cannot be held to write, so no backup is begun.
TEST_F(SysopsBoard, LinkedDataDirectoryLeadsNowhereOfAnotherSysops) {
  const std::string theirs = dir_.path() + "/THEIRS";
  dir_.Write("THEIRS/USERS.DAT", HandUsers(false));
  dir_.Write("THEIRS/SHORTMSG.DAT", "");
  ASSERT_EQ(chmod((theirs + "/SHORTMSG.DAT").c_str(), 0666), 0);
  for (const char* name : {"", "/USERS.DAT", "/SHORTMSG.DAT"}) {
    ASSERT_EQ(chown((theirs + name).c_str(), kNeighbour, kNeighbour), 0);
  }
  std::filesystem::remove_all(board_ + "/DATA");
  ASSERT_EQ(symlink(theirs.c_str(), (board_ + "/DATA").c_str()), 0);
  Give(board_ + "/DATA", kOther);
  const TerminalRun run = Run();
  EXPECT_EQ(run.exit_code, 108) << run.Text();
  // The sysop, unlike the superuser, may take no lease on their file.
  EXPECT_NE(run.Text().find("WARNING: No file lease on USERS.DAT: the user "
                            "Morven runs as does not own it."),
            std::string::npos);
  EXPECT_NE(
      run.Text().find("ERROR: Unable to open USERS.DAT for reading & writing."),
      std::string::npos);
  EXPECT_EQ(ReadFile(theirs + "/USERS.DAT"), HandUsers(false));
  EXPECT_EQ(ReadFile(theirs + "/SHORTMSG.DAT").size(), 2 * kShortMessageSize);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(theirs),
                          std::filesystem::directory_iterator()),
            2);
}

// The run takes part in the sysop's dosemu2 lock roots, not the
// superuser's: a root of the sysop's that others may write stops it.
TEST_F(SysopsBoard, SysopsLockRootsAreTheRunsOwn) {
  ASSERT_EQ(mkdir(lock_root_.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(lock_root_.path().c_str(), 0777), 0);
  ASSERT_EQ(chown(lock_root_.path().c_str(), kSysop, kBoard), 0);
  const TerminalRun run = Run();
  EXPECT_EQ(run.exit_code, 115) << run.Text();
  EXPECT_NE(run.Text().find(SysopsLockRoot::Shown() + ":"), std::string::npos)
      << run.Text();
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(false));
}

// The superuser's own board, whose directory another user may write: a
// link of that user's in place of LOGS is not gone through, nor is a data
// directory of that user's, at once.
TEST_F(EndToEnd, SuperusersBoardGoesThroughNothingOfAnotherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser";
  const std::string log = dir_.Write("ROOT/MORVEN.LOG", "root's own\r\n");
  WriteHandBoard();
  ASSERT_EQ(chmod(board_.c_str(), 0777), 0);
  std::filesystem::remove_all(board_ + "/LOGS");
  ASSERT_EQ(symlink(std::filesystem::path(log).parent_path().c_str(),
                    (board_ + "/LOGS").c_str()),
            0);
  ASSERT_EQ(lchown((board_ + "/LOGS").c_str(), kOther, kOther), 0);
  const auto start = std::chrono::steady_clock::now();
  const TerminalRun run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_EQ(ReadFile(log), "root's own\r\n");
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(true));
  EXPECT_EQ(ClosingRows(run).at(0),
            "WARNING: Changes could not be logged in LOGS\\MORVEN.LOG.");

  ASSERT_EQ(chown(Data("").c_str(), kOther, kOther), 0);
  WriteFileBytes(Data("USERS.DAT"), HandUsers(false));
  std::filesystem::remove(Data("USERS.DBK"));
  const TerminalRun other = Run();
  EXPECT_EQ(other.exit_code, 105) << other.Text();
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(false));
  EXPECT_FALSE(Exists(Data("USERS.DBK")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The superuser's run judges the board by the CONFIG.TG it found: one that
// takes its place before it is opened (here one that comes while the run
// waits for the missing file, in a directory another user may write) is
// not taken for the one judged, and nothing of the board is opened.
TEST_F(EndToEnd, ConfigThatComesAfterItsOwnerWasJudgedIsNotTaken) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser";
  WriteHandBoard();
  const std::string config = ReadFile(board_ + "/CONFIG.TG");
  std::filesystem::remove(board_ + "/CONFIG.TG");
  ASSERT_EQ(chmod(board_.c_str(), 0777), 0);
  bool written = false;
  const TerminalRun run = RunInTerminal(
      {MORVEN_BINARY}, {"PATH=/usr/bin:/bin", "TELEGARD=" + board_}, board_, 25,
      80, false, false, [&](pid_t, const std::string& output) {
        if (written || output.find("Waiting for") == std::string::npos) return;
        WriteFileBytes(board_ + "/CONFIG.TG", config);
        written = true;
      });
  ASSERT_TRUE(written) << run.Text();
  ExpectError(run, 101,
              {"ERROR: Unable to open CONFIG.TG for reading.",
               "       It changed between the check of its owner and its "
               "open."},
              "Host path: " + board_ + "/CONFIG.TG");
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(false));
  ExpectNoLogNoMessages();
}

}  // namespace
