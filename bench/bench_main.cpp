// morven_bench: whole runs of the built Morven against the limit of its I/O.
//
//   morven_bench MORVEN MAKE_BOARD DIR [--users N]... [--rounds R]
//                [--opener-pause-ms P]
//                [--opener-writes | --opener-reads | --opener-retries]
//
// For boards of 300, 10,000, 100,000 and 1,000,000 users (or those given),
// each once with the sample mix of addresses and once clean (nothing to
// correct), it alternates in rounds: the two floors (floor.h), the job's limit
// and the per-record loop; Morven on a pseudo-terminal that the bench drains;
// Morven with no terminal and its output in a file. Every run starts from the
// board as made, with the file system flushed. Per board and screen it prints
// the medians of the rounds and Morven's peak resident memory; then one run
// that waits out the retry window of an open on a USERS.DAT held by the bench,
// and its CPU time; then, at the largest size, three runs on each board beside
// a board that opens USERS.DAT every P milliseconds (5 by default): how
// long its opens wait while the pass and while the backup hold the file,
// and the runs against the limit. With --opener-writes the board is two
// nodes, one writing a record back at every open and one only reading;
// with --opener-reads one node that opens the file only to read; with
// --opener-retries a board under an emulator that maps DOS sharing onto
// byte locks and tries a refused open again at once, each round's run
// beside it timed against one alone.
// The boards are under DIR, removed once measured.
//
// The goal ratio is a whole run over the limit, its loop and its backup copy
// together: a run must leave a whole USERS.DBK behind, and that copy, made as
// cheaply as the host allows and flushed, is most of the limit on a clean
// board. The per-record floor is shown beside it, as the reference line of
// the pass that read a record at a time.
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "board.h"
#include "board_opener.h"
#include "datafile.h"
#include "floor.h"
#include "morven_run.h"

namespace {

// What the runs must show at a million users, and of memory at every size.
constexpr double kRatioGoal = 1.10;
// A small board's run is mostly what every run costs, whatever its size: the
// lock directories, the screen, the opens and flushes.
constexpr long kSmallUsers = 300;
constexpr double kSmallRatioGoal = 3.0;
constexpr long kPeakGoalKib = 8L * 1024;
constexpr long kPeakSpreadGoalKib = 384;
constexpr double kWaitCpuGoal = 0.2;
constexpr int kExitUsersNotOpened = 105;
constexpr double kPassWaitGoal = 0.005;  // a board's longest wait in a pass
// A board that retries a refused open at once, beside a run: a run alone.
constexpr double kRetriesRatioGoal = 1.5;

struct Options {
  std::string morven, make_board, root;
  std::vector<long> users;
  int rounds = 0;               // 0: by size
  double opener_pause_ms = 5;   // between two of the board's opens
  bool opener_writes = false;   // a writing node and a reading node
  bool opener_reads = false;    // one node that only reads
  bool opener_retries = false;  // a node that retries a refused open at once
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

const char* NameOf(Screen screen) {
  return screen == Screen::kTerminal ? "terminal" : "no terminal";
}

// The figures of one board on one screen, over its rounds.
struct Series {
  std::vector<double> morven, limit, per_record, copy, ratio, ratio_to_record;
  std::vector<double> morven_cpu, limit_cpu;
  long peak_kib = 0;
  long long screen_bytes = 0;
  bool all_done = true;  // every run ended with code 0 and logged alike

