// make_board: writes a sample board tree that looks like a real one, for a
// first run, the end-to-end tests and the benchmarks.
//
//   make_board DIR [--users N] [--seed S] [--clean] [--prefix DOSDIR]
//   make_board --help
//
// DIR/CONFIG.TG names DIR/DATA (USERS.DAT of N users) and DIR/LOGS. By default
// the paths in CONFIG.TG are relative ("DATA\", "LOGS\"), so Morven run from
// DIR finds everything; with --prefix 'C:\BBS\' they read C:\BBS\DATA\ and
// C:\BBS\LOGS\, as a board under an emulator writes them. --clean writes only
// addresses that need no correction.
#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "telegard.h"

namespace {

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 2654435761u + 1) {}
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33);
  }
  const char* Pick(const std::vector<const char*>& from) {
    return from[Next() % from.size()];
  }

 private:
  uint64_t state_;
};

// Streets and cities as boards hold them; "\x90" and "\x82" are the board's
// code page for a capital E acute and a small e acute.
const std::vector<const char*> kStreets = {
    "123 main street",
    "123 MAIN STREET",
    "42 Elm St",
    "po box 55",
    "P.O. Box 77",
    "p.o. box 1234",
    "PO BOX 9",
    "RR 2 BOX 19",
    "1 Campo Verde",
    "McDonald Rd",
    "7 rue de l'\x90glise",
    "18 OAK AVENUE",
    "apt. 4b, 9 pine",
    "",
    "221b baker st",
};
const std::vector<const char*> kCities = {
    "springfield, il 62704",
    "SPRINGFIELD, IL",
    "Springfield, Il",
    "Portland, OR 97201",
    "montr\202al, qc",
    "APO AE 09012",
    "Austin, tx",
    "TORONTO, ON",
    "",
    "Bangor, ME 04401",
};
const std::vector<const char*> kCleanStreets = {
    "123 Main St", "PO Box 12", "P.O. Box 5", "McDonald Rd", "42 Elm St"};
const std::vector<const char*> kCleanCities = {
    "Springfield, IL 62704", "Portland, OR 97201", "Bangor, ME 04401"};
const std::vector<const char*> kFirst = {"John", "Mary", "Li",   "Ana", "Sam",
                                         "Joe",  "Kim",  "Ravi", "Eve", "Tom"};
const std::vector<const char*> kLast = {"Smith", "Jones",   "Nguyen", "Garcia",
                                        "Brown", "MacLeod", "O'Hara", "Wu"};

void PutString(std::vector<unsigned char>& record, std::size_t offset,
               std::size_t capacity, const std::string& text) {
  const std::size_t n = text.size() < capacity ? text.size() : capacity;
  record[offset] = static_cast<unsigned char>(n);
  std::memcpy(&record[offset + 1], text.data(), n);
  std::memset(&record[offset + 1 + n], 0, capacity - n);
}

std::vector<unsigned char> MakeUser(long number, bool clean, Random& random) {
  std::vector<unsigned char> record(kUserRecordSize);
  // The board's other fields (flags, dates, counters) as arbitrary bytes:
  // Morven must write every one of them back as it found it.
  for (auto& byte : record) byte = static_cast<unsigned char>(random.Next());
  const std::string real =
      std::string(random.Pick(kFirst)) + " " + random.Pick(kLast);
  // A handle is unique on a board: the user's number tells two of the same
  // name apart.
  std::string handle =
      number == 1 ? "SYSOP" : real + " " + std::to_string(number);
  for (auto& c : handle) c = static_cast<char>(std::toupper(c));
  PutString(record, kUserNameOffset, kNameCapacity, handle);
  PutString(record, kRealNameOffset, kNameCapacity, real);
  PutString(record, kAddress1Offset, kAddress1Capacity,
            clean ? random.Pick(kCleanStreets) : random.Pick(kStreets));
  PutString(record, kAddress2Offset, kAddress2Capacity,
            clean ? random.Pick(kCleanCities) : random.Pick(kCities));
  char zip[16];
  (void)std::snprintf(zip, sizeof zip, "%05u", random.Next() % 100000);
  PutString(record, kPostalCodeOffset, kPostalCodeCapacity, zip);
  char phone[24];
  (void)std::snprintf(phone, sizeof phone, "%03u-%03u-%04u",
                      random.Next() % 1000, random.Next() % 1000,
                      random.Next() % 10000);
  PutString(record, kPhoneOffset, kPhoneCapacity, phone);
  // Now and then a damaged length byte, which Morven must leave alone.
  if (!clean && number % 97 == 0) record[kAddress1Offset] = 0xC8;
  return record;
}

