// Files and streams for tests.
#ifndef RAWPEEL_TESTS_SUPPORT_TEST_FILES_H_
#define RAWPEEL_TESTS_SUPPORT_TEST_FILES_H_

#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A stream that reads `bytes` from their start.
std::FILE* stream_of(const Bytes& bytes);

// An empty stream to write to and read back.
std::FILE* scratch_stream();

// Everything in `stream` from its start.
Bytes contents_of(std::FILE* stream);
std::string text_of(std::FILE* stream);

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);

#endif  // RAWPEEL_TESTS_SUPPORT_TEST_FILES_H_
