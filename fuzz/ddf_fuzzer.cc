// libFuzzer target: arbitrary bytes as a DDF recording, converted by the
// tool's own run, with options chosen by the first five bytes. The recording is a
// file in a folder in memory (or a pipe), so the run's own decisions are
// fuzzed with it: the plan, the refusals and their order, the same-file
// guards, the preamble made true after a pipe, the selection, EDF's
// records. Besides crashes, hangs, leaks and undefined behaviour, it catches
// an output that is not exactly the selected words of the whole frames
// after the header, or a preamble that does not tell them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "edf_reader.h"
#include "run.h"

namespace {

// The folder of this process's files, in memory where /dev/shm exists;
// removed as the process exits, so that neither a fuzzing session nor a
// replay of the regressions leaves it behind.
const std::string& work_folder() {
  static const std::string folder = [] {
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    pattern += "/rawpeel-fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  [[maybe_unused]] static const int removed_at_exit = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(work_folder(), ignored);
  });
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
  layout.channels = std::size_t{data[t + 33]} | std::size_t{data[t + 34]} << 8;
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
    return std::strtoll(dictionary.c_str() + shape + 10, nullptr, 10) * 2 *
           static_cast<long long>(channels);
  }
  if (std::strcmp(format, "wav") == 0) {
    if (std::memcmp(output.data() + preamble - 8, "data", 4) != 0) std::abort();
    const std::uint8_t* size = output.data() + preamble - 4;
    return static_cast<long long>(std::uint32_t{size[0]} | std::uint32_t{size[1]} << 8 |
                                  std::uint32_t{size[2]} << 16 |
                                  std::uint32_t{size[3]} << 24);
  }
  return -1;
}

// What the first bytes of an input ask of the run, apart from the recording
// that follows them.
struct Choice {
  const char* format = "raw";
  bool json = false;
  bool plot = false;
  bool output_is_input = false;
  bool from_pipe = false;
  bool info = false;
  std::optional<std::uint64_t> start;     // --start=Nf
  std::optional<std::uint64_t> duration;  // --duration=Nf
  std::optional<std::uint64_t> end;       // --end=Nf
  std::vector<std::size_t> channels;      // --channels, from 1
  bool unsigned_words = false;
  bool seconds = false;  // the range in seconds: its frames are not checked here
};

constexpr std::size_t kChoiceBytes = 5;

Choice choice_of(const std::uint8_t* bytes) {
  Choice choice;
  const char* const formats[] = {"raw", "npy", "wav", "raw"};
  choice.format = formats[bytes[0] & 3];
  choice.json = (bytes[0] & 4) != 0;
  choice.plot = (bytes[0] & 8) != 0;
  choice.output_is_input = (bytes[0] & 0x30) == 0x30;
  choice.from_pipe = (bytes[0] & 0x40) != 0;
  choice.info = (bytes[0] & 0x80) != 0 && (bytes[0] & 0x30) == 0x10;
  if ((bytes[1] & 1) != 0) choice.start = bytes[2];
  if ((bytes[1] & 2) != 0) choice.duration = bytes[3] + 1u;
  if ((bytes[1] & 0x12) == 0x10) choice.end = bytes[3];
  if ((bytes[1] & 4) != 0) choice.channels = {bytes[4] % 5u + 1u, 1u};
  choice.unsigned_words = (bytes[1] & 8) != 0;
  choice.seconds = (bytes[1] & 0x20) != 0;
  if ((bytes[1] & 0x40) != 0) choice.format = "edf";
  return choice;
}

std::vector<std::string> arguments_of(const Choice& choice, const std::string& input_name,
                                      const std::string& output_name,
                                      const std::string& plot_name) {
  const auto time = [&choice](std::uint64_t frames) {
    return choice.seconds ? "0." + std::to_string(frames) : std::to_string(frames) + "f";
  };
  std::vector<std::string> arguments = {"Rawpeel",
                                        std::string("--format=") + choice.format};
  if (choice.json) arguments.emplace_back("--json");
  if (choice.plot) arguments.push_back("--plot=" + plot_name);
  if (choice.info) arguments.emplace_back("--info");
  if (choice.start) arguments.push_back("--start=" + time(*choice.start));
  if (choice.duration) arguments.push_back("--duration=" + time(*choice.duration));
  if (choice.end) arguments.push_back("--end=" + time(*choice.end));
  if (!choice.channels.empty())
    arguments.push_back("--channels=" + std::to_string(choice.channels[0]) + "," +
                        std::to_string(choice.channels[1]));
  if (choice.unsigned_words) arguments.emplace_back("--unsigned");
  arguments.push_back(input_name);
  arguments.push_back(output_name);
  return arguments;
}

