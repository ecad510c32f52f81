// libFuzzer target: arbitrary bytes as a DDF recording, converted by the
// tool's own run, with options chosen by the first byte. The recording is a
// file in a folder in memory (or a pipe), so the run's own decisions are
// fuzzed with it: the plan, the refusals and their order, the same-file
// guards, the preamble made true after a pipe. Besides crashes, hangs, leaks
// and undefined behaviour, it catches an output that is not exactly the
// whole frames after the header, or a preamble that does not tell them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run.h"

namespace {

// The folder of this process's files, in memory where /dev/shm exists.
const std::string& work_folder() {
  static const std::string folder = [] {
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    pattern += "/rawpeel-fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

void write_whole_file(const std::string& path, const std::uint8_t* data,
                      std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) ||
      std::fclose(file) != 0)
    std::abort();
}

std::vector<std::uint8_t> read_whole_file(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  std::uint8_t chunk[65536];
  std::size_t count = 0;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + count);
  std::fclose(file);
  return bytes;
}

// Where an accepted header ends, found apart from the tool's reader: the
// text ends at the first zero byte from offset 5, FileType stands 5 bytes
// after it and the channel count 33; 0 when the header is not accepted.
struct Layout {
  bool accepted = false;
  std::size_t data_offset = 0;
  std::size_t channels = 0;
};

Layout layout_of(const std::uint8_t* data, std::size_t size) {
  Layout layout;
  if (size < 6 || std::memcmp(data, "DTDF", 4) != 0) return layout;
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data + 5, 0, size - 5));
  if (zero == nullptr) return layout;
  const std::size_t t = static_cast<std::size_t>(zero - data) + 1;
  if (size < t + 51 || (data[t + 5] | data[t + 6] << 8) != 0) return layout;
  layout.channels = data[t + 33] | data[t + 34] << 8;
  layout.data_offset = t + 51 + 406 * layout.channels;
  layout.accepted = size >= layout.data_offset;
  return layout;
}

// The size of the preamble of `format` for frames of `channels` words.
std::size_t preamble_size(const char* format, std::size_t channels) {
  if (std::strcmp(format, "npy") == 0) return 128;
  if (std::strcmp(format, "wav") == 0) return channels <= 2 ? 80 : 104;
  return 0;
}

// The bytes of samples that an output's preamble states: the .npy shape's
// frames times the channels, or the size of the WAVE data chunk; -1 for raw.
long long stated_bytes(const std::vector<std::uint8_t>& output, const char* format,
                       std::size_t preamble, std::size_t channels) {
  if (output.size() < preamble) std::abort();
  if (std::strcmp(format, "npy") == 0) {
    const std::string dictionary(output.begin() + 10, output.begin() + 128);
    const std::size_t shape = dictionary.find("'shape': (");
    if (shape == std::string::npos) std::abort();
    return std::atoll(dictionary.c_str() + shape + 10) * 2 *
           static_cast<long long>(channels);
  }
  if (std::strcmp(format, "wav") == 0) {
    if (std::memcmp(output.data() + preamble - 8, "data", 4) != 0) std::abort();
    const std::uint8_t* size = output.data() + preamble - 4;
    return static_cast<long long>(size[0] | size[1] << 8 | size[2] << 16 |
                                  static_cast<std::uint32_t>(size[3]) << 24);
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t choice = data[0];
  ++data;
  --size;
  static std::FILE* const console = std::fopen("/dev/null", "w");
  if (console == nullptr) std::abort();

  const std::string folder = work_folder();
  const std::string input = folder + "/in.ddf";
  const std::string output = folder + "/out";
  const std::string plot = folder + "/plot.svg";
  const char* const formats[] = {"raw", "npy", "wav", "raw"};
  const char* format = formats[choice & 3];
  const bool json = (choice & 4) != 0;
  const bool with_plot = (choice & 8) != 0;
  const bool output_is_input = (choice & 0x30) == 0x30;
  const bool from_pipe = (choice & 0x40) != 0;
  const bool info = (choice & 0x80) != 0 && (choice & 0x30) == 0x10;

  std::remove(output.c_str());
  std::remove(plot.c_str());
  write_whole_file(input, data, size);

  std::string input_name = input;
  int pipe_ends[2] = {-1, -1};
  if (from_pipe) {
    // The whole recording waits in the pipe before the run reads it.
    if (pipe(pipe_ends) != 0 || fcntl(pipe_ends[1], F_SETPIPE_SZ, 1 << 20) < 0 ||
        (size > 0 && write(pipe_ends[1], data, size) != static_cast<ssize_t>(size)))
      std::abort();
    close(pipe_ends[1]);
    input_name = "/proc/self/fd/" + std::to_string(pipe_ends[0]);
  }

  std::vector<std::string> arguments = {"Rawpeel", std::string("--format=") + format};
  if (json) arguments.emplace_back("--json");
  if (with_plot) arguments.push_back("--plot=" + plot);
  if (info) arguments.emplace_back("--info");
  arguments.push_back(input_name);
  arguments.push_back(output_is_input ? input_name : output);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  const int status = run_rawpeel(static_cast<int>(argv.size()), argv.data(), console);
  if (from_pipe) close(pipe_ends[0]);

  const Layout layout = layout_of(data, size);
  if (status != 0 && status != 1) std::abort();
  if (!layout.accepted && status != 1) std::abort();
  // The recording is never changed, even when the output names it.
  if (read_whole_file(input) != std::vector<std::uint8_t>(data, data + size))
    std::abort();
  if (output_is_input && status != 1) std::abort();
  if (status != 0 || info || output_is_input) return 0;

  const std::size_t frame_bytes = 2 * layout.channels;
  const std::size_t data_bytes = size - layout.data_offset;
  const std::size_t whole = frame_bytes == 0 ? 0 : data_bytes / frame_bytes * frame_bytes;
  const std::vector<std::uint8_t> written = read_whole_file(output);
  const std::size_t preamble = preamble_size(format, layout.channels);
  if (written.size() != preamble + whole ||
      (whole > 0 &&
       std::memcmp(written.data() + preamble, data + layout.data_offset, whole) != 0))
    std::abort();
  const long long stated = stated_bytes(written, format, preamble, layout.channels);
  if (stated >= 0 && static_cast<std::size_t>(stated) != whole) std::abort();
  if (with_plot && read_whole_file(plot).empty()) std::abort();
  return 0;
}