bool WriteConfig(const std::string& dir, const std::string& prefix) {
  std::vector<unsigned char> image(kConfigImageSize, 0);
  image[kConfigVersionOffset] = 0x02;
  image[kConfigVersionOffset + 1] = 0x03;
  const char* names[] = {"DATA\\", "TEXT\\", "MSGS\\", "MENUS\\", "LOGS\\"};
  for (std::size_t i = 0; i < 5; ++i) {
    PutString(image, kConfigDataPathOffset + i * kConfigPathFieldSize,
              kConfigPathFieldSize - 1, prefix + names[i]);
  }
  FILE* f = std::fopen((dir + "/CONFIG.TG").c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  return std::fclose(f) == 0 && ok;
}

bool WriteUsers(const std::string& dir, long users, bool clean,
                Random& random) {
  FILE* f = std::fopen((dir + "/DATA/USERS.DAT").c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  for (long k = 1; k <= users && ok; ++k) {
    const auto record = MakeUser(k, clean, random);
    ok = std::fwrite(record.data(), 1, record.size(), f) == record.size();
  }
  return std::fclose(f) == 0 && ok;
}

bool MakeDirectory(const std::string& path) {
  std::error_code error;
  // An existing directory is no error.
  std::filesystem::create_directory(path, error);
  if (error) errno = error.value();
  return !error;
}

// The most users a USERS.DAT may hold: its length must fit the long in
// which the board (and Morven) measure a file.
constexpr long kMostUsers = 0x7FFFFFFF / static_cast<long>(kUserRecordSize);
// The longest --prefix: the longest directory name after it must still fit
// CONFIG.TG's path field.
constexpr std::size_t kLongestPrefix =
    kConfigPathFieldSize - 1 - std::string_view("MENUS\\").size();

struct Options {
  std::string dir;
  long users = 300;
  uint64_t seed = 1;
  bool clean = false;
  std::string prefix;
  bool help = false;
};

constexpr const char* kUsage =
    "usage: make_board DIR [--users N] [--seed S] [--clean] "
    "[--prefix DOSDIR]\n"
    "       make_board --help\n";

int Usage() {
  (void)std::fputs(kUsage, stderr);
  return 2;
}

// --help's text on standard output: 0, or 1 when it could not be written.
int Help() {
  (void)std::printf(
      "%s\n"
      "Writes a sample board: DIR/CONFIG.TG (version 3.02), which names\n"
      "DIR/DATA and DIR/LOGS, and DIR/DATA/USERS.DAT of N users whose\n"
      "addresses mix what real boards hold. An existing DIR is written into.\n"
      "\n"
      "  --users N        the number of users, 0 to %ld (default 300)\n"
      "  --seed S         the seed of the mix, 0 to 2^64 - 1 (default 1)\n"
      "  --clean          only addresses that need no correction\n"
      "  --prefix DOSDIR  the directories in CONFIG.TG under DOSDIR, such as\n"
      "                   'C:\\BBS\\', at most %zu characters (default none:\n"
      "                   DATA\\ and LOGS\\, relative to the board)\n"
      "  --help           print this text\n",
      kUsage, kMostUsers, kLongestPrefix);
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}

// A whole decimal number from `least` to `most`, nothing before or after it.
template <typename Number>
std::optional<Number> ParseNumber(const char* text, Number least, Number most) {
  Number value{};
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || value < least || value > most) {
    return std::nullopt;
  }
  return value;
}

int Refuse(const char* option, const char* value, const char* expected) {
  (void)std::fprintf(stderr, "make_board: --%s %s: %s\n", option, value,
                     expected);
  return 2;
}

// Takes one option (getopt_long's `opt` and its `value`) into `options`;
// 0, or the exit code of a refusal, its message written.
int TakeOption(int opt, const char* value, Options* options) {
  char expected[64];
  switch (opt) {
    case 'u':
      if (const auto users = ParseNumber<long>(value, 0, kMostUsers)) {
        options->users = *users;
        return 0;
      }
      (void)std::snprintf(expected, sizeof expected,
                          "expected a number of users from 0 to %ld",
                          kMostUsers);
      return Refuse("users", value, expected);
    case 's':
      if (const auto seed = ParseNumber<uint64_t>(value, 0, UINT64_MAX)) {
        options->seed = *seed;
        return 0;
      }
      return Refuse("seed", value, "expected a number from 0 to 2^64 - 1");
    case 'c':
      options->clean = true;
      return 0;
    case 'h':
      options->help = true;
      return 0;
    case 'p':
      if (std::strlen(value) <= kLongestPrefix) {
        options->prefix = value;
        return 0;
      }
      (void)std::snprintf(expected, sizeof expected,
                          "expected at most %zu characters", kLongestPrefix);
      return Refuse("prefix", value, expected);
    default:  // getopt_long has said what it did not understand
      return Usage();
  }
}

// Fills `options` from the command line: long options only, and exactly one
// DIR among them unless --help is given. 0, or the exit code of a refusal,
// its message written.
int ParseOptions(int argc, char** argv, Options* options) {
  static const option kLongOptions[] = {
      {"users", required_argument, nullptr, 'u'},
      {"seed", required_argument, nullptr, 's'},
      {"clean", no_argument, nullptr, 'c'},
      {"prefix", required_argument, nullptr, 'p'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  int opt = 0;
  while ((opt = getopt_long(argc, argv, "", kLongOptions, nullptr)) != -1) {
    if (const int refused = TakeOption(opt, optarg, options); refused != 0) {
      return refused;
    }
  }
  if (options->help) return 0;
  if (optind + 1 != argc) return Usage();
  options->dir = argv[optind];
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const int refused = ParseOptions(argc, argv, &options); refused != 0) {
    return refused;
  }
  if (options.help) return Help();
  const std::string& dir = options.dir;
  Random random(options.seed);
  if (!MakeDirectory(dir) || !MakeDirectory(dir + "/DATA") ||
      !MakeDirectory(dir + "/LOGS") || !WriteConfig(dir, options.prefix) ||
      !WriteUsers(dir, options.users, options.clean, random)) {
    (void)std::fprintf(stderr, "make_board: cannot write %s: %s\n", dir.c_str(),
                       std::strerror(errno));
    return 1;
  }
  std::printf("Sample board in %s: %ld users.\n", dir.c_str(), options.users);
  return 0;
}
