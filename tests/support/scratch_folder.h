// The one way a test gets a folder to write in: a fresh folder under TMPDIR
// (/tmp where TMPDIR is unset or empty), removed with everything in it when
// the test is done, so that no test writes where the tests were started or
// leaves anything behind.
#ifndef RAWPEEL_TESTS_SUPPORT_SCRATCH_FOLDER_H_
#define RAWPEEL_TESTS_SUPPORT_SCRATCH_FOLDER_H_

#include <string>

class ScratchFolder {
 public:
  // Makes the folder, named after the running test so that one left by a
  // killed test tells whose it was; throws std::runtime_error when it
  // cannot, which fails the test.
  ScratchFolder();
  // Removes the folder and everything in it, write-protected folders too.
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ScratchFolder(ScratchFolder&&) = delete;
  ScratchFolder& operator=(ScratchFolder&&) = delete;

  // The folder's absolute name, without a trailing slash.
  const std::string& path() const { return path_; }
  // `name` inside the folder.
  std::string path(const std::string& name) const { return path_ + "/" + name; }

  // Empties the folder, for a test that starts afresh in a loop.
  void empty() const;

 private:
  std::string path_;
};

#endif  // RAWPEEL_TESTS_SUPPORT_SCRATCH_FOLDER_H_