// The samples that the run must write of `data` for `choice`, worked out
// apart from the tool: the frames of the range, the words of the channels,
// their top bits flipped for WAV of unsigned words.
std::vector<std::uint8_t> expected_samples(const std::uint8_t* data, std::size_t size,
                                           const Layout& layout, const Choice& choice) {
  std::vector<std::uint8_t> samples;
  const std::size_t frame_bytes = 2 * layout.channels;
  if (frame_bytes == 0) return samples;
  const std::size_t frames = (size - layout.data_offset) / frame_bytes;
  const std::size_t first = choice.start.value_or(0);
  std::size_t last = frames;
  if (choice.duration) last = std::min<std::size_t>(last, first + *choice.duration);
  if (choice.end) last = std::min<std::size_t>(last, *choice.end);
  std::vector<std::size_t> words = choice.channels;
  if (words.empty())
    for (std::size_t channel = 1; channel <= layout.channels; ++channel)
      words.push_back(channel);
  const bool flip = choice.unsigned_words && (std::strcmp(choice.format, "wav") == 0 ||
                                              std::strcmp(choice.format, "edf") == 0);
  for (std::size_t frame = first; frame < last; ++frame)
    for (const std::size_t channel : words) {
      const std::uint8_t* word =
          data + layout.data_offset + frame * frame_bytes + 2 * (channel - 1);
      samples.push_back(word[0]);
      samples.push_back(flip ? static_cast<std::uint8_t>(word[1] ^ 0x80) : word[1]);
    }
  return samples;
}

// An EDF+ output must be whole by the layout, its signals the expected
// words, frame after frame, and then the filling's zeros to the end of the
// last record.
void check_edf(const std::vector<std::uint8_t>& written,
               const std::vector<std::uint8_t>& expected, std::size_t channels) {
  const EdfContents edf = read_edf(Bytes(written.begin(), written.end()));
  if (!edf.problem.empty() || edf.samples.size() != channels) std::abort();
  const std::size_t frames = expected.size() / (2 * channels);
  for (std::size_t c = 0; c < channels; ++c) {
    const std::vector<std::int16_t>& signal = edf.samples[c];
    if (signal.size() < frames || (frames == 0 && signal.empty())) std::abort();
    for (std::size_t s = 0; s < signal.size(); ++s) {
      const std::size_t at = 2 * (s * channels + c);
      const auto word = static_cast<std::uint16_t>(signal[s]);
      if (s < frames ? word != (expected[at] | expected[at + 1] << 8) : word != 0)
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kChoiceBytes) return 0;
  const Choice choice = choice_of(data);
  data += kChoiceBytes;
  size -= kChoiceBytes;
  static std::FILE* const console = std::fopen("/dev/null", "w");
  if (console == nullptr) std::abort();

  const std::string& folder = work_folder();
  const std::string input = folder + "/in.ddf";
  const std::string output = folder + "/out";
  const std::string plot = folder + "/plot.svg";
  std::remove(output.c_str());
  std::remove(plot.c_str());
  write_whole_file(input, data, size);

  std::string input_name = input;
  int pipe_ends[2] = {-1, -1};
  if (choice.from_pipe) {
    // The whole recording waits in the pipe before the run reads it.
    if (pipe(pipe_ends) != 0 || fcntl(pipe_ends[1], F_SETPIPE_SZ, 1 << 20) < 0 ||
        (size > 0 && write(pipe_ends[1], data, size) != static_cast<ssize_t>(size)))
      std::abort();
    close(pipe_ends[1]);
    input_name = "/proc/self/fd/" + std::to_string(pipe_ends[0]);
  }

  const std::vector<std::string> arguments = arguments_of(
      choice, input_name, choice.output_is_input ? input_name : output, plot);
  std::vector<const char*> argv;
  argv.reserve(arguments.size());
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  const int status = run_rawpeel(static_cast<int>(argv.size()), argv.data(), console);
  if (choice.from_pipe) close(pipe_ends[0]);

  // The recording is never changed, even when the output names it.
  if (read_whole_file(input) != std::vector<std::uint8_t>(data, data + size))
    std::abort();
  // An end not after the start is a wrong command line, whatever the file.
  const auto value = [&choice](std::uint64_t frames) {
    return choice.seconds ? std::stod("0." + std::to_string(frames))
                          : static_cast<double>(frames);
  };
  const bool empty_range =
      choice.end && value(*choice.end) <= value(choice.start.value_or(0));
  if (empty_range) {
    if (status != 2) std::abort();
    return 0;
  }
  const Layout layout = layout_of(data, size);
  if (status != 0 && status != 1) std::abort();
  if (!layout.accepted && status != 1) std::abort();
  if (choice.output_is_input && status != 1) std::abort();
  if (status != 0 || choice.info || choice.output_is_input || choice.seconds) return 0;

  const std::vector<std::uint8_t> expected = expected_samples(data, size, layout, choice);
  const std::size_t output_channels = choice.channels.empty() ? layout.channels : 2;
  const std::vector<std::uint8_t> written = read_whole_file(output);
  if (std::strcmp(choice.format, "edf") == 0) {
    check_edf(written, expected, output_channels);
    if (choice.plot && read_whole_file(plot).empty()) std::abort();
    return 0;
  }
  const std::size_t preamble = preamble_size(choice.format, output_channels);
  if (written.size() != preamble + expected.size() ||
      !std::equal(expected.begin(), expected.end(),
                  written.begin() + static_cast<long>(preamble)))
    std::abort();
  const long long stated =
      stated_bytes(written, choice.format, preamble, output_channels);
  if (stated >= 0 && static_cast<std::size_t>(stated) != expected.size()) std::abort();
  if (choice.plot && read_whole_file(plot).empty()) std::abort();
  return 0;
}
