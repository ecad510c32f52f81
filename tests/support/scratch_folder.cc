#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::string temporary_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

// The running test's name, made fit for a file name: parameterized tests
// have slashes in theirs.
std::string test_name() {
  const ::testing::TestInfo* test =
      ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test != nullptr ? test->name() : "outside-a-test";
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  return name;
}

// A test may leave a folder write-protected, to see a refusal; its owner may
// give itself the permissions back, and does before removing what is in it.
void remove_everything_in(const std::string& folder) {
  std::error_code error;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add,
                      ignored);
  }
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    fs::remove_all(entry->path(), ignored);
  }
}

}  // namespace

ScratchFolder::ScratchFolder() {
  std::string pattern = temporary_folder() + "/rawpeel-" + test_name() + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a scratch folder " + pattern);
  path_ = pattern;
  // Open to every user to read, as a folder made with mkdir is: some tests
  // run the tool as another user in it, reached as its working folder.
  std::error_code error;
  fs::permissions(path_,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  error);
  if (error)
    throw std::runtime_error("cannot open the scratch folder " + path_ + " to all");
}

ScratchFolder::~ScratchFolder() {
  remove_everything_in(path_);
  std::error_code ignored;
  fs::remove(path_, ignored);
}

void ScratchFolder::empty() const { remove_everything_in(path_); }
