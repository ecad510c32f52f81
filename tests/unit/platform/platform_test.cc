#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "default_signals.h"
#include "scratch_folder.h"
#include "test_files.h"

namespace {

// A test may have the next wait raise SIGINT at its worst moment: after the
// run has looked at its flag and found no signal, just before the wait
// begins. The signal must then be held until ppoll unblocks it with its
// wait; a signal taken before the wait would be lost to it, which would
// wait for ever.
bool signal_at_the_next_wait = false;
bool signal_raised_at_a_wait = false;
bool signal_taken_before_the_wait = false;

}  // namespace

// Every ppoll of this program comes here, then to the system's own. Its
// parameters bear the names of the C library's declaration of it.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int ppoll(pollfd* __fds, nfds_t __nfds, const timespec* __timeout,
                     const sigset_t* __ss) {
  // NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
  timespec left{};
  if (__timeout != nullptr) left = *__timeout;
  if (signal_at_the_next_wait) {
    signal_at_the_next_wait = false;
    signal_raised_at_a_wait = true;
    std::raise(SIGINT);
    signal_taken_before_the_wait = interruption_signal() != 0;
    // A signal already taken would never end the wait: the test, which
    // fails then, does not wait for ever.
    if (signal_taken_before_the_wait) left = timespec{};
  }
  return static_cast<int>(
      syscall(SYS_ppoll, __fds, __nfds,
              __timeout != nullptr || signal_taken_before_the_wait ? &left : nullptr,
              __ss, _NSIG / 8));
}

