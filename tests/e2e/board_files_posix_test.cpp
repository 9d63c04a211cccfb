// End-to-end: a board whose directories others may write, run by the
// superuser: second names that lead to the board's own files, other users'
// links, and the owners of what the run creates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/end_to_end_posix.h"
#include "support/files.h"
#include "support/terminal_run_posix.h"
#include "telegard.h"

namespace {

constexpr uid_t kSysop = 1234;  // owns the board, runs it
constexpr gid_t kBoard = 2345;
constexpr uid_t kOther = 4321;  // may write the board's directories too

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
// USERS.DAT, USERS.DBK or CONFIG.TG, even one the sysop made: the run never
// writes a byte there. It corrects USERS.DAT as ever, goes on without the
// file, and says which file it is.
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
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " -> " + c.target);
    std::filesystem::remove_all(board_);
    WriteHandBoard();
    WriteFileBytes(Data("USERS.DBK"), "the last backup");
    const std::string config = ReadFile(board_ + "/CONFIG.TG");
    ASSERT_EQ(symlink(c.target, (board_ + "/" + c.name).c_str()), 0);
    const bool logs = std::string(c.name) == "LOGS/MORVEN.LOG";

    const TerminalRun run = Run();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(true));
    EXPECT_EQ(ReadFile(Data("USERS.DBK")), HandUsers(false));
    EXPECT_EQ(ReadFile(board_ + "/CONFIG.TG"), config);
    if (logs) {
      EXPECT_EQ(ReadFile(Data("SHORTMSG.DAT")).size(), kShortMessageSize);
    } else {
      EXPECT_EQ(ReadFile(LogFile()), Header() + kFirstRunChanges);
    }
    EXPECT_EQ(ClosingRows(run), Rows(c.closing)) << run.Text();
  }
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

}  // namespace
