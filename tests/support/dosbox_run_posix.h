// The real DOSBox for tests: a board's DOS programs run under it headless,
// in the background, beside a run of Morven. Drive C: is the board's host
// directory and drive D: the test programs (tests/dos/*.asm, assembled in
// the build): HOLD holds a file open, MARK writes a marked record, OPENLOOP
// keeps opening a file and writing marked records. Each reports in a file
// of its own on drive C:, which the test waits for.
//
// DOSBox's clock inside the machine stands still while a DOS call waits in
// the host, so the programs time their opens by the real-time clock (whole
// seconds of the host's), and the open timer preloaded into DOSBox times
// each host open of one file to the nanosecond.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/detached_run_posix.h"

// The marked record of `marker` as MARK and OPENLOOP write it: byte j is
// (7 * j + marker) mod 256, then the user name "MARK <marker>", address1
// "<marker> mark lane" and address2 "board town, me".
std::string MarkedRecordBytes(uint32_t marker);
// The same record with the two addresses as Morven corrects them:
// "<marker> Mark Lane" and "Board Town, ME".
std::string CorrectedMarkBytes(uint32_t marker);

// One host open of the timed file, as the open timer saw it: when it began
// (nanoseconds of CLOCK_REALTIME) and how long it took.
struct TimedOpen {
  long long began_ns = 0;
  long long took_ns = 0;
};

class DosBoxRun {
 public:
  // Whether DOSBox and the assembled programs are there to be run.
  static bool Available();

  // Starts DOSBox with `drive_c` as C: and runs `commands` there one after
  // the other (DOS command lines, from C:\, "D:\HOLD ..."), then quits.
  // Its configuration, its home, what it prints and the open timer's log
  // are kept in `scratch`; the open timer times the host opens of
  // `timed_file` (a host path) when one is given.
  DosBoxRun(const std::string& drive_c,
            const std::vector<std::string>& commands,
            const std::string& scratch, const std::string& timed_file = "");
  // Kills DOSBox if it still runs.
  ~DosBoxRun();
  DosBoxRun(const DosBoxRun&) = delete;
  DosBoxRun& operator=(const DosBoxRun&) = delete;

  pid_t pid() const { return run_->pid(); }

  // Waits until a DOS program has written the report `name` on drive C:
  // (a whole line) and returns its text without the line end; "" when
  // DOSBox ended without it or none came within a minute.
  std::string AwaitReport(const std::string& name);
  // Whether DOSBox is still running.
  bool Running() { return run_->Running(); }
  // Waits for DOSBox to quit: its exit code, or -1 when it was killed
  // after a minute.
  int Wait() { return run_->Wait(); }
  // What DOSBox printed, for a failure's message.
  std::string Output() const;
  // The timed file's host opens so far, in the order they ended.
  std::vector<TimedOpen> TimedOpens() const;

 private:
  std::string drive_c_;
  std::string scratch_;
  std::unique_ptr<DetachedRun> run_;
};