namespace {

void put(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

std::string text_in(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

mode_t permissions_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Each test works in a scratch folder of its own.
class PlatformFiles : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return scratch_.path(name); }

  // The names in the test's folder, so that a temporary file left behind
  // shows.
  std::vector<std::string> names_in_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  const ScratchFolder scratch_;
  const std::string dir_ = scratch_.path();
};

using Names = std::vector<std::string>;

TEST_F(PlatformFiles, WritingInPlaceKeepsAnExistingFileAndWritesOverItsStart) {
  put(path("out"), "0123456789");
  std::string created = "?";
  std::FILE* stream = open_for_writing_in_place(path("out").c_str(), &created);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(created, "");
  EXPECT_EQ(std::fputs("AB", stream), 1);
  ASSERT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(text_in(path("out")), "AB23456789");
}

TEST_F(PlatformFiles, WritingInPlaceCreatesAMissingFile) {
  std::string created;
  std::FILE* stream = open_for_writing_in_place(path("out").c_str(), &created);
  ASSERT_NE(stream, nullptr);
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
  EXPECT_EQ(names_in_folder(), Names{"folder"});
}

TEST_F(PlatformFiles, WritingInPlaceToADeviceCreatesNothing) {
  std::string created = "?";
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
  ASSERT_TRUE(seek_to(stream, 8));
  // Still in the stream's buffer: it must land before the cut, not after.
  EXPECT_EQ(std::fputs("WXYZ", stream), 1);
  EXPECT_TRUE(truncate_file(stream, 10));
  ASSERT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(text_in(path("out")), "01234567WX");

  stream = open_for_writing_in_place(path("out").c_str(), &created);
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(truncate_file(stream, 3));
  ASSERT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(text_in(path("out")), "012");
}

TEST_F(PlatformFiles, SeekingMovesTheNextWriteToTheOffsetFromTheStart) {
  put(path("out"), "0123456789");
  std::string created;
  std::FILE* stream = open_for_writing_in_place(path("out").c_str(), &created);
  ASSERT_NE(stream, nullptr);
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
  put(path("two"), "1");
  std::filesystem::create_directory(path("folder"));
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
  const Replacement replacement = create_replacement(path("picture.svg").c_str());
  ASSERT_NE(replacement.stream, nullptr);
  ASSERT_FALSE(replacement.temporary_name.empty());
  // Beside the file, so that the rename stays on one file system.
  EXPECT_TRUE(std::filesystem::equivalent(
      std::filesystem::path(replacement.temporary_name).parent_path(), dir_));
  EXPECT_EQ(std::fputs("new", replacement.stream), 1);
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  EXPECT_EQ(text_in(path("picture.svg")), "old");

  EXPECT_TRUE(commit_replacement(replacement));
  EXPECT_EQ(text_in(path("picture.svg")), "new");
  EXPECT_EQ(names_in_folder(), Names{"picture.svg"});
}

TEST_F(PlatformFiles, ADiscardedReplacementLeavesTheFileAsItWasAndNothingElse) {
  put(path("picture.svg"), "old");
  const Replacement replacement = create_replacement(path("picture.svg").c_str());
  ASSERT_NE(replacement.stream, nullptr);
  EXPECT_EQ(std::fputs("half", replacement.stream), 1);
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  discard_replacement(replacement);
  EXPECT_EQ(text_in(path("picture.svg")), "old");
  EXPECT_EQ(names_in_folder(), Names{"picture.svg"});
}

TEST_F(PlatformFiles, AReplacementOfAMissingFileCreatesItOnlyWhenCommitted) {
  const Replacement replacement = create_replacement(path("picture.svg").c_str());
  ASSERT_NE(replacement.stream, nullptr);
  EXPECT_EQ(std::fputs("new", replacement.stream), 1);
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  EXPECT_FALSE(file_exists(path("picture.svg")));
  EXPECT_TRUE(commit_replacement(replacement));
  EXPECT_EQ(text_in(path("picture.svg")), "new");
  EXPECT_EQ(names_in_folder(), Names{"picture.svg"});
}

TEST_F(PlatformFiles, AReplacementGetsThePermissionsOfTheFileOrOfANewFile) {
  put(path("shared.svg"), "old");
  ASSERT_EQ(chmod(path("shared.svg").c_str(), 0640), 0);
  Replacement replacement = create_replacement(path("shared.svg").c_str());
  ASSERT_NE(replacement.stream, nullptr);
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  ASSERT_TRUE(commit_replacement(replacement));
  EXPECT_EQ(permissions_of(path("shared.svg")), 0640U);

  const mode_t mask = umask(022);
  replacement = create_replacement(path("new.svg").c_str());
  umask(mask);
  ASSERT_NE(replacement.stream, nullptr);
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  ASSERT_TRUE(commit_replacement(replacement));
  EXPECT_EQ(permissions_of(path("new.svg")), 0644U);
}

// The hidden folder that a store is built in becomes the store: it gets
// the permissions of the store it replaces, or those of a new folder.
TEST_F(PlatformFiles, AFolderBesideGetsThePermissionsOfTheFolderOrOfANewOne) {
  ASSERT_EQ(mkdir(path("shared.zarr").c_str(), 0700), 0);
  ASSERT_EQ(chmod(path("shared.zarr").c_str(), 0750), 0);
  const std::optional<std::string> beside =
      create_folder_beside(path("shared.zarr").c_str());
  ASSERT_TRUE(beside);
  EXPECT_EQ(permissions_of(*beside), 0750U);

  const mode_t mask = umask(022);
  const std::optional<std::string> fresh = create_folder_beside(path("new.zarr").c_str());
  umask(mask);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(permissions_of(*fresh), 0755U);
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
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.svg")));
  EXPECT_EQ(text_in(path("pictures/real.svg")), "new");
  EXPECT_EQ(names_in_folder(), (Names{"link.svg", "pictures"}));
}

TEST_F(PlatformFiles, AReplacementThroughALinkThatLeadsNowhereCreatesItsTarget) {
  std::filesystem::create_directory(path("pictures"));
  ASSERT_EQ(symlink("pictures/new.svg", path("link.svg").c_str()), 0);
  const Replacement replacement = create_replacement(path("link.svg").c_str());
  ASSERT_NE(replacement.stream, nullptr);
  EXPECT_EQ(std::fputs("new", replacement.stream), 1);
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  ASSERT_TRUE(commit_replacement(replacement));
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.svg")));
  EXPECT_EQ(text_in(path("pictures/new.svg")), "new");
}

// Every link of a chain is followed, relative to the folder of the link
// that holds it, to the file at its end, which is replaced or created; no
// link of the chain is replaced by the picture.
TEST_F(PlatformFiles, AReplacementThroughAChainOfLinksReplacesTheFileAtItsEnd) {
  for (const bool target_exists : {true, false}) {
    scratch_.empty();
    std::filesystem::create_directory(path("pictures"));
    if (target_exists) put(path("pictures/real.svg"), "old");
    // link.svg -> pictures/second.svg -> third.svg -> real.svg
    ASSERT_EQ(symlink("pictures/second.svg", path("link.svg").c_str()), 0);
    ASSERT_EQ(symlink("third.svg", path("pictures/second.svg").c_str()), 0);
    ASSERT_EQ(symlink("real.svg", path("pictures/third.svg").c_str()), 0);
    const Replacement replacement = create_replacement(path("link.svg").c_str());
    ASSERT_NE(replacement.stream, nullptr) << target_exists;
    EXPECT_EQ(std::fputs("new", replacement.stream), 1);
    ASSERT_EQ(std::fclose(replacement.stream), 0);
    ASSERT_TRUE(commit_replacement(replacement)) << target_exists;
    EXPECT_EQ(text_in(path("pictures/real.svg")), "new") << target_exists;
    for (const char* link : {"link.svg", "pictures/second.svg", "pictures/third.svg"}) {
      EXPECT_TRUE(std::filesystem::is_symlink(path(link)))
          << link << " " << target_exists;
    }
    EXPECT_EQ(names_in_folder(), (Names{"link.svg", "pictures"})) << target_exists;
  }
}

// A chain that never ends leads to no file: there is nothing to replace.
TEST_F(PlatformFiles, NoReplacementThroughALoopOfLinks) {
  ASSERT_EQ(symlink("b.svg", path("a.svg").c_str()), 0);
  ASSERT_EQ(symlink("a.svg", path("b.svg").c_str()), 0);
  EXPECT_EQ(create_replacement(path("a.svg").c_str()).stream, nullptr);
  EXPECT_TRUE(std::filesystem::is_symlink(path("a.svg")));
  EXPECT_TRUE(std::filesystem::is_symlink(path("b.svg")));
  EXPECT_EQ(names_in_folder(), (Names{"a.svg", "b.svg"}));
}

TEST_F(PlatformFiles, AReplacementOfALongNameKeepsItsTemporaryNameWithinTheLimit) {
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

// The commands that run a program as the unprivileged user nobody, tried
// in turn.
const std::vector<std::vector<std::string>> kAsNobody = {
    {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"},
    {"runuser", "-u", "nobody", "--"},
};

// Runs this test program, after `command`, on the test that is running, in
// `folder`, its output into `log`; its exit status, or -1 when it had to be
// killed after a minute. Its scratch folders are made in `folder`, which it
// reaches as its working folder: the folders above may be closed to it (a
// TMPDIR of mode 0700, say).
int run_this_test_after(const std::vector<std::string>& command,
                        const std::string& folder, const std::string& log) {
  const ::testing::TestInfo* test =
      ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> arguments = command;
  arguments.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  arguments.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." +
                      test->name());
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || chdir(folder.c_str()) != 0 || setenv("TMPDIR", ".", 1) != 0)
      _exit(126);
    dup2(out, 1);
    dup2(out, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  for (int tick = 0; tick < 6000; ++tick) {
    if (waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

// Whom the file's permissions keep out, as the output of that name would be.
// Root passes every permission: run as root, as CI runs the tests, the test
// runs again as the user nobody, in a folder of nobody's own.
TEST_F(PlatformFiles, NoReplacementOfAFileThatMayNotBeWritten) {
  if (geteuid() != 0) {
    put(path("kept.svg"), "old");
    ASSERT_EQ(chmod(path("kept.svg").c_str(), 0444), 0);
    EXPECT_EQ(create_replacement(path("kept.svg").c_str()).stream, nullptr);
    EXPECT_EQ(text_in(path("kept.svg")), "old");
    EXPECT_EQ(names_in_folder(), Names{"kept.svg"});
    // The folder is this user's to write in: the permissions of the file
    // alone refused it.
    put(path("free.svg"), "old");
    const Replacement free = create_replacement(path("free.svg").c_str());
    ASSERT_NE(free.stream, nullptr);
    std::fclose(free.stream);
    discard_replacement(free);
    return;
  }
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  const std::string folder = path("nobody");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string log = path("as_nobody.log");
  const std::string ran = std::string("[ RUN      ] PlatformFiles.") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string tried;
  for (const std::vector<std::string>& command : kAsNobody) {
    const int status = run_this_test_after(command, folder, log);
    const std::string out = text_in(log);
    if (out.find(ran) == std::string::npos) {
      tried += command[0] + ": " + out;
      continue;
    }
    EXPECT_EQ(status, 0) << command[0] << "\n" << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
    EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
    return;
  }
  GTEST_SKIP() << "no command here runs a program as nobody:\n" << tried;
}

// A folder on another file system than the folder that holds it (a mount
// point) cannot be moved out of it, nor replaced by a folder made beside it.
TEST_F(PlatformFiles, AMountPointIsOnAnotherFileSystemThanItsFolder) {
  std::filesystem::create_directory(path("folder"));
  EXPECT_TRUE(on_same_file_system(path("folder").c_str(), dir_.c_str()));
  EXPECT_FALSE(on_same_file_system(path("missing").c_str(), dir_.c_str()));
  if (std::filesystem::is_directory("/proc/self")) {
    EXPECT_FALSE(on_same_file_system("/proc", "/"));
  }
}

// In a folder with the sticky bit, another user's folder may not be moved
// out by this one, though the folder may be written; its own may. Run as
// root, who passes every such rule, the test runs again as nobody.
TEST_F(PlatformFiles, AnotherUsersFolderInAStickyFolderMayNotBeMovedOut) {
  if (geteuid() != 0) {
    // The folders that root made before running this as nobody.
    if (!std::filesystem::exists("sticky/theirs.zarr")) GTEST_SKIP() << "not run as root";
    EXPECT_FALSE(may_move_out_of("sticky/theirs.zarr", "sticky"));
    ASSERT_EQ(mkdir("sticky/mine.zarr", 0755), 0);
    EXPECT_TRUE(may_move_out_of("sticky/mine.zarr", "sticky"));
    EXPECT_TRUE(is_writable_folder("sticky"));
    EXPECT_FALSE(may_move_out_of("sticky/missing.zarr", "sticky"));
    rmdir("sticky/mine.zarr");
    return;
  }
  std::filesystem::create_directory(path("plain"));
  EXPECT_TRUE(may_move_out_of(path("plain").c_str(), dir_.c_str()));
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  std::string folder = (std::filesystem::temp_directory_path() / "rawpeel_nobody_XXXXXX");
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string sticky = folder + "/sticky";
  ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(mkdir((sticky + "/theirs.zarr").c_str(), 0777), 0);
  ASSERT_EQ(chmod((sticky + "/theirs.zarr").c_str(), 0777), 0);
  const std::string log = path("as_nobody.log");
  const std::string ran = std::string("[ RUN      ] PlatformFiles.") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string tried;
  for (const std::vector<std::string>& command : kAsNobody) {
    const int status = run_this_test_after(command, folder, log);
    const std::string out = text_in(log);
    if (out.find(ran) == std::string::npos) {
      tried += command[0] + ": " + out;
      continue;
    }
    EXPECT_EQ(status, 0) << command[0] << "\n" << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
    EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
    std::filesystem::remove_all(folder);
    return;
  }
  std::filesystem::remove_all(folder);
  GTEST_SKIP() << "no command here runs a program as nobody:\n" << tried;
}

// The file is created where the link leads, past a chain of links, or one
// into another folder, and that is the name of what was created: removing
// it leaves the links as they were.
TEST_F(PlatformFiles, WritingInPlaceThroughALinkThatLeadsNowhereCreatesItsTarget) {
  std::filesystem::create_directory(path("sub"));
  ASSERT_EQ(symlink("target.raw", path("link.raw").c_str()), 0);
  ASSERT_EQ(symlink("link.raw", path("chain.raw").c_str()), 0);
  ASSERT_EQ(symlink("../far.raw", path("sub/link.raw").c_str()), 0);
  struct Case {
    const char* link;
    const char* target;
  };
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
    ASSERT_TRUE(remove_file(created.c_str())) << c.link;
  }
  EXPECT_EQ(names_in_folder(), (Names{"chain.raw", "link.raw", "sub"}));
}

TEST_F(PlatformFiles, AReplacementOfADeviceWritesToItInPlace) {
  const Replacement replacement = create_replacement("/dev/null");
  ASSERT_NE(replacement.stream, nullptr);
  EXPECT_TRUE(replacement.temporary_name.empty());
  EXPECT_EQ(std::fputs("gone", replacement.stream), 1);
  ASSERT_EQ(std::fclose(replacement.stream), 0);
  EXPECT_TRUE(commit_replacement(replacement));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST_F(PlatformFiles, NoReplacementOfADirectoryNorInAMissingFolder) {
  std::filesystem::create_directory(path("folder"));
  EXPECT_EQ(create_replacement(path("folder").c_str()).stream, nullptr);
  EXPECT_EQ(create_replacement(path("missing/picture.svg").c_str()).stream, nullptr);
  EXPECT_EQ(names_in_folder(), Names{"folder"});
  EXPECT_TRUE(std::filesystem::is_empty(path("folder")));
}

// Signal handlers belong to the whole process, so each of these runs in a
// child of its own.
TEST(PlatformInterruptionsDeathTest, TheFirstSignalIsNotedAndTheSecondEndsTheProcess) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          use_default_signal_actions();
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

// A FIFO reads as ended until its first writer comes: the open waits for
// the writer's bytes, as a blocking open waits for the writer, and the end
// is the writer's close.
TEST_F(PlatformFiles, AFifoOpenedBeforeItsWriterWaitsForItsBytes) {
  ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
  std::thread writer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int fifo = open(path("in.fifo").c_str(), O_WRONLY);
    EXPECT_EQ(write(fifo, "abc", 3), 3);
    close(fifo);
  });
  std::FILE* stream = open_for_reading(path("in.fifo").c_str());
  ASSERT_NE(stream, nullptr);
  unsigned char bytes[8] = {};
  bool failed = false;
  std::size_t got = 0;
  for (std::size_t some = 1; some > 0 && got < sizeof bytes; got += some)
    some = read_some(stream, bytes + got, sizeof bytes - got, &failed);
  EXPECT_EQ(std::string(bytes, bytes + got), "abc");
  EXPECT_FALSE(failed);
  writer.join();
  std::fclose(stream);
}

// An output FIFO waits for its reader, then takes every byte, however much
// more the pipe must hold than it has room for at once.
TEST_F(PlatformFiles, AFifoOpenedBeforeItsReaderWaitsForItAndTakesEveryByte) {
  ASSERT_EQ(mkfifo(path("out.fifo").c_str(), 0644), 0);
  Bytes sent(std::size_t{4} << 20);
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<unsigned char>(i * 7 + i / 251);
  Bytes received;
  std::thread reader([this, &received] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int fifo = open(path("out.fifo").c_str(), O_RDONLY);
    unsigned char chunk[4096];
    ssize_t count = 0;
    while ((count = read(fifo, chunk, sizeof chunk)) > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));  // a slow reader
      received.insert(received.end(), chunk, chunk + count);
    }
    close(fifo);
  });
  std::string created = "not yet";
  std::FILE* stream = open_for_writing_in_place(path("out.fifo").c_str(), &created);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(created, "");
  EXPECT_EQ(write_all(stream, sent.data(), sent.size()), sent.size());
  EXPECT_EQ(std::fclose(stream), 0);
  reader.join();
  EXPECT_TRUE(received == sent);
}

