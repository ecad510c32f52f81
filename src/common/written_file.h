// A file that a run writes (its output, its plot), as the run asks it,
// before anything is changed, whether writing it would destroy what no run
// may: an input, the report, another file of the run, a recording.
#ifndef RAWPEEL_COMMON_WRITTEN_FILE_H_
#define RAWPEEL_COMMON_WRITTEN_FILE_H_

#include <cstdio>

class WrittenFile {
 public:
  WrittenFile() = default;
  WrittenFile(const WrittenFile&) = delete;
  WrittenFile& operator=(const WrittenFile&) = delete;
  virtual ~WrittenFile() = default;

  // True when the file written is the very file that `stream` reads or
  // writes, whatever name or link leads to it.
  virtual bool is_file_of(std::FILE* stream) const = 0;
  // True when `name` leads to the file written, or into it.
  virtual bool is_named_by(const char* name) const = 0;
  // True when what stands at the file's name is a DDF recording, which a
  // run never replaces: the second name of `Rawpeel *.ddf` is one. A folder
  // (a store) never is.
  virtual bool holds_a_recording() const { return false; }
};

#endif  // RAWPEEL_COMMON_WRITTEN_FILE_H_