  void Add(const MorvenResult& run, const FloorResult& limit_run,
           const FloorResult& record_run, long long log_growth) {
    const double limit_seconds =
        limit_run.loop_seconds + limit_run.copy_seconds;
    const double record_seconds =
        record_run.loop_seconds + record_run.copy_seconds;
    morven.push_back(run.seconds);
    limit.push_back(limit_seconds);
    per_record.push_back(record_seconds);
    copy.push_back(limit_run.copy_seconds);
    morven_cpu.push_back(run.cpu_seconds);
    limit_cpu.push_back(limit_run.cpu_seconds);
    ratio.push_back(run.seconds / limit_seconds);
    ratio_to_record.push_back(run.seconds / record_seconds);
    peak_kib = std::max(peak_kib, run.max_rss_kib);
    screen_bytes = std::max(screen_bytes, run.screen_bytes);
    // Morven's log holds the floors' change lines and one dated header.
    const long long header = log_growth - limit_run.log_bytes;
    all_done = all_done && run.ok && run.exit_code == 0 && header > 0 &&
               header < 100 && record_run.log_bytes == limit_run.log_bytes;
  }
};

struct BoardFigures {
  long users;
  bool clean;
  Series series[2];  // by Screen
};

void PrintHeading() {
  std::printf("%-14s %-11s %6s %7s %7s %7s %6s %7s %7s %6s %6s %8s %8s\n",
              "board", "screen", "rounds", "Morven", "limit", "per-rec", "copy",
              "a/limit", "a/p-rec", "a CPU", "l CPU", "peak KiB", "screen B");
}

void PrintSeries(const BoardFigures& board, Screen screen) {
  const Series& s = board.series[static_cast<int>(screen)];
  const std::string name =
      std::to_string(board.users) + (board.clean ? " clean" : " mix");
  std::printf(
      "%-14s %-11s %6zu %7.3f %7.3f %7.3f %6.3f %7.3f %7.3f %6.2f %6.2f %8ld "
      "%8lld%s\n",
      name.c_str(), NameOf(screen), s.morven.size(), Median(s.morven),
      Median(s.limit), Median(s.per_record), Median(s.copy), Median(s.ratio),
      Median(s.ratio_to_record), Median(s.morven_cpu), Median(s.limit_cpu),
      s.peak_kib, s.screen_bytes, s.all_done ? "" : "  RUN FAILED");
  (void)std::fflush(stdout);
}

// Seven rounds on every board: at a million users most of a clean board's
// run is the backup's flush, which moves with the disk's other traffic, and
// three rounds left its median at the mercy of one slow flush.
int RoundsFor(long /*users*/, const Options& options) {
  return options.rounds > 0 ? options.rounds : 7;
}

bool MeasureBoard(const Options& options, long users, bool clean,
                  BoardFigures* figures) {
  figures->users = users;
  figures->clean = clean;
  Board board;
  if (!MakeBoard(options.make_board, options.root, users, clean, &board)) {
    return false;
  }
  constexpr int kSteps = 4;  // the two floors, then Morven by Screen
  for (int round = 0; round < RoundsFor(users, options); ++round) {
    FloorResult floors[2];
    MorvenResult runs[2];
    long long logs[2] = {};
    // Each round takes the runs in another order, so that none of them
    // always comes after the same other one.
    for (int step = 0; step < kSteps; ++step) {
      const int which = (round + step) % kSteps;
      if (!RestoreBoard(board)) return false;
      if (which < 2) {
        const Floor floor = which == 0 ? Floor::kLimit : Floor::kPerRecord;
        floors[which] = TimeFloor(board, floor);
        if (!floors[which].ok) {
          Complain("run the floor on", board.dir);
          return false;
        }
        continue;
      }
      const auto screen = static_cast<Screen>(which - 2);
      runs[which - 2] = RunMorven(options.morven, board.dir, screen);
      logs[which - 2] = FileSize(board.LogPath());
    }
    for (int screen = 0; screen < 2; ++screen) {
      figures->series[screen].Add(runs[screen], floors[0], floors[1],
                                  logs[screen]);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(board.dir, ignored);
  std::filesystem::remove(board.pristine, ignored);
  return true;
}

// A run whose every open of USERS.DAT meets the bench's deny-all hold: the
// backup gives up at once, the count waits out the retry window, exit 105.
bool MeasureWait(const Options& options, MorvenResult* run) {
  Board board;
  if (!MakeBoard(options.make_board, options.root, 10, false, &board)) {
    return false;
  }
  DataFile hold;
  if (hold.OpenFile(board.UsersPath().c_str(), kOpenUpdate) == -1) {
    Complain("hold", board.UsersPath());
    return false;
  }
  *run = RunMorven(options.morven, board.dir, Screen::kNoTerminal);
  hold.Close();
  std::error_code ignored;
  std::filesystem::remove_all(board.dir, ignored);
  std::filesystem::remove(board.pristine, ignored);
  return true;
}

// A board opening USERS.DAT every few milliseconds through whole runs
// (BoardOpener): its waits while the pass and while the backup hold the
// file, and the runs against the limit, three rounds on one board (seven
// beside a board that retries at once, whose ratio to a run alone moves
// with two runs' flushes).
constexpr int kWaitRounds = 3;
constexpr int kRetryRounds = 7;
struct NodeWaits {
  const char* name = "";
  std::vector<double> pass, backup;  // every open's wait, every round
  long refused = 0;                  // opens refused, every round
};
struct WaitFigures {
  long users = 0;
  bool clean = false;
  std::vector<NodeWaits> nodes;
  std::vector<double> ratio, copy, morven;
  std::vector<double> alone, over_alone;  // --opener-retries: a run alone
  bool all_done = true;
};

double Longest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

bool MeasureBoardWaits(const Options& options, long users, bool clean,
                       WaitFigures* figures) {
  figures->users = users;
  figures->clean = clean;
  Board board;
  if (!MakeBoard(options.make_board, options.root, users, clean, &board)) {
    return false;
  }
  struct Node {
    const char* name;
    OpenerKind kind;
  };
  std::vector<Node> nodes = {{"", OpenerKind::kReadsForUpdate}};
  if (options.opener_writes) {
    nodes = {{" writer", OpenerKind::kWrites}, {" reader", OpenerKind::kReads}};
  } else if (options.opener_reads) {
    nodes = {{" reader", OpenerKind::kReads}};
  } else if (options.opener_retries) {
    nodes = {{" retrying", OpenerKind::kRetries}};
  }
  figures->nodes.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    figures->nodes[i].name = nodes[i].name;
  }
  const int rounds = options.opener_retries ? kRetryRounds : kWaitRounds;
  for (int round = 0; round < rounds; ++round) {
    if (!RestoreBoard(board)) return false;
    const FloorResult limit = TimeFloor(board, Floor::kLimit);
    if (!limit.ok || !RestoreBoard(board)) return false;
    if (options.opener_retries) {
      const MorvenResult alone =
          RunMorven(options.morven, board.dir, Screen::kNoTerminal);
      figures->all_done = figures->all_done && alone.ok && alone.exit_code == 0;
      figures->alone.push_back(alone.seconds);
      if (!RestoreBoard(board)) return false;
    }
    std::vector<std::unique_ptr<BoardOpener>> openers;
    openers.reserve(nodes.size());
    for (const Node& node : nodes) {
      openers.push_back(std::make_unique<BoardOpener>(
          board.UsersPath(), options.opener_pause_ms, node.kind));
    }
    const MorvenResult run =
        RunMorven(options.morven, board.dir, Screen::kNoTerminal);
    figures->all_done = figures->all_done && run.ok && run.exit_code == 0;
    // Stopped last first: a later opener's process holds what the parent
    // held when it was started, the earlier ones' stop pipes too.
    for (std::size_t i = openers.size(); i-- > 0;) {
      const OpenerWaits waits = openers[i]->Stop();
      NodeWaits& node = figures->nodes[i];
      figures->all_done = figures->all_done && waits.ok;
      node.pass.insert(node.pass.end(), waits.pass.begin(), waits.pass.end());
      node.backup.insert(node.backup.end(), waits.backup.begin(),
                         waits.backup.end());
      node.refused += waits.refused;
    }
    if (options.opener_retries) {
      figures->over_alone.push_back(run.seconds / figures->alone.back());
    }
    figures->morven.push_back(run.seconds);
    figures->copy.push_back(limit.copy_seconds);
    figures->ratio.push_back(run.seconds /
                             (limit.loop_seconds + limit.copy_seconds));
  }
  std::error_code ignored;
  std::filesystem::remove_all(board.dir, ignored);
  std::filesystem::remove(board.pristine, ignored);
  return true;
}

void PrintWaits(const WaitFigures& f) {
  for (const NodeWaits& n : f.nodes) {
    const std::string name =
        std::to_string(f.users) + (f.clean ? " clean" : " mix") + n.name;
    std::printf(
        "%-14s pass: %5zu opens, median %7.3f ms, longest %7.3f ms; backup: "
        "%3zu opens, median %7.3f ms, longest %7.3f ms (copy %6.3f s); "
        "Morven %6.3f s, a/limit %5.3f%s\n",
        name.c_str(), n.pass.size(), Median(n.pass) * 1e3,
        Longest(n.pass) * 1e3, n.backup.size(), Median(n.backup) * 1e3,
        Longest(n.backup) * 1e3, Median(f.copy), Median(f.morven),
        Median(f.ratio), f.all_done ? "" : "  RUN FAILED");
    if (!f.alone.empty()) {
      std::printf(
          "%-14s %ld opens refused; alone Morven %6.3f s, a/alone "
          "%5.3f\n",
          "", n.refused, Median(f.alone), Median(f.over_alone));
    }
  }
  (void)std::fflush(stdout);
}

// Prints a goal and the figures that meet or miss it; returns whether met.
__attribute__((format(printf, 2, 3))) bool Goal(bool met, const char* format,
                                                ...) {
  std::printf("  %-4s ", met ? "met" : "MISS");
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  return met;
}

int Usage() {
  (void)std::fprintf(stderr,
                     "usage: morven_bench MORVEN MAKE_BOARD DIR [--users "
                     "N]... [--rounds R] [--opener-pause-ms P] "
                     "[--opener-writes | --opener-reads | --opener-retries]\n");
  return 2;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  if (argc < 4) return false;
  // Morven is started from inside the board, so every path is made absolute.
  options->morven = std::filesystem::absolute(argv[1]).string();
  options->make_board = std::filesystem::absolute(argv[2]).string();
  options->root = std::filesystem::absolute(argv[3]).string();
  for (int i = 4; i < argc; ++i) {
    if (i + 1 < argc && std::strcmp(argv[i], "--users") == 0) {
      options->users.push_back(std::strtol(argv[++i], nullptr, 10));
    } else if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) {
      options->rounds = std::atoi(argv[++i]);
    } else if (i + 1 < argc && std::strcmp(argv[i], "--opener-pause-ms") == 0) {
      options->opener_pause_ms = std::strtod(argv[++i], nullptr);
    } else if (std::strcmp(argv[i], "--opener-writes") == 0) {
      options->opener_writes = true;
    } else if (std::strcmp(argv[i], "--opener-reads") == 0) {
      options->opener_reads = true;
    } else if (std::strcmp(argv[i], "--opener-retries") == 0) {
      options->opener_retries = true;
    } else {
      return false;
    }
  }
  if (options->users.empty()) {
    options->users = {kSmallUsers, 10000, 100000, 1000000};
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return Usage();
  const double started = Now();
  std::printf("morven_bench: %ld cores online; boards under %s\n",
              sysconf(_SC_NPROCESSORS_ONLN), options.root.c_str());
  std::printf(
      "Seconds, medians over the rounds. Morven (a): a whole run; limit: the "
      "job's limit,\nits block loop and its flushed backup copy; per-rec: the "
      "per-record loop and\nthe same copy; copy: the limit's copy alone; a "
      "CPU, l CPU: user + system time\nof Morven and of the limit.\n\n");
  PrintHeading();

  std::vector<BoardFigures> boards;
  for (long users : options.users) {
    for (bool clean : {false, true}) {
      BoardFigures figures{};
      if (!MeasureBoard(options, users, clean, &figures)) return 1;
      PrintSeries(figures, Screen::kTerminal);
      PrintSeries(figures, Screen::kNoTerminal);
      boards.push_back(figures);
    }
  }

  MorvenResult wait;
  if (!MeasureWait(options, &wait)) return 1;
  std::printf(
      "\nheld USERS.DAT: exit code %d after %.2f s, CPU %.3f s (user + "
      "system), peak %ld KiB\n",
      wait.exit_code, wait.seconds, wait.cpu_seconds, wait.max_rss_kib);

  const long largest =
      *std::max_element(options.users.begin(), options.users.end());
  std::printf(
      "\nA board's opens of USERS.DAT, one every %.1f ms, through whole runs "
      "at %ld users\n(no terminal, %d rounds; a/limit the median of the "
      "rounds):\n",
      options.opener_pause_ms, largest,
      options.opener_retries ? kRetryRounds : kWaitRounds);
  std::vector<WaitFigures> waits;
  for (bool clean : {false, true}) {
    WaitFigures figures;
    if (!MeasureBoardWaits(options, largest, clean, &figures)) return 1;
    PrintWaits(figures);
    waits.push_back(figures);
  }

  std::printf("\ngoals:\n");
  long low = kPeakGoalKib * 4, high = 0;
  double worst_ratio = 0, worst_small_ratio = 0;
  bool small = false;
  bool done = true;
  for (const BoardFigures& board : boards) {
    for (const Series& s : board.series) {
      low = std::min(low, s.peak_kib);
      high = std::max(high, s.peak_kib);
      done = done && s.all_done;
      if (board.users == largest) {
        worst_ratio = std::max(worst_ratio, Median(s.ratio));
      }
      if (board.users == kSmallUsers) {
        small = true;
        worst_small_ratio = std::max(worst_small_ratio, Median(s.ratio));
      }
    }
  }
  int missed = 0;
  missed += Goal(worst_ratio <= kRatioGoal,
                 "a/limit at %ld users, both boards, both screens: at worst "
                 "%.3f, at most %.2f",
                 largest, worst_ratio, kRatioGoal)
                ? 0
                : 1;
  if (small) {
    missed += Goal(worst_small_ratio <= kSmallRatioGoal,
                   "a/limit at %ld users, both boards, both screens: at worst "
                   "%.3f, at most %.1f",
                   kSmallUsers, worst_small_ratio, kSmallRatioGoal)
                  ? 0
                  : 1;
  }
  missed += Goal(high < kPeakGoalKib && high - low <= kPeakSpreadGoalKib,
                 "peak resident memory %ld..%ld KiB: under %ld KiB, spread "
                 "within %ld KiB",
                 low, high, kPeakGoalKib, kPeakSpreadGoalKib)
                ? 0
                : 1;
  missed += Goal(wait.cpu_seconds < kWaitCpuGoal &&
                     wait.exit_code == kExitUsersNotOpened,
                 "waiting out the retry window: %.3f s CPU, under %.1f s, "
                 "exit code %d",
                 wait.cpu_seconds, kWaitCpuGoal, kExitUsersNotOpened)
                ? 0
                : 1;
  double longest_pass = 0, worst_opened_ratio = 0, worst_over_alone = 0;
  for (const WaitFigures& f : waits) {
    for (const NodeWaits& n : f.nodes) {
      longest_pass = std::max(longest_pass, Longest(n.pass));
    }
    worst_opened_ratio = std::max(worst_opened_ratio, Median(f.ratio));
    worst_over_alone = std::max(worst_over_alone, Median(f.over_alone));
    done = done && f.all_done;
  }
  if (options.opener_retries) {
    // Its opens wait out the pass, kept out by the lease, by design.
    missed += Goal(worst_over_alone <= kRetriesRatioGoal,
                   "a run beside a board that retries a refused open at "
                   "once, both boards: at worst %.3f of a run alone, at most "
                   "%.1f",
                   worst_over_alone, kRetriesRatioGoal)
                  ? 0
                  : 1;
  } else {
    missed += Goal(longest_pass < kPassWaitGoal,
                   "a board's longest wait for USERS.DAT during the pass: "
                   "%.3f ms, under %.1f ms",
                   longest_pass * 1e3, kPassWaitGoal * 1e3)
                  ? 0
                  : 1;
    missed += Goal(worst_opened_ratio <= kRatioGoal,
                   "a/limit with the board opening USERS.DAT, both boards: "
                   "at worst %.3f, at most %.2f",
                   worst_opened_ratio, kRatioGoal)
                  ? 0
                  : 1;
  }
  missed += Goal(done,
                 "every run ended with code 0 and logged what the floors "
                 "logged")
                ? 0
                : 1;
  std::printf("\n%s; bench time %.0f s\n",
              missed == 0 ? "all goals met" : "GOALS MISSED", Now() - started);
  // A goal missed is a finding, not a failure of the bench: only runs that
  // did not do their work fail it.
  return done ? 0 : 1;
}