// Every wait of the run, each in a child of its own: a signal that came
// before it ends it at once; one that comes during it ends it too. A wait
// that a signal does not end is ended by the alarm, which fails the test.
class PlatformWaitsDeathTest : public PlatformFiles {
 protected:
  // The waits, each false when it ended without what it waited for. A
  // pipe's read waits in ppoll, as every other wait does, its descriptor
  // blocking or, where `polled_read`, not.
  std::vector<std::function<bool()>> waits(bool polled_read = false) const {
    return {
        [this] { return open_for_reading(path("in.fifo").c_str()) != nullptr; },
        [this] {
          std::string created;
          return open_for_writing_in_place(path("out.fifo").c_str(), &created) != nullptr;
        },
        [polled_read] {
          // A pipe whose writer stays but sends nothing.
          int ends[2];
          if (pipe(ends) != 0) return true;
          if (polled_read && fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) return true;
          std::FILE* stream = fdopen(ends[0], "rb");
          unsigned char byte = 0;
          bool failed = false;
          return read_some(stream, &byte, 1, &failed) != 0 || failed;
        },
        [] {
          // A pipe whose reader stays but takes nothing, full.
          int ends[2];
          if (pipe(ends) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) return true;
          const unsigned char chunk[4096] = {};
          while (write(ends[1], chunk, sizeof chunk) > 0) {
          }
          std::FILE* stream = fdopen(ends[1], "wb");
          return write_all(stream, chunk, 1) != 0;
        },
    };
  }
  void make_fifos() const {
    ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(path("out.fifo").c_str(), 0644), 0);
  }
};

