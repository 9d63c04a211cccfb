#include "board_opener.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "support/emulator_open_posix.h"

namespace {

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// 'r' a read lease on the file, 'w' a write lease, 0 none, per /proc/locks.
char LeaseOn(const char* file_id) {
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  char line[256];
  char found = 0;
  while (found == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16], state[16], type[16], where[64];
    // The starred fields are skipped and not counted, so 4 means that the others were read. From
    // `1: LEASE ACTIVE READ 1234 08:01:5678 0 EOF` the last one taken is 08:01:5678, device and
    // inode in the form of file_id.
    if (std::sscanf(line, "%*d: %15s %15s %15s %*d %63s", kind, state, type,
                    where) == 4 &&
        std::strcmp(kind, "LEASE") == 0 && std::strcmp(where, file_id) == 0) {
      found = std::strcmp(type, "WRITE") == 0 ? 'w' : 'r';
    }
  }
  (void)std::fclose(locks);
  return found;
}

// Whether the backup's part copy lies in `directory` (the backup under
// way, whatever lease it holds).
bool PartCopyIn(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, ".morven-USERS.DBK-", 18) == 0) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// The file number of `path`, 0 when there is none.
ino_t FileNumber(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The emulator's own file, whose sharing byte it holds while it runs: what
// tells Morven that the board's open would be refused once in. Kept open
// until _exit.
bool HoldOwnFile(const std::string& directory) {
  const std::string own = directory + "/NODE.TMP";
  const int fd = open(own.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  return fd != -1 && close(fd) == 0 &&
         EmulatorOpen(own, kDosRead | kDosDenyWrite) != -1;
}

[[noreturn]] void Loop(const std::string& users, double pause_ms,
                       OpenerKind kind, int stop, int report) {
  const std::string directory = users.substr(0, users.rfind('/'));
  const std::string backup = directory + "/USERS.DBK";
  const bool retries = kind == OpenerKind::kRetries;
  const int flags = kind == OpenerKind::kReads ? O_RDONLY : O_RDWR;
  struct stat st {};
  if (stat(users.c_str(), &st) != 0) _exit(1);
  if (retries && !HoldOwnFile(directory)) _exit(1);
  long refused = 0;
  char file_id[64];
  (void)std::snprintf(file_id, sizeof file_id, "%02x:%02x:%lu",
                      major(st.st_dev), minor(st.st_dev),
                      static_cast<unsigned long>(st.st_ino));
  // Per open: the lease seen before it, and how long it took.
  std::vector<char> kinds;
  std::vector<double> waits;
  const timespec pause{0, static_cast<long>(pause_ms * 1e6)};
  char record[694];
  for (;;) {
    pollfd stopped{stop, POLLIN, 0};
    if (poll(&stopped, 1, 0) != 0) break;
    const ino_t backup_before = FileNumber(backup);
    char held = PartCopyIn(directory) ? 'b' : LeaseOn(file_id);
    const double start = Now();
    const int fd = retries ? EmulatorOpen(users, kDosRead | kDosDenyNone)
                           : open(users.c_str(), flags | O_CLOEXEC);
    const double took = Now() - start;
    // A backup put in place while the open waited was waited for, though
    // the pass's hold came before its part copy did.
    if (FileNumber(backup) != backup_before) held = 'b';
    if (fd == -1 && retries) {
      ++refused;
      continue;  // DOS error 5, and the board's program tries again at once
    }
    if (fd != -1) {
      const ssize_t got = pread(fd, record, sizeof record, 0);
      if (kind == OpenerKind::kWrites && got > 0) {
        (void)!pwrite(fd, record, static_cast<std::size_t>(got), 0);
      }
      close(fd);
      kinds.push_back(held);
      waits.push_back(took);
    }
    nanosleep(&pause, nullptr);
  }
  const std::size_t n = waits.size();
  WriteAll(report, &n, sizeof n);
  WriteAll(report, &refused, sizeof refused);
  WriteAll(report, kinds.data(), n);
  WriteAll(report, waits.data(), n * sizeof(double));
  _exit(0);
}

bool ReadAll(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

BoardOpener::BoardOpener(const std::string& users, double pause_ms,
                         OpenerKind kind) {
  int stop[2], report[2];
  if (pipe(stop) != 0 || pipe(report) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(stop[1]);
    close(report[0]);
    Loop(users, pause_ms, kind, stop[0], report[1]);
  }
  close(stop[0]);
  close(report[1]);
  stop_ = stop[1];
  report_ = report[0];
}

BoardOpener::~BoardOpener() { Stop(); }

OpenerWaits BoardOpener::Stop() {
  OpenerWaits waits;
  if (pid_ <= 0) return waits;
  close(stop_);
  std::size_t n = 0;
  std::vector<char> kinds;
  std::vector<double> took;
  if (ReadAll(report_, &n, sizeof n) &&
      ReadAll(report_, &waits.refused, sizeof waits.refused)) {
    kinds.resize(n);
    took.resize(n);
    waits.ok = ReadAll(report_, kinds.data(), n) &&
               ReadAll(report_, took.data(), n * sizeof(double));
  }
  close(report_);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  waits.ok = waits.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    (kinds[i] == 'w'                      ? waits.pass
     : kinds[i] == 'r' || kinds[i] == 'b' ? waits.backup
                                          : waits.other)
        .push_back(took[i]);
  }
  return waits;
}
