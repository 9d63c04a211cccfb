#include "support/dosbox_run_posix.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "telegard.h"

namespace {

constexpr auto kReportTimeout = std::chrono::minutes(1);
constexpr auto kPoll = std::chrono::milliseconds(10);

// The path of `program` along PATH, or "".
std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A machine that starts at once and makes no noise: no sound devices, no
// joystick, serial or network, the process's priority left as it is, and
// the DOS commands in its autoexec, ending in its exit.
std::string Configuration(const std::string& drive_c,
                          const std::vector<std::string>& commands) {
  std::string conf =
      "[sdl]\n"
      "output=surface\n"
      "priority=normal,normal\n"
      "waitonerror=false\n"
      "[cpu]\n"
      "cycles=max\n"
      "[mixer]\n"
      "nosound=true\n"
      "[midi]\n"
      "mpu401=none\n"
      "mididevice=none\n"
      "[sblaster]\n"
      "sbtype=none\n"
      "oplmode=none\n"
      "[gus]\n"
      "gus=false\n"
      "[speaker]\n"
      "pcspeaker=false\n"
      "tandy=off\n"
      "disney=false\n"
      "[joystick]\n"
      "joysticktype=none\n"
      "[serial]\n"
      "serial1=disabled\n"
      "serial2=disabled\n"
      "[ipx]\n"
      "ipx=false\n"
      "[autoexec]\n";
  conf += "mount c \"" + drive_c + "\"\n";
  conf += std::string("mount d \"") + DOS_PROGRAMS_DIR + "\"\n";
  conf += "c:\n";
  for (const std::string& command : commands) conf += command + "\n";
  conf += "exit\n";
  return conf;
}

void Put(std::string& record, std::size_t offset, const std::string& text) {
  record[offset] = static_cast<char>(text.size());
  record.replace(offset + 1, text.size(), text);
}

std::string Mark(uint32_t marker, const char* lane, const char* town) {
  std::string record(kUserRecordSize, '\0');
  for (std::size_t j = 0; j < record.size(); ++j) {
    record[j] = static_cast<char>((7 * j + marker) & 0xFF);
  }
  const std::string number = std::to_string(marker);
  Put(record, kUserNameOffset, "MARK " + number);
  Put(record, kAddress1Offset, number + lane);
  Put(record, kAddress2Offset, town);
  return record;
}

}  // namespace

std::string MarkedRecordBytes(uint32_t marker) {
  return Mark(marker, " mark lane", "board town, me");
}

std::string CorrectedMarkBytes(uint32_t marker) {
  return Mark(marker, " Mark Lane", "Board Town, ME");
}

bool DosBoxRun::Available() {
  return !OnPath("dosbox").empty() && !OnPath("setpriv").empty() &&
         Exists(std::string(DOS_PROGRAMS_DIR) + "/HOLD.COM") &&
         Exists(std::string(DOS_PROGRAMS_DIR) + "/MARK.COM") &&
         Exists(std::string(DOS_PROGRAMS_DIR) + "/OPENLOOP.COM") &&
         Exists(OPEN_TIMER_LIBRARY);
}

DosBoxRun::DosBoxRun(const std::string& drive_c,
                     const std::vector<std::string>& commands,
                     const std::string& scratch, const std::string& timed_file)
    : drive_c_(drive_c), scratch_(scratch) {
  const std::string conf = scratch + "/dosbox.conf";
  WriteFileBytes(conf, Configuration(drive_c, commands));
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + scratch,
                                  "SDL_VIDEODRIVER=dummy",
                                  "SDL_AUDIODRIVER=dummy"};
  if (!timed_file.empty()) {
    env.push_back(std::string("LD_PRELOAD=") + OPEN_TIMER_LIBRARY);
    env.push_back("OPEN_TIMER_FILE=" + timed_file);
    env.push_back("OPEN_TIMER_LOG=" + scratch + "/opens.log");
  }
  // Through the shell, for what DOSBox prints to go to a file: a pipe
  // nobody read would stop it once full. Under setpriv, for DOSBox to be
  // killed with the test that started it, should the test die first: a
  // board left running would hold or keep opening its files.
  const std::vector<std::string> argv = {
      OnPath("setpriv"), "--pdeathsig", "KILL",
      "/bin/sh",         "-c",          "exec \"$0\" -conf \"$1\" >\"$2\" 2>&1",
      OnPath("dosbox"),  conf,          scratch + "/output"};
  const Stdio io[3] = {Stdio::kNull, Stdio::kNull, Stdio::kNull};
  run_ = std::make_unique<DetachedRun>(argv, env, scratch, io);
}

DosBoxRun::~DosBoxRun() = default;

std::string DosBoxRun::AwaitReport(const std::string& name) {
  const std::string path = drive_c_ + "/" + name;
  const auto deadline = std::chrono::steady_clock::now() + kReportTimeout;
  for (;;) {
    // DOSBox is asked whether it runs before the file is read, so that a
    // report written just before it quit is still found.
    const bool running = run_->Running();
    const std::string text = ReadFile(path);
    const std::size_t end = text.find("\r\n");
    if (end != std::string::npos) return text.substr(0, end);
    if (!running || std::chrono::steady_clock::now() > deadline) return "";
    std::this_thread::sleep_for(kPoll);
  }
}

std::string DosBoxRun::Output() const { return ReadFile(scratch_ + "/output"); }

std::vector<TimedOpen> DosBoxRun::TimedOpens() const {
  std::vector<TimedOpen> opens;
  std::istringstream lines(ReadFile(scratch_ + "/opens.log"));
  for (TimedOpen open; lines >> open.began_ns >> open.took_ns;) {
    opens.push_back(open);
  }
  return opens;
}
