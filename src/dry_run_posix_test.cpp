// The dry run beside a board that writes: while the dry run holds USERS.DAT,
// a board's open gets in at once, whatever its emulator and its mode, and
// what it writes is what the dry run describes. The board is another
// process; it comes at the dry run's first read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dry_run.h"
#include "host/file.h"
#include "host/testing.h"
#include "screen/console.h"
#include "support/data_dir_fixture.h"
#include "support/dosemu_share_posix.h"
#include "support/emulator_open_posix.h"
#include "support/lock_dirs_base.h"
#include "support/model_text.h"
#include "support/other_process.h"
#include "support/waiting_open_posix.h"
#include "undo.h"

namespace {

// Runs `board` once, at the first read of the file at `path`.
class BoardAtFirstRead {
 public:
  BoardAtFirstRead(std::string path, std::function<void()> board)
      : path_(std::move(path)), board_(std::move(board)) {
    current_ = this;
    host::SetDeviceGate({nullptr, nullptr, &Read});
  }
  ~BoardAtFirstRead() {
    host::SetDeviceGate({});
    current_ = nullptr;
  }
  BoardAtFirstRead(const BoardAtFirstRead&) = delete;
  BoardAtFirstRead& operator=(const BoardAtFirstRead&) = delete;

  bool came() const { return came_; }

 private:
  static void Read(int handle, unsigned) {
    BoardAtFirstRead* board = current_;
    if (board == nullptr || board->came_ ||
        !host::IsOpenFile(board->path_.c_str(), handle)) {
      return;
    }
    board->came_ = true;
    board->board_();
  }

  static BoardAtFirstRead* current_;
  std::string path_;
  std::function<void()> board_;
  bool came_ = false;
};
BoardAtFirstRead* BoardAtFirstRead::current_ = nullptr;

class DryRunBesideABoardTest : public DataDirTest {};

// Each board's open is made while the dry run (or an undo's, as it pairs
// the users) holds USERS.DAT, and is let in: under DOSBox-X (the byte lock
// of its sharing opens), under dosemu2 (its lock directories) and under
// DOSBox (a plain open, which waits in the kernel while the file is
// leased). Only the board that writes record 2 changes it, and the dry
// run's line is of the record as it wrote it.
TEST_F(DryRunBesideABoardTest, BoardIsLetInAtOnceWhileTheDryRunReads) {
  const ScopedLockDirsBase base;
  const std::string users = data_ + "USERS.DAT";
  const std::string root = dosemu::UserLockRoot(base.path());
  struct Case {
    const char* what;
    std::function<std::function<char()>(const std::string& real)> body;
    bool writes;
  };
  const Case cases[] = {
      {"DOSBox-X, read-write deny-all",
       [](const std::string& real) {
         return EmulatorHolds(real, kDosReadWrite | kDosDenyAll);
       },
       false},
      {"DOSBox-X, write-only deny-write",
       [](const std::string& real) {
         return EmulatorHolds(real, kDosWrite | kDosDenyWrite);
       },
       false},
      {"DOSBox-X, read-write deny-none",
       [](const std::string& real) {
         return EmulatorHolds(real, kDosReadWrite | kDosDenyNone);
       },
       false},
      {"dosemu2, read-write deny-all",
       [&root](const std::string& real) {
         return dosemu::Holds(root, real, O_RDWR | O_NONBLOCK,
                              dosemu::kDenyAll);
       },
       false},
      {"dosemu2, read-write compat",
       [&root](const std::string& real) {
         return dosemu::Holds(root, real, O_RDWR | O_NONBLOCK, dosemu::kCompat);
       },
       false},
      {"DOSBox, a plain read-write open that writes record 2", nullptr, true},
  };
  for (const bool undo : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (undo ? ", undo" : ""));
      WriteUsers(UserRecordBytes("abc", "def") + UserRecordBytes("ghi", "jkl"));
      dir_.Write("DATA/USERS.DBK", Users());
      char real[PATH_MAX];
      ASSERT_NE(realpath(users.c_str(), real), nullptr);
      std::optional<OtherProcess> holder;
      std::optional<WaitingOpen> writer;
      char let_in = '?';
      host::ResetScreen();
      bool done = false;
      {
        BoardAtFirstRead board(users, [&] {
          if (c.body) {
            holder.emplace(c.body(real));
            let_in = holder->result();
            holder.reset();  // done with the file
            return;
          }
          const BoardPlan plan{O_RDWR,
                               0,
                               {{static_cast<long>(kUserRecordSize),
                                 UserRecordBytes("board st", "board town")}},
                               false};
          writer.emplace(users, plan);
          let_in = writer->Through(2000) && writer->error() == 0 ? '1' : '0';
        });
        done =
            undo ? UndoDryRun(2, /*lines_on_screen=*/true) == UndoResult::kDone
                 : DryRun(2, /*lines_on_screen=*/true) == DryRunResult::kDone;
        EXPECT_TRUE(board.came());
      }
      EXPECT_EQ(let_in, '1');
      EXPECT_TRUE(done);
      if (!undo) {
        EXPECT_EQ(ModelRow(3), c.writes
                                   ? "Processing user #2: board st -> Board St"
                                   : "Processing user #2: ghi -> Ghi");
      }
      holder.reset();
      writer.reset();
    }
  }
  host::ResetScreen();
}

}  // namespace
