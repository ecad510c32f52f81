/*
 * Runs the platform layer against the real file system and real signals. The file tests share a
 * fixture that gives each its own folder, and many end by listing that folder, which exposes
 * leftover temporary files. They cover two ways of writing: in place, where the caller learns the
 * name of a file the call created, and by replacement, where a temporary file is filled, closed
 * and then committed or discarded. The signal tests run in child processes, whose exit status
 * tells what happened.
 */
#include "platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

void put(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

std::string text_in(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

mode_t permissions_of(const std::string& path) {
  // Zeroed so that a failed stat, already recorded as a test failure, yields 0 and not a random
  // mode.
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  // Keeps the permission, set-id and sticky bits and drops the file type, so results compare with
  // octal modes.
  return status.st_mode & 07777;
}

// Each test works in a folder of its own, made empty for it.
class PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name makes the folder unique within the suite. It is relative to the working
    // directory.
    dir_ = std::string("platform_") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears what a run that died before TearDown may have left.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // The names in the test's folder, so that a temporary file left behind
  // shows.
  std::vector<std::string> names_in_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

using Names = std::vector<std::string>;

TEST_F(PlatformFiles, WritingInPlaceKeepsAnExistingFileAndWritesOverItsStart) {
  put(path("out"), "0123456789");
  // A value the call would not produce, so that the empty string below proves the call cleared it.
  std::string created = "?";
  std::FILE* stream = open_for_writing_in_place(path("out").c_str(), &created);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(created, "");
  // The C library here returns 1 on success; the standard promises only a non-negative value.
  EXPECT_EQ(std::fputs("AB", stream), 1);
  ASSERT_EQ(std::fclose(stream), 0);
  // Two bytes are overwritten and the other eight stay, so opening must not truncate.
  EXPECT_EQ(text_in(path("out")), "AB23456789");
}

TEST_F(PlatformFiles, WritingInPlaceCreatesAMissingFile) {
  std::string created;
  std::FILE* stream = open_for_writing_in_place(path("out").c_str(), &created);
  ASSERT_NE(stream, nullptr);
  // The name is given back so that a caller whose run fails can remove the file it brought into
  // being.
  EXPECT_EQ(created, path("out"));
  EXPECT_EQ(std::fputs("new", stream), 1);
  ASSERT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(text_in(path("out")), "new");
}

TEST_F(PlatformFiles, WritingInPlaceRefusesADirectoryAndAMissingFolder) {
  std::filesystem::create_directory(path("folder"));
  std::string created = "?";
  EXPECT_EQ(open_for_writing_in_place(path("folder").c_str(), &created), nullptr);
  EXPECT_EQ(created, "");
  created = "?";
  EXPECT_EQ(open_for_writing_in_place(path("missing/out").c_str(), &created), nullptr);
  EXPECT_EQ(created, "");
  // Neither failed call left anything behind.
  EXPECT_EQ(names_in_folder(), Names{"folder"});
}

TEST_F(PlatformFiles, WritingInPlaceToADeviceCreatesNothing) {
  std::string created = "?";
  // The device already exists, so there is no created file to report and nothing a caller might
  // later remove by mistake.
  std::FILE* stream = open_for_writing_in_place("/dev/null", &created);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(created, "");
  EXPECT_EQ(std::fclose(stream), 0);
}

TEST_F(PlatformFiles, TruncatingCutsTheFileAfterWritingWhatIsStillBuffered) {
  put(path("out"), "0123456789");
  std::string created;
  std::FILE* stream = open_for_writing_in_place(path("out").c_str(), &created);
  ASSERT_NE(stream, nullptr);
  // Four characters from offset 8 would make the file 12 bytes long; the cut at 10 keeps W and X
  // and drops Y and Z. A cut made before the flush would leave all 12.
  ASSERT_TRUE(seek_to(stream, 8));
  // Still in the stream's buffer: it must land before the cut, not after.
  EXPECT_EQ(std::fputs("WXYZ", stream), 1);
  EXPECT_TRUE(truncate_file(stream, 10));
  ASSERT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(text_in(path("out")), "01234567WX");

  stream = open_for_writing_in_place(path("out").c_str(), &created);
  ASSERT_NE(stream, nullptr);
  // Nothing has been written through this stream, so the cut must work on an untouched buffer too.
  EXPECT_TRUE(truncate_file(stream, 3));
  ASSERT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(text_in(path("out")), "012");
}

TEST_F(PlatformFiles, SeekingMovesTheNextWriteToTheOffsetFromTheStart) {
  put(path("out"), "0123456789");
  std::string created;
  std::FILE* stream = open_for_writing_in_place(path("out").c_str(), &created);
  ASSERT_NE(stream, nullptr);
  // Forward to 6, then back to 2: offsets count from the start, not from where the last write
  // ended.
  ASSERT_TRUE(seek_to(stream, 6));
  EXPECT_EQ(std::fputs("x", stream), 1);
  ASSERT_TRUE(seek_to(stream, 2));
  EXPECT_EQ(std::fputs("y", stream), 1);
  // No file offset holds this much.
  EXPECT_FALSE(seek_to(stream, UINT64_MAX));
  ASSERT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(text_in(path("out")), "01y345x789");
}

TEST_F(PlatformFiles, RemovingAFileTakesItAwayAndFailsWhenItIsMissing) {
  put(path("out"), "x");
  EXPECT_TRUE(remove_file(path("out").c_str()));
  EXPECT_FALSE(file_exists(path("out")));
  EXPECT_FALSE(remove_file(path("out").c_str()));
}

TEST_F(PlatformFiles, SameFileKnowsOneFileByAnyPathAndTellsTwoApart) {
  put(path("one"), "1");
  // The same content as the first file, so a comparison by content would wrongly call them one.
  put(path("two"), "1");
  std::filesystem::create_directory(path("folder"));
  // A relative link target is resolved from the link's own folder, hence the step up to reach
  // "one".
  ASSERT_EQ(symlink("../one", path("folder/link").c_str()), 0);
  std::FILE* one = open_for_reading(path("one").c_str());
  std::FILE* through_link = open_for_reading(path("folder/link").c_str());
  std::FILE* two = open_for_reading(path("two").c_str());
  ASSERT_NE(one, nullptr);
  ASSERT_NE(through_link, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_TRUE(same_file(one, through_link));
  EXPECT_FALSE(same_file(one, two));
  std::fclose(one);
  std::fclose(through_link);
  std::fclose(two);
}

TEST_F(PlatformFiles, AReplacementTakesThePlaceOfAFileOnlyWhenCommitted) {
  put(path("picture.svg"), "old");
  // From here on the new text goes to the temporary file, and the old picture stays readable under
  // its name.
  const Replacement replacement = create_replacement(path("picture.svg").c_str());
  ASSERT_NE(replacement.stream, nullptr);
  ASSERT_FALSE(replacement.temporary_name.empty());
  // Beside the file, so that the rename stays on one file system.
  EXPECT_TRUE(std::filesystem::equivalent(
      std::filesystem::path(replacement.temporary_name).parent_path(), dir_));
  EXPECT_EQ(std::fputs("new", replacement.stream), 1);
  // Closed before the commit, so that buffered text is in the temporary file when it takes the
  // name.
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  EXPECT_EQ(text_in(path("picture.svg")), "old");

  EXPECT_TRUE(commit_replacement(replacement));
  EXPECT_EQ(text_in(path("picture.svg")), "new");
  // The temporary name disappeared with the commit.
  EXPECT_EQ(names_in_folder(), Names{"picture.svg"});
}

TEST_F(PlatformFiles, ADiscardedReplacementLeavesTheFileAsItWasAndNothingElse) {
  put(path("picture.svg"), "old");
  const Replacement replacement = create_replacement(path("picture.svg").c_str());
  ASSERT_NE(replacement.stream, nullptr);
  EXPECT_EQ(std::fputs("half", replacement.stream), 1);
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  // Takes the place of the commit when writing has failed, and also follows the close.
  discard_replacement(replacement);
  EXPECT_EQ(text_in(path("picture.svg")), "old");
  EXPECT_EQ(names_in_folder(), Names{"picture.svg"});
}

TEST_F(PlatformFiles, AReplacementOfAMissingFileCreatesItOnlyWhenCommitted) {
  const Replacement replacement = create_replacement(path("picture.svg").c_str());
  ASSERT_NE(replacement.stream, nullptr);
  EXPECT_EQ(std::fputs("new", replacement.stream), 1);
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  // Until the commit no file of that name exists, not even an empty one.
  EXPECT_FALSE(file_exists(path("picture.svg")));
  EXPECT_TRUE(commit_replacement(replacement));
  EXPECT_EQ(text_in(path("picture.svg")), "new");
  EXPECT_EQ(names_in_folder(), Names{"picture.svg"});
}

TEST_F(PlatformFiles, AReplacementGetsThePermissionsOfTheFileOrOfANewFile) {
  put(path("shared.svg"), "old");
  // chmod sets the mode exactly, whatever the umask, so 0640 is a value the replacement can only
  // get from this file.
  ASSERT_EQ(chmod(path("shared.svg").c_str(), 0640), 0);
  Replacement replacement = create_replacement(path("shared.svg").c_str());
  ASSERT_NE(replacement.stream, nullptr);
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  ASSERT_TRUE(commit_replacement(replacement));
  EXPECT_EQ(permissions_of(path("shared.svg")), 0640U);

  // Fixes the mask for the one call that creates the file: 0666 without 022 is 0644. The old mask
  // is put back before the assertions, since one that fails leaves the test and the mask belongs
  // to the whole process.
  const mode_t mask = umask(022);
  replacement = create_replacement(path("new.svg").c_str());
  umask(mask);
  ASSERT_NE(replacement.stream, nullptr);
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  ASSERT_TRUE(commit_replacement(replacement));
  EXPECT_EQ(permissions_of(path("new.svg")), 0644U);
}

TEST_F(PlatformFiles, AReplacementThroughALinkReplacesTheFileItLeadsToAndKeepsTheLink) {
  std::filesystem::create_directory(path("pictures"));
  put(path("pictures/real.svg"), "old");
  ASSERT_EQ(symlink("pictures/real.svg", path("link.svg").c_str()), 0);
  const Replacement replacement = create_replacement(path("link.svg").c_str());
  ASSERT_NE(replacement.stream, nullptr);
  EXPECT_EQ(std::fputs("new", replacement.stream), 1);
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  ASSERT_TRUE(commit_replacement(replacement));
  // Renaming over the link itself would have turned it into a regular file and left the real
  // picture old.
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.svg")));
  EXPECT_EQ(text_in(path("pictures/real.svg")), "new");
  // Lists the link's folder, where no temporary file may remain; the contents of "pictures" are
  // not listed.
  EXPECT_EQ(names_in_folder(), (Names{"link.svg", "pictures"}));
}

TEST_F(PlatformFiles, AReplacementThroughALinkThatLeadsNowhereCreatesItsTarget) {
  std::filesystem::create_directory(path("pictures"));
  // The target does not exist yet, so its name has to be found by reading the link and not by
  // opening it.
  ASSERT_EQ(symlink("pictures/new.svg", path("link.svg").c_str()), 0);
  const Replacement replacement = create_replacement(path("link.svg").c_str());
  ASSERT_NE(replacement.stream, nullptr);
  EXPECT_EQ(std::fputs("new", replacement.stream), 1);
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  ASSERT_TRUE(commit_replacement(replacement));
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.svg")));
  EXPECT_EQ(text_in(path("pictures/new.svg")), "new");
}

TEST_F(PlatformFiles, AReplacementOfALongNameKeepsItsTemporaryNameWithinTheLimit) {
  // 251 + 4 = 255 characters, the usual limit for one file name on Linux. A temporary name made by
  // adding a suffix to it would be too long to create.
  const std::string name = std::string(251, 'p') + ".svg";
  put(path(name), "old");
  const Replacement replacement = create_replacement(path(name).c_str());
  ASSERT_NE(replacement.stream, nullptr);
  EXPECT_EQ(std::fputs("new", replacement.stream), 1);
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  ASSERT_TRUE(commit_replacement(replacement));
  EXPECT_EQ(text_in(path(name)), "new");
  EXPECT_EQ(names_in_folder(), Names{name});
}

// Whom the file's permissions keep out, as the output of that name would be.
TEST_F(PlatformFiles, NoReplacementOfAFileThatMayNotBeWritten) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not keep root out";
  put(path("kept.svg"), "old");
  // A rename needs write permission on the folder, not on the file, so the refusal has to come
  // from an explicit look at the file's own mode.
  ASSERT_EQ(chmod(path("kept.svg").c_str(), 0444), 0);
  EXPECT_EQ(create_replacement(path("kept.svg").c_str()).stream, nullptr);
  EXPECT_EQ(text_in(path("kept.svg")), "old");
  EXPECT_EQ(names_in_folder(), Names{"kept.svg"});
}

// The file is created where the link leads, past a chain of links, or one
// into another folder, and that is the name of what was created: removing
// it leaves the links as they were.
TEST_F(PlatformFiles, WritingInPlaceThroughALinkThatLeadsNowhereCreatesItsTarget) {
  std::filesystem::create_directory(path("sub"));
  // Three dangling links: one direct, one that passes through the first, and one whose target lies
  // outside its own folder.
  ASSERT_EQ(symlink("target.raw", path("link.raw").c_str()), 0);
  ASSERT_EQ(symlink("link.raw", path("chain.raw").c_str()), 0);
  ASSERT_EQ(symlink("../far.raw", path("sub/link.raw").c_str()), 0);
  struct Case {
    const char* link;
    const char* target;
  };
  // The expected name is the link's folder joined to the link's text, without tidying: "sub" and
  // "../far.raw" give "sub/../far.raw".
  for (const Case& c : {Case{"link.raw", "target.raw"}, Case{"chain.raw", "target.raw"},
                        Case{"sub/link.raw", "sub/../far.raw"}}) {
    std::string created;
    std::FILE* stream = open_for_writing_in_place(path(c.link).c_str(), &created);
    ASSERT_NE(stream, nullptr) << c.link;
    EXPECT_EQ(created, path(c.target)) << c.link;
    EXPECT_EQ(std::fputs("frames", stream), 1);
    ASSERT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(text_in(path(c.link)), "frames") << c.link;
    EXPECT_TRUE(std::filesystem::is_symlink(path(c.link))) << c.link;
    // Besides checking that the reported name can be removed, this makes the links dangle again:
    // the first two cases share target.raw.
    ASSERT_TRUE(remove_file(created.c_str())) << c.link;
  }
  EXPECT_EQ(names_in_folder(), (Names{"chain.raw", "link.raw", "sub"}));
}

TEST_F(PlatformFiles, AReplacementOfADeviceWritesToItInPlace) {
  const Replacement replacement = create_replacement("/dev/null");
  ASSERT_NE(replacement.stream, nullptr);
  // An empty temporary name marks a replacement that writes straight to its target, and the commit
  // below must accept it.
  EXPECT_TRUE(replacement.temporary_name.empty());
  EXPECT_EQ(std::fputs("gone", replacement.stream), 1);
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  EXPECT_TRUE(commit_replacement(replacement));
  // A rename would have put a regular file where the device was.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST_F(PlatformFiles, NoReplacementOfADirectoryNorInAMissingFolder) {
  std::filesystem::create_directory(path("folder"));
  EXPECT_EQ(create_replacement(path("folder").c_str()).stream, nullptr);
  EXPECT_EQ(create_replacement(path("missing/picture.svg").c_str()).stream, nullptr);
  EXPECT_EQ(names_in_folder(), Names{"folder"});
  // No temporary file was left inside the directory either.
  EXPECT_TRUE(std::filesystem::is_empty(path("folder")));
}

// Signal handlers belong to the whole process, so each of these runs in a
// child of its own.
TEST(PlatformInterruptionsDeathTest, TheFirstSignalIsNotedAndTheSecondEndsTheProcess) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // The child can end in three ways: exit code 1 if the first signal was not noted, 2 if it
    // survived the second, or killed by the signal, which alone passes. Ending by the signal
    // itself lets a parent process see why the run stopped.
    EXPECT_EXIT(
        {
          catch_interruptions();
          std::raise(signal_number);
          if (interruption_signal() != signal_number) std::_Exit(1);
          std::raise(signal_number);
          std::_Exit(2);
        },
        ::testing::KilledBySignal(signal_number), "")
        << signal_name(signal_number);
  }
}

TEST(PlatformInterruptionsDeathTest, ASignalThatTheCallerIgnoresStaysIgnored) {
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        catch_interruptions();
        std::raise(SIGHUP);
        std::_Exit(interruption_signal() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PlatformInterruptionsDeathTest, AFileSizeLimitFailsAWriteInsteadOfEndingTheProcess) {
  EXPECT_EXIT(
      {
        catch_interruptions();
        std::raise(SIGXFSZ);
        std::_Exit(interruption_signal() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The names are compared as text, for the three signals the first test raises.
TEST(PlatformInterruptions, SignalsAreNamedAsUsersKnowThem) {
  EXPECT_STREQ(signal_name(SIGINT), "SIGINT");
  EXPECT_STREQ(signal_name(SIGTERM), "SIGTERM");
  EXPECT_STREQ(signal_name(SIGHUP), "SIGHUP");
}

}  // namespace
