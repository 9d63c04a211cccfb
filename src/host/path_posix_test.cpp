/*
 * Runs the POSIX path functions against real files and the real environment, since their results
 * depend on what is on disk. A test first builds a small tree in a temporary directory, sets the
 * current directory and the drive or PATH variables, and then compares the returned strings. The
 * larger tables drive parameterized tests and write "{dir}" for the temporary directory, whose
 * name is known only at run time; Expand() fills it in just before the call. Lookups that need an
 * ordinary user's rights run through RunAsNobody(), which hands back a single character.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/path.h"
#include "support/files.h"
#include "support/other_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace host {
namespace {

// Replaces every "{dir}" in `text` with `dir`.
std::string Expand(std::string text, const std::string& dir) {
  const std::string marker = "{dir}";
  // The search resumes behind the inserted text, so a directory whose own name held the marker
  // would not be expanded again and the loop ends. With "/tmp/x" for `dir`, "{dir}/a:{dir}/b" is
  // replaced at 0, searched on from 6, and becomes "/tmp/x/a:/tmp/x/b".
  for (auto at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + dir.size())) {
    text.replace(at, marker.size(), dir);
  }
  return text;
}

// Gives a host directory its DOS spelling, so that a case can pass the temporary directory in as a
// path without a drive: "/tmp/x" becomes "\tmp\x". The parameter is a copy, and the caller's
// string keeps its slashes for the expected value.
std::string WithBackslashes(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// A tree in a temporary directory, which is also the current directory;
// C: is mapped to its "c" directory, D: to nothing.
class PathFixture {
 protected:
  // Makes each file; a name ending in '/' makes just the directory.
  void Make(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
      // A directory is made by writing a placeholder into it: "c/" becomes the file "c/.keep".
      // back() needs a name that is not empty.
      dir_.Write(file.back() == '/' ? file + ".keep" : file, "x");
    }
  }

  // Declared first because the members below build their values from its path; being destroyed in
  // reverse order, it also outlives them.
  TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
  ScopedEnv drive_c_{"MORVEN_DRIVE_C", dir_.path() + "/c"};
  ScopedEnv drive_d_{"MORVEN_DRIVE_D", std::nullopt};
};

// One row of the mapping table. `files` must list whatever the lookup should meet, since a name
// that is not on disk comes back as given. Leaving out `drive_c` keeps the fixture's mapping.
struct PathCase {
  const char* name;
  std::vector<std::string> files;  // below the temporary directory
  std::string dos_path;            // "{dir}" is the directory, in backslashes
  std::string expected;            // "{dir}" is the directory
  std::optional<std::string> drive_c = std::nullopt;  // else "{dir}/c"
};
// A case shows as its name wherever GoogleTest prints it (the test list,
// and so CTest's names), not as the bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest builds a new fixture for each case, so a file made for one row cannot turn up as a
// case variant in another.
class ToHostPathTest : public PathFixture,
                       public ::testing::TestWithParam<PathCase> {};

TEST_P(ToHostPathTest, MapsToTheHostPath) {
  const PathCase& c = GetParam();
  Make(c.files);
  // Holds a second setting of the variable only for rows that bring their own. It is made after
  // the fixture's and destroyed before it, so the two nest.
  std::optional<ScopedEnv> drive;
  if (c.drive_c)
    drive.emplace("MORVEN_DRIVE_C", Expand(*c.drive_c, dir_.path()));
  // The input gets the directory in backslashes and the expected value gets it in slashes, so a
  // rooted row also checks that the separators are converted.
  const std::string dos = Expand(c.dos_path, WithBackslashes(dir_.path()));
  EXPECT_EQ(ToHostPath(dos.c_str()), Expand(c.expected, dir_.path()))
      << "DOS path " << dos;
}

// The rows need a file system that tells case apart; otherwise the exact lookup would already
// succeed for a variant. In FirstVariantInByteOrder "Users.dat" wins because 'U' (0x55) sorts
// before 'u' (0x75). In OnlyAsciiLettersFold the last bytes of the accented letters, 0xA9 and
// 0x89, differ and are not folded, so the name stays as given. In MappedDirectoryTakenAsGiven
// "{dir}/C" does not exist, yet it is not corrected to "c": only components below the mapping are
// matched.
const PathCase kPathCases[] = {
    {"MappedDrive",
     {"c/BBS/DATA/USERS.DAT"},
     "C:\\BBS\\DATA\\USERS.DAT",
     "{dir}/c/BBS/DATA/USERS.DAT"},
    {"LowerCaseDriveLetter",
     {"c/BBS/DATA/USERS.DAT"},
     "c:\\BBS\\DATA\\USERS.DAT",
     "{dir}/c/BBS/DATA/USERS.DAT"},
    {"MixedAndRepeatedSeparators",
     {"c/BBS/DATA/USERS.DAT"},
     "C:/BBS\\\\DATA//\\USERS.DAT",
     "{dir}/c/BBS/DATA/USERS.DAT"},
    {"DriveRelativeIsFromTheDrivesRoot",
     {"c/BBS/DATA/USERS.DAT"},
     "C:BBS\\DATA\\USERS.DAT",
     "{dir}/c/BBS/DATA/USERS.DAT"},
    {"DriveRoot", {"c/"}, "C:\\", "{dir}/c/"},
    {"DriveAlone", {"c/"}, "C:", "{dir}/c"},
    {"MappingWithTrailingSlash",
     {"c/BBS/USERS.DAT"},
     "C:\\BBS\\USERS.DAT",
     "{dir}/c/BBS/USERS.DAT",
     "{dir}/c//"},
    {"MappedDirectoryTakenAsGiven",
     {"c/BBS/USERS.DAT"},
     "C:\\BBS\\USERS.DAT",
     "{dir}/C/BBS/USERS.DAT",
     "{dir}/C"},
    {"FileInAnotherCase",
     {"c/BBS/DATA/users.dat"},
     "C:\\BBS\\DATA\\USERS.DAT",
     "{dir}/c/BBS/DATA/users.dat"},
    {"DirectoriesInAnotherCase",
     {"c/bbs/Data/USERS.DAT"},
     "C:\\BBS\\DATA\\USERS.DAT",
     "{dir}/c/bbs/Data/USERS.DAT"},
    {"ExactNameBeforeVariant",
     {"c/DATA/users.dat", "c/DATA/USERS.DAT"},
     "C:\\DATA\\USERS.DAT",
     "{dir}/c/DATA/USERS.DAT"},
    {"ExactLowerCaseNameBeforeVariant",
     {"c/DATA/users.dat", "c/DATA/USERS.DAT"},
     "C:\\DATA\\users.dat",
     "{dir}/c/DATA/users.dat"},
    {"FirstVariantInByteOrder",
     {"c/DATA/uSERS.DAT", "c/DATA/Users.dat", "c/DATA/users.dat"},
     "C:\\DATA\\USERS.DAT",
     "{dir}/c/DATA/Users.dat"},
    {"NewFileBesideAVariantIsTheVariant",
     {"c/DATA/shortmsg.dat"},
     "C:\\DATA\\SHORTMSG.DAT",
     "{dir}/c/DATA/shortmsg.dat"},
    {"NewFileKeepsItsName",
     {"c/data/USERS.DAT"},
     "C:\\DATA\\MORVEN.LOG",
     "{dir}/c/data/MORVEN.LOG"},
    {"BelowAMissingDirectoryAllKeptAsGiven",
     {"c/DATA/"},
     "C:\\DATA\\New\\Sub.Dat",
     "{dir}/c/DATA/New/Sub.Dat"},
    {"DotComponentsPassThrough",
     {"c/bbs/data/USERS.DAT"},
     "C:\\BBS\\.\\DATA\\..\\DATA\\USERS.DAT",
     "{dir}/c/bbs/./data/../data/USERS.DAT"},
    {"TrailingSeparatorKept",
     {"c/BBS/data/"},
     "C:\\BBS\\DATA\\",
     "{dir}/c/BBS/data/"},
    {"OnlyAsciiLettersFold",
     {"c/caf\xc3\xa9.dat"},
     "C:\\CAF\xc3\x89.DAT",
     "{dir}/c/CAF\xc3\x89.DAT"},
    {"NoDriveRootedIsFromTheHostRoot",
     {"c/BBS/DATA/users.dat"},
     "{dir}\\C\\bbs\\DATA\\USERS.DAT",
     "{dir}/c/BBS/DATA/users.dat"},
    {"NoDriveRelativeIsFromTheCurrentDirectory",
     {"c/BBS/DATA/users.dat"},
     "C\\bbs/DATA\\USERS.DAT",
     "c/BBS/DATA/users.dat"},
    {"NoDriveDotRelative", {"CONFIG.TG"}, ".\\config.tg", "./CONFIG.TG"},
    {"NoDriveNewFile", {}, "CONFIG.TG", "CONFIG.TG"},
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Path, ToHostPathTest, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return info.param.name; });

// The parameter is the value of MORVEN_DRIVE_D: nullptr leaves it unset as the fixture has it, ""
// sets it to nothing. Both must count as unmapped.
class UnmappedDriveTest : public PathFixture,
                          public ::testing::TestWithParam<const char*> {};

// Nothing may be read, made or created through a drive nobody mapped, and
// nothing may land in the current directory instead.
TEST_P(UnmappedDriveTest, LeadsNowhere) {
  std::optional<ScopedEnv> empty;
  if (GetParam() != nullptr) empty.emplace("MORVEN_DRIVE_D", GetParam());
  // A decoy in the current directory: if the drive were simply dropped, "D:BBS\USERS.DAT" would
  // become "BBS/USERS.DAT" and the open below would succeed.
  dir_.Write("BBS/USERS.DAT", "x");

  for (const char* dos :
       {"D:\\BBS\\USERS.DAT", "D:BBS\\USERS.DAT", "d:USERS.DAT"}) {
    const std::string host = ToHostPath(dos);
    EXPECT_EQ(open(host.c_str(), O_RDONLY), -1) << dos << " -> " << host;
    // O_CREAT would make a missing file in an ordinary directory. Here the path runs through
    // /dev/null, which is no directory, so creating fails for the superuser too.
    EXPECT_EQ(open(host.c_str(), O_WRONLY | O_CREAT, 0666), -1) << host;
  }
  EXPECT_NE(mkdir(ToHostPath("D:\\NEWDIR").c_str(), 0777), 0);
  // The drive alone has no components, which leaves just the variable's name below /dev/null; that
  // must not be creatable either.
  EXPECT_NE(mkdir(ToHostPath("D:").c_str(), 0777), 0);
  EXPECT_FALSE(Exists(dir_.path() + "/USERS.DAT"));
  EXPECT_FALSE(Exists(dir_.path() + "/NEWDIR/.keep"));
  struct stat st {};
  EXPECT_NE(stat((dir_.path() + "/NEWDIR").c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Path, UnmappedDriveTest,
                         ::testing::Values(nullptr, ""), [](const auto& info) {
                           return info.param == nullptr ? "Unset" : "Empty";
                         });

// The variable to set is named for a drive nobody mapped (unset or empty),
// in the letter's upper case; a mapped drive or a path without one names
// none. What a message shows is absolute and has no "." in it.
TEST(ShownPathTest, NamesTheUnmappedDriveAndTheAbsoluteHostPath) {
  TempDir dir;
  const ScopedCwd cwd(dir.path());
  const ScopedEnv drive_c("MORVEN_DRIVE_C", dir.path() + "/c");
  const ScopedEnv drive_d("MORVEN_DRIVE_D", std::nullopt);
  const ScopedEnv drive_e("MORVEN_DRIVE_E", "");
  const struct {
    const char* dos_path;
    const char* variable;
  } drives[] = {
      {"C:\\BBS\\USERS.DAT", ""},
      {"D:\\BBS\\USERS.DAT", "MORVEN_DRIVE_D"},
      {"d:USERS.DAT", "MORVEN_DRIVE_D"},
      {"E:\\USERS.DAT", "MORVEN_DRIVE_E"},
      {"BBS\\USERS.DAT", ""},
      {"/srv/bbs/USERS.DAT", ""},
      {"", ""},
  };
  for (const auto& c : drives) {
    EXPECT_EQ(UnmappedDriveVariable(c.dos_path), c.variable) << c.dos_path;
  }
  // ShownHostPath() completes a relative path from the current directory as the system reports it,
  // which can differ from the name the temporary directory was given when a symbolic link is on
  // the way. Relative rows therefore expect `here`, and the mapped one dir.path().
  const std::string here = std::filesystem::current_path().string();
  const struct {
    const char* dos_path;
    std::string shown;
  } paths[] = {
      {"C:\\BBS\\USERS.DAT", dir.path() + "/c/BBS/USERS.DAT"},
      {"DATA\\USERS.DAT", here + "/DATA/USERS.DAT"},
      {".\\CONFIG.TG", here + "/CONFIG.TG"},
      {"./CONFIG.TG", here + "/CONFIG.TG"},
      {"/srv/bbs/./DATA/USERS.DAT", "/srv/bbs/DATA/USERS.DAT"},
      {"", ""},
  };
  for (const auto& c : paths) {
    EXPECT_EQ(ShownHostPath(c.dos_path), c.shown) << c.dos_path;
  }
}

// A directory that can be searched but not listed still leads to the exact
// names in it; a name in another case is kept as given, not lost. Looked up
// as nobody, since the superuser lists any directory.
TEST(PathLookupTest, UnlistableDirectoryKeepsNamesAsGiven) {
  TempDir dir;
  ScopedEnv drive("MORVEN_DRIVE_C", dir.path());
  dir.Write("BBS/DATA/USERS.DAT", "x");
  dir.Write("BBS/data2/USERS.DAT", "x");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Search permission without read permission: a known name can still be reached, but opendir()
  // fails. "DATA" is thus found exactly, while "DATA2" cannot be matched to "data2" and stays as
  // it is.
  ASSERT_EQ(chmod((dir.path() + "/BBS").c_str(), 0111), 0);

  // Each failed check has its own character, since that is all the caller gets to tell them apart.
  const char result = RunAsNobody([&] {
    if (ToHostPath("C:\\BBS\\DATA\\USERS.DAT") !=
        dir.path() + "/BBS/DATA/USERS.DAT") {
      return 'D';
    }
    if (ToHostPath("C:\\BBS\\DATA2\\USERS.DAT") !=
        dir.path() + "/BBS/DATA2/USERS.DAT") {
      return '2';
    }
    return '1';
  });
  // The lambda never returns 'S', so this value comes from RunAsNobody() itself.
  if (result == 'S') GTEST_SKIP() << "cannot give up the superuser";
  EXPECT_EQ(result, '1') << "D: DATA not found as it is; 2: DATA2 lost";
}

struct SearchCase {
  const char* name;
  std::vector<std::string> files;   // below the temporary directory
  std::optional<std::string> path;  // PATH, "{dir}" the directory; or unset
  std::string wanted;
  std::optional<std::string> found;  // "{dir}" the directory; or none found
};
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

// The current directory is "work" in the temporary directory.
class SearchPathTest : public ::testing::TestWithParam<SearchCase> {
 protected:
  TempDir dir_;
  // Writing this file creates "work", which has to exist before `cwd_` enters it; the order of the
  // three members matters.
  std::string made_ = dir_.Write("work/.keep", "");
  ScopedCwd cwd_{dir_.path() + "/work"};
};

TEST_P(SearchPathTest, FindsTheFirstFile) {
  const SearchCase& c = GetParam();
  for (const std::string& file : c.files) {
    dir_.Write(file.back() == '/' ? file + ".keep" : file, "x");
  }
  ScopedEnv path("PATH", c.path ? std::optional(Expand(*c.path, dir_.path()))
                                : std::nullopt);
  // A marker value, to show that a failed search leaves the caller's string alone.
  std::string found = "untouched";
  const bool hit = SearchPath(c.wanted.c_str(), &found);
  if (!c.found) {
    EXPECT_FALSE(hit);
    EXPECT_EQ(found, "untouched");
    return;
  }
  ASSERT_TRUE(hit);
  EXPECT_EQ(found, Expand(*c.found, dir_.path()));
  // The caller opens the result as a DOS path: it must come back unchanged.
  EXPECT_EQ(ToHostPath(found.c_str()), found);
}

// In EmptyEntriesPassOver the empty entries mean the current directory, which lacks the file, so
// the search goes on to "bin". RootEntry finds "/dev", but a directory does not count. In
// NameWithADriveIsNotSearched a file of exactly that name lies in the current directory and is
// still refused, because the name is not bare. A relative hit starts with "./" followed by the
// entry: "../bin" gives "./../bin/CONFIG.TG".
const SearchCase kSearchCases[] = {
    {"CurrentDirectoryBeforePath",
     {"work/CONFIG.TG", "bin/CONFIG.TG"},
     "{dir}/bin",
     "CONFIG.TG",
     "./CONFIG.TG"},
    {"CurrentDirectoryWithoutPath",
     {"work/CONFIG.TG"},
     std::nullopt,
     "CONFIG.TG",
     "./CONFIG.TG"},
    {"PathInOrder",
     {"one/CONFIG.TG", "two/CONFIG.TG"},
     "{dir}/none:{dir}/two:{dir}/one",
     "CONFIG.TG",
     "{dir}/two/CONFIG.TG"},
    {"AnyCaseInPath",
     {"bin/config.tg"},
     "{dir}/bin",
     "CONFIG.TG",
     "{dir}/bin/config.tg"},
    {"AnyCaseInCurrentDirectory",
     {"work/Config.Tg", "bin/CONFIG.TG"},
     "{dir}/bin",
     "CONFIG.TG",
     "./Config.Tg"},
    {"ExactNameBeforeVariant",
     {"bin/config.tg", "bin/CONFIG.TG"},
     "{dir}/bin",
     "CONFIG.TG",
     "{dir}/bin/CONFIG.TG"},
    {"DirectoryDoesNotCount",
     {"work/CONFIG.TG/", "one/config.tg/", "two/CONFIG.TG"},
     "{dir}/one:{dir}/two",
     "CONFIG.TG",
     "{dir}/two/CONFIG.TG"},
    {"FileBesideADirectoryOfTheExactName",
     {"bin/CONFIG.TG/", "bin/config.tg"},
     "{dir}/bin",
     "CONFIG.TG",
     "{dir}/bin/config.tg"},
    {"EmptyEntriesPassOver",
     {"bin/CONFIG.TG"},
     "::{dir}/bin:",
     "CONFIG.TG",
     "{dir}/bin/CONFIG.TG"},
    {"TrailingSlashInEntry",
     {"bin/CONFIG.TG"},
     "{dir}/bin/",
     "CONFIG.TG",
     "{dir}/bin/CONFIG.TG"},
    {"RepeatedSlashesInEntry",
     {"bin/CONFIG.TG"},
     "{dir}//bin",
     "CONFIG.TG",
     "{dir}/bin/CONFIG.TG"},
    {"RootEntry", {}, "/", "dev", std::nullopt},
    {"RelativeEntry",
     {"bin/CONFIG.TG"},
     "../bin",
     "CONFIG.TG",
     "./../bin/CONFIG.TG"},
    {"RelativeEntryLikeADriveLetter",
     {"work/C/CONFIG.TG"},
     "C",
     "CONFIG.TG",
     "./C/CONFIG.TG"},
    {"EntryWithABackslashPassedOver",
     {"odd\\dir/CONFIG.TG", "bin/CONFIG.TG"},
     "{dir}/odd\\dir:{dir}/bin",
     "CONFIG.TG",
     "{dir}/bin/CONFIG.TG"},
    {"NothingFound",
     {"bin/CONFIG.TGX", "bin/CONFIG/"},
     "{dir}/bin:{dir}/none",
     "CONFIG.TG",
     std::nullopt},
    {"NameWithASeparatorIsNotSearched",
     {"bin/CONFIG.TG"},
     "{dir}",
     "bin\\CONFIG.TG",
     std::nullopt},
    {"NameWithADriveIsNotSearched",
     {"work/C:CONFIG.TG", "c/CONFIG.TG"},
     "{dir}",
     "C:CONFIG.TG",
     std::nullopt},
    {"EmptyNameIsNotSearched",
     {"bin/CONFIG.TG"},
     "{dir}/bin",
     "",
     std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Search, SearchPathTest,
                         ::testing::ValuesIn(kSearchCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace host
