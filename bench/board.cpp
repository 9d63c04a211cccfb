/*
 * Makes a sample board by running make_board as a child process, and puts its files back to that
 * first state between timed runs. MakeBoard has to succeed first: it fills in the paths of the
 * Board and saves the copy of USERS.DAT from which RestoreBoard later works. CopyFile serves both
 * directions, emptying the saved copy before filling it but writing over the live file in place.
 * Failures come back as false, and the two board functions also print a message.
 */
#include "board.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Standard output is thrown away, while standard error stays the bench's own. argv must end in a
// null pointer. Only a normal exit with code 0 counts as success, so a child killed by a signal is
// a failure.
bool RunQuietly(const std::string& program, char* const argv[]) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int e =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file already missing counts as removed, since a board need not have everything that a run
// adds.
bool RemoveIfThere(const std::string& path) {
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

// Morven writes its backup beside USERS.DBK under a temporary name; a run
// cut short may have left one.
bool RemoveTemporaries(const std::string& data_dir) {
  DIR* dir = opendir(data_dir.c_str());
  if (dir == nullptr) return false;
  bool ok = true;
  while (const dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, ".morven-", 8) == 0) {
      // The removal stands before `&& ok`, so the remaining temporaries are still tried after one
      // has failed.
      ok = RemoveIfThere(data_dir + "/" + entry->d_name) && ok;
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace

bool MakeBoard(const std::string& make_board, const std::string& root,
               long users, bool clean, Board* board) {
  board->users = users;
  board->clean = clean;
  const std::string name =
      "users-" + std::to_string(users) + (clean ? "-clean" : "-mix");
  board->dir = root + "/" + name;
  board->pristine = root + "/" + name + ".USERS.DAT";
  std::error_code ignored;
  std::filesystem::remove_all(board->dir, ignored);
  std::filesystem::create_directories(root, ignored);

  std::string count = std::to_string(users);
  std::string program = make_board;
  char users_flag[] = "--users";
  char clean_flag[] = "--clean";
  // For a mixed board the fifth entry is already null and ends the list there; a clean board has
  // its flag in that place and ends at the sixth.
  char* argv[] = {program.data(),
                  board->dir.data(),
                  users_flag,
                  count.data(),
                  clean ? clean_flag : nullptr,
                  nullptr};
  if (!RunQuietly(make_board, argv) ||
      !CopyFile(board->UsersPath(), board->pristine, true)) {
    Complain("make the board", board->dir);
    return false;
  }
  return true;
}

bool RestoreBoard(const Board& board) {
  const std::string data = board.dir + "/DATA";
  // Written over in place, as the runs write it: its blocks stay where they
  // are, and freeing them is no part of the next run's I/O.
  const bool ok = CopyFile(board.pristine, board.UsersPath(), false) &&
                  RemoveIfThere(board.LogPath()) &&
                  RemoveIfThere(data + "/SHORTMSG.DAT") &&
                  RemoveIfThere(data + "/USERS.DBK") && RemoveTemporaries(data);
  sync();
  if (!ok) {
    Complain("restore the board", board.dir);
  }
  return ok;
}

bool CopyFile(const std::string& from, const std::string& to, bool truncate) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in == -1) return false;
  const int out =
      open(to.c_str(),
           O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0666);
  if (out == -1) {
    close(in);
    return false;
  }
  bool ok = true;
  off_t copied = 0;
  for (;;) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    copied += n;
  }
  // Without truncate a longer target would keep its old tail: 1,000 bytes written over by 694 stay
  // 1,000 long until cut here to the bytes copied.
  ok = ok && ftruncate(out, copied) == 0;
  close(in);
  return close(out) == 0 && ok;
}

void Complain(const char* what, const std::string& path) {
  (void)std::fprintf(stderr, "morven_bench: cannot %s %s\n", what,
                     path.c_str());
}

long long FileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}
