/*
 * Gives tests temporary streams and named files as whole byte vectors, reporting failures through
 * GoogleTest; text_of and read_file both read through contents_of.
 */
#include "test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

std::FILE* scratch_stream() {
  std::FILE* stream = std::tmpfile();
  EXPECT_NE(stream, nullptr);
  return stream;
}

std::FILE* stream_of(const Bytes& bytes) {
  std::FILE* stream = scratch_stream();
  if (!bytes.empty()) {
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
  }
  std::rewind(stream);
  return stream;
}

Bytes contents_of(std::FILE* stream) {
  // Pushes out buffered writes before the rewind, so a stream just written can be read back;
  // reading leaves it at its end.
  std::fflush(stream);
  std::rewind(stream);
  Bytes bytes;
  unsigned char chunk[65536];
  std::size_t count = 0;
  while ((count = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + count);
  return bytes;
}

std::string text_of(std::FILE* stream) {
  const Bytes bytes = contents_of(stream);
  return std::string(bytes.begin(), bytes.end());
}

// Returns void, as ASSERT_ macros require; read_file returns a value, so it uses EXPECT_ and gives
// empty bytes on failure.
void write_file(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  }
  // Closing flushes the buffer, so a late write failure shows here.
  ASSERT_EQ(std::fclose(file), 0);
}

Bytes read_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return {};
  Bytes bytes = contents_of(file);
  std::fclose(file);
  return bytes;
}

bool file_exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}
