// A run beside the lock roots of dosemu2's (host/lock_roots.h): what the
// screen says of a root that is passed over or that ends the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/testing.h"
#include "morven.h"
#include "screen/console.h"
#include "support/board.h"
#include "support/dosemu_share_posix.h"
#include "support/files.h"
#include "support/lease_refusal_posix.h"
#include "support/lock_dirs_base.h"
#include "support/model_text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

class LockRootRunTest : public ProgramTest {
 protected:
  void TearDown() override {
    host::ResetScreen();
    ProgramTest::TearDown();
  }
  static std::string Row(int row) { return ModelRow(row); }
};

// A lock root of dosemu2's that cannot be trusted ends the run before
// anything is opened; one that an open cannot record itself in ends it
// once that open has waited its window, in place of the open's own code,
// unless the open holds the file's lease: then the run goes on without the
// root, and says so; one that no dosemu2 can lock a file in is passed over
// with a warning.
TEST_F(LockRootRunTest, RootThatCannotBeUsedEndsTheRunWith115) {
  const struct {
    const char* name;
    const char* root;     // what stands at <base>/dosemu2_<uid>: a directory
    unsigned mode;        // of this mode, or a file where 0
    bool namespace_file;  // dosemu2_ex a file in it
    bool leases;          // the kernel's leases taken
    int code;
    long seconds;
    std::vector<std::string> lines;
  } cases[] = {
      {"a root others may write in",
       "dir",
       0777,
       false,
       true,
       115,
       0,
       {"ERROR: Unable to share files with dosemu2 through", "       $ROOT:",
        "       users other than its owner may write in it (uid $UID, mode "
        "0777).",
        "       Exit code is 115"}},
      {"an open that cannot be recorded",
       "dir",
       0755,
       true,
       false,
       115,
       11,
       {"ERROR: Unable to share files with dosemu2 through", "       $ROOT:",
        "       an open could not be recorded there (Not a directory).",
        "       Exit code is 115"}},
      // The log and the notice, which take no lease, wait their windows.
      {"an open that cannot be recorded, under its lease",
       "dir",
       0755,
       true,
       true,
       0,
       22,
       {"WARNING: dosemu2's lock directory $ROOT does not hold Morven's open:",
        "         an open could not be recorded there (Not a directory);",
        "         a board's open of the file waits for Morven's lease still.",
        "Processing user 1 of 1.",
        "WARNING: Changes could not be logged in LOGS\\MORVEN.LOG."}},
      {"a root that is a file",
       "file",
       0,
       false,
       true,
       0,
       0,
       {"WARNING: dosemu2's lock directory $ROOT passed over:",
        "         it could not be opened (Not a directory);",
        "         no dosemu2 of this user can lock files there.", "",
        "Processing user 1 of 1."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::ResetScreen();
    ScopedLockDirsBase base;
    const std::string root = dosemu::UserLockRoot(base.path());
    const std::string uid = root.substr(root.rfind('_') + 1);
    if (c.mode == 0) {
      std::filesystem::remove(root);
      WriteFileBytes(root, "");
    } else {
      std::filesystem::permissions(root,
                                   static_cast<std::filesystem::perms>(c.mode));
    }
    if (c.namespace_file) WriteFileBytes(root + "/dosemu2_ex", "");
    TempDir dir;
    dir.Write("CONFIG.TG", ConfigBytes(0x0302, "DATA\\", "LOGS\\"));
    dir.Write("LOGS/.keep", "");
    dir.Write("DATA/USERS.DAT", UserRecordBytes("abc", "def"));
    const ScopedCwd cwd(dir.path());
    const ScopedEnv path("PATH", std::nullopt);
    const ScopedLeaseRefusal leases(c.leases ? 0 : -1);
    const long start = clock_.Seconds();
    const char* const argv[] = {"morven", nullptr};
    EXPECT_EQ(ExitCodeOf([&] { MorvenMain(1, argv); }), c.code);
    EXPECT_EQ(clock_.Seconds() - start, c.seconds);
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
      for (const auto& [key, value] :
           {std::pair<std::string, std::string>{"$ROOT", root},
            {"$UID", uid}}) {
        if (const auto at = line.find(key); at != std::string::npos) {
          line.replace(at, key.size(), value);
        }
      }
      expected.push_back(line);
    }
    int row = 6;
    while (row < 25 && Row(row).empty()) ++row;
    // The lines from there, a line the screen wrapped joined again.
    std::vector<std::string> shown;
    while (row < 25 && shown.size() < expected.size()) {
      std::string line = Row(row++);
      while (line.size() % 80 == 0 && !line.empty() && row < 25) {
        line += Row(row++);
      }
      shown.push_back(line);
    }
    EXPECT_EQ(shown, expected);
    // Nothing of the board was opened before a root that stops the run.
    if (c.seconds == 0 && c.code != 0) {
      EXPECT_EQ(ListDir(dir.path() + "/LOGS"),
                std::vector<std::string>{".keep"});
    }
  }
}

}  // namespace