TEST_F(PlatformWaitsDeathTest, ASignalJustBeforeAWaitEndsItAtOnce) {
  make_fifos();
  for (const std::function<bool()>& wait : waits()) {
    EXPECT_EXIT(
        {
          alarm(20);
          use_default_signal_actions();
          catch_interruptions();
          std::raise(SIGINT);
          std::_Exit(!wait() && interruption_signal() == SIGINT ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// The signal that comes between the look at the flag and the wait, the
// moment a race hits only now and then, raised there on purpose.
TEST_F(PlatformWaitsDeathTest, ASignalBetweenTheLookAtTheFlagAndTheWaitEndsIt) {
  make_fifos();
  for (const std::function<bool()>& wait : waits(true)) {
    EXPECT_EXIT(
        {
          alarm(20);
          use_default_signal_actions();
          catch_interruptions();
          signal_at_the_next_wait = true;
          const bool waited = wait();
          std::_Exit(!waited && interruption_signal() == SIGINT &&
                             signal_raised_at_a_wait && !signal_taken_before_the_wait
                         ? 0
                         : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(PlatformWaitsDeathTest, ASignalDuringAWaitEndsIt) {
  make_fifos();
  for (const std::function<bool()>& wait : waits()) {
    EXPECT_EXIT(
        {
          alarm(20);
          use_default_signal_actions();
          catch_interruptions();
          const pid_t waiting = getpid();
          if (fork() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(waiting, SIGTERM);
            std::_Exit(0);
          }
          std::_Exit(!wait() && interruption_signal() == SIGTERM ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(PlatformInterruptions, SignalsAreNamedAsUsersKnowThem) {
  EXPECT_STREQ(signal_name(SIGINT), "SIGINT");
  EXPECT_STREQ(signal_name(SIGTERM), "SIGTERM");
  EXPECT_STREQ(signal_name(SIGHUP), "SIGHUP");
}

}  // namespace
