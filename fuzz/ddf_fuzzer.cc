// libFuzzer target: arbitrary bytes as a DDF recording, converted by the
// tool's own run, with options chosen by the first five bytes (and, where
// the second asks for them, three more). The recording is a file in a
// folder in memory (or a pipe), so the run's own decisions are fuzzed with
// it: the plan, the refusals and their order, the same-file guards, the
// preamble made true after a pipe, the selection, EDF's records, a Zarr
// store's chunks of every shape and order, and --join of the recording cut
// into two or three inputs. Besides crashes, hangs, leaks and undefined
// behaviour, it catches an output that is not exactly the selected words of
// the whole frames after the header (of each input of a join), a preamble
// or a store's shape that does not tell them, or a hidden folder left.
#include <blosc.h>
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
  // Where the second byte has its top bit set, three more bytes choose:
  bool zarr = false;
  std::uint8_t chunk = 0;    // the shape of a chunk; see chunk_option
  bool frame_major = false;  // --chunk-order=C
  const char* compressor = nullptr;
  bool one_thread = false;
  std::size_t inputs = 1;  // 2 or 3: --join of the recording cut in as many
  bool allow_gaps = false;
  std::uint8_t cut = 0;  // where the data part is cut, in 256ths
};

constexpr std::size_t kChoiceBytes = 5;
constexpr std::size_t kMoreChoiceBytes = 3;

bool has_more_choices(const std::uint8_t* bytes) { return (bytes[1] & 0x80) != 0; }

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
  if (!has_more_choices(bytes)) return choice;
  const std::uint8_t* more = bytes + kChoiceBytes;
  choice.zarr = (more[0] & 1) != 0;
  if (choice.zarr) choice.format = "zarr";
  if ((more[0] & 2) != 0) choice.inputs = (more[0] & 0x40) != 0 ? 3 : 2;
  choice.allow_gaps = (more[0] & 4) != 0;
  choice.frame_major = (more[0] & 8) != 0;
  const char* const compressors[] = {nullptr, "zstd", "lz4", "blosclz"};
  choice.compressor = compressors[(more[0] >> 4) & 3];
  choice.one_thread = (more[0] & 0x80) != 0;
  choice.chunk = more[1];
  choice.cut = more[2];
  // --info takes no output, and reads no frames to join.
  if (choice.inputs > 1) choice.info = false;
  return choice;
}

// --chunk for `bits`: 2 to the power of the low four bits of frames, and
// the high four channels (0: all), but no more than 8 rows of 4 columns of
// chunks for a recording of `frames` frames of `channels` words: thousands
// of tiny chunk files would make each run slow and find nothing more. The
// default chunk, of some MiB, is left to the tests, for the same reason.
std::string chunk_option(std::uint8_t bits, std::size_t frames, std::size_t channels) {
  const std::size_t fewest_frames = (frames + 7) / 8;
  const std::size_t fewest_channels = (channels + 3) / 4;
  const std::size_t chosen_channels = bits >> 4;
  std::string option = "--chunk=" + std::to_string(std::max(
                                        std::size_t{1} << (bits & 0x0F), fewest_frames));
  if (chosen_channels != 0)
    option += "," + std::to_string(
                        std::max({chosen_channels, fewest_channels, std::size_t{1}}));
  return option;
}

std::vector<std::string> arguments_of(const Choice& choice, const std::string& chunk,
                                      const std::vector<std::string>& input_names,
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
  if (choice.zarr) {
    arguments.push_back(chunk);
    if (choice.frame_major) arguments.emplace_back("--chunk-order=C");
    if (choice.compressor != nullptr)
      arguments.push_back(std::string("--compressor=") + choice.compressor);
    arguments.emplace_back(choice.one_thread ? "--threads=1" : "--threads=2");
  }
  if (choice.inputs > 1) arguments.emplace_back("--join");
  if (choice.allow_gaps) arguments.emplace_back("--allow-gaps");
  arguments.insert(arguments.end(), input_names.begin(), input_names.end());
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

// The inputs of the run: the recording, or for a join, the header before
// each of two or three pieces of its data part, cut where `choice` says,
// anywhere, a frame's middle too; a recording without an accepted header
// is copied whole into each.
std::vector<std::vector<std::uint8_t>> inputs_of(const std::uint8_t* data,
                                                 std::size_t size, const Layout& layout,
                                                 const Choice& choice) {
  if (choice.inputs == 1 || !layout.accepted)
    return std::vector<std::vector<std::uint8_t>>(
        choice.inputs, std::vector<std::uint8_t>(data, data + size));
  const std::size_t part = size - layout.data_offset;
  std::vector<std::size_t> cuts = {0, part * choice.cut / 256};
  if (choice.inputs == 3) cuts.push_back((cuts[1] + part) / 2);
  cuts.push_back(part);
  std::vector<std::vector<std::uint8_t>> inputs;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    std::vector<std::uint8_t> input(data, data + layout.data_offset);
    input.insert(input.end(), data + layout.data_offset + cuts[i],
                 data + layout.data_offset + cuts[i + 1]);
    inputs.push_back(std::move(input));
  }
  return inputs;
}

// The recording that the inputs of a join make: the header, then the whole
// frames of each input in turn; a piece of a frame at an input's end is
// dropped with it.
std::vector<std::uint8_t> joined_recording(
    const std::vector<std::vector<std::uint8_t>>& inputs, const Layout& layout) {
  std::vector<std::uint8_t> joined(
      inputs[0].begin(), inputs[0].begin() + static_cast<long>(layout.data_offset));
  const std::size_t frame_bytes = 2 * layout.channels;
  for (const std::vector<std::uint8_t>& input : inputs) {
    const std::size_t part = input.size() - layout.data_offset;
    const std::size_t whole = frame_bytes == 0 ? 0 : part / frame_bytes * frame_bytes;
    const auto first = input.begin() + static_cast<long>(layout.data_offset);
    joined.insert(joined.end(), first, first + static_cast<long>(whole));
  }
  return joined;
}

// The number in `text` after `key` and "[", or after "[" and one number and
// ", " with `second`.
std::size_t number_after(const std::string& text, const std::string& key, bool second) {
  std::size_t at = text.find(key);
  if (at == std::string::npos) std::abort();
  at = text.find('[', at);
  if (at == std::string::npos) std::abort();
  const char* start = text.c_str() + at + 1;
  char* end = nullptr;
  std::size_t number = std::strtoull(start, &end, 10);
  if (second) number = std::strtoull(end + 1, nullptr, 10);
  return number;
}

// A Zarr store must be an array of the expected words, frame by frame, its
// shape the frames and channels, and every chunk of it written, each
// decompressed by Blosc to the words of its frames and channels in its
// order.
void check_zarr(const std::string& store, const std::vector<std::uint8_t>& expected,
                std::size_t channels, const Choice& choice) {
  const std::vector<std::uint8_t> array_bytes =
      read_whole_file(store + "/samples/.zarray");
  const std::string array(array_bytes.begin(), array_bytes.end());
  const std::size_t frames = number_after(array, "\"shape\"", false);
  if (number_after(array, "\"shape\"", true) != channels ||
      frames * channels * 2 != expected.size())
    std::abort();
  const bool frame_major = array.find(R"("order": "C")") != std::string::npos;
  if (frame_major != choice.frame_major) std::abort();
  // numcodecs' delta filter: each word of the chunk, in its order, stored
  // as its difference from the one before, in 16 bits that wrap.
  const bool delta = array.find(R"("id": "delta")") != std::string::npos;
  if (frames == 0 || channels == 0) return;
  const std::size_t chunk_frames = number_after(array, "\"chunks\"", false);
  const std::size_t chunk_channels = number_after(array, "\"chunks\"", true);
  if (chunk_frames == 0 || chunk_channels == 0) std::abort();
  std::vector<std::uint8_t> words(chunk_frames * chunk_channels * 2);
  for (std::size_t row = 0; row * chunk_frames < frames; ++row)
    for (std::size_t column = 0; column * chunk_channels < channels; ++column) {
      const std::vector<std::uint8_t> chunk = read_whole_file(
          store + "/samples/" + std::to_string(row) + "." + std::to_string(column));
      if (chunk.empty() || blosc_decompress(chunk.data(), words.data(), words.size()) !=
                               static_cast<int>(words.size()))
        std::abort();
      if (delta)
        for (std::size_t k = 2; k < words.size(); k += 2) {
          const unsigned sum = (words[k] | unsigned{words[k + 1]} << 8) +
                               (words[k - 2] | unsigned{words[k - 1]} << 8);
          words[k] = static_cast<std::uint8_t>(sum & 0xFF);
          words[k + 1] = static_cast<std::uint8_t>((sum >> 8) & 0xFF);
        }
      for (std::size_t i = 0; i < chunk_frames && row * chunk_frames + i < frames; ++i)
        for (std::size_t j = 0;
             j < chunk_channels && column * chunk_channels + j < channels; ++j) {
          const std::size_t in_chunk =
              frame_major ? i * chunk_channels + j : j * chunk_frames + i;
          const std::size_t in_array =
              (row * chunk_frames + i) * channels + column * chunk_channels + j;
          if (words[2 * in_chunk] != expected[2 * in_array] ||
              words[2 * in_chunk + 1] != expected[2 * in_array + 1])
            std::abort();
        }
    }
}

// True when a hidden name that a run makes beside `name` (".NAME.XXXXXX")
// is left in `folder`.
bool hidden_name_left(const std::string& folder, const std::string& name) {
  const std::string hidden = "." + name + ".";
  const std::filesystem::directory_iterator entries(folder);
  return std::any_of(begin(entries), end(entries), [&hidden](const auto& entry) {
    return entry.path().filename().string().rfind(hidden, 0) == 0;
  });
}

// The name of a pipe that holds `bytes`, the whole of them waiting before
// the run reads it; `*read_end` is to be closed after the run.
std::string pipe_holding(const std::vector<std::uint8_t>& bytes, int* read_end) {
  int ends[2] = {-1, -1};
  if (pipe(ends) != 0 || fcntl(ends[1], F_SETPIPE_SZ, 1 << 20) < 0 ||
      (!bytes.empty() &&
       write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())))
    std::abort();
  close(ends[1]);
  *read_end = ends[0];
  return "/proc/self/fd/" + std::to_string(ends[0]);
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

// The output of a run that succeeded must hold `expected`, the words of
// `channels` channels, as its format holds them.
void check_output(const std::string& output, const std::vector<std::uint8_t>& expected,
                  std::size_t channels, const Choice& choice) {
  if (choice.zarr) {
    check_zarr(output, expected, channels, choice);
    return;
  }
  const std::vector<std::uint8_t> written = read_whole_file(output);
  if (std::strcmp(choice.format, "edf") == 0) {
    check_edf(written, expected, channels);
    return;
  }
  const std::size_t preamble = preamble_size(choice.format, channels);
  if (written.size() != preamble + expected.size() ||
      !std::equal(expected.begin(), expected.end(),
                  written.begin() + static_cast<long>(preamble)))
    std::abort();
  const long long stated = stated_bytes(written, choice.format, preamble, channels);
  if (stated >= 0 && static_cast<std::size_t>(stated) != expected.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kChoiceBytes ||
      (has_more_choices(data) && size < kChoiceBytes + kMoreChoiceBytes))
    return 0;
  const Choice choice = choice_of(data);
  const std::size_t choice_bytes =
      kChoiceBytes + (has_more_choices(data) ? kMoreChoiceBytes : 0);
  data += choice_bytes;
  size -= choice_bytes;
  static std::FILE* const console = std::fopen("/dev/null", "w");
  if (console == nullptr) std::abort();

  const std::string& folder = work_folder();
  const std::string output = folder + "/out";
  const std::string plot = folder + "/plot.svg";
  std::error_code ignored;
  std::filesystem::remove_all(output, ignored);
  std::remove(plot.c_str());
  const Layout layout = layout_of(data, size);
  const std::vector<std::vector<std::uint8_t>> inputs =
      inputs_of(data, size, layout, choice);
  std::vector<std::string> files;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    files.push_back(folder + "/in" + std::to_string(i + 1) + ".ddf");
    write_whole_file(files.back(), inputs[i].data(), inputs[i].size());
  }
  std::vector<std::string> input_names = files;
  int pipe_end = -1;
  if (choice.from_pipe) input_names[0] = pipe_holding(inputs[0], &pipe_end);

  const std::size_t output_channels = choice.channels.empty() ? layout.channels : 2;
  const std::size_t frames = layout.accepted && layout.channels > 0
                                 ? (size - layout.data_offset) / (2 * layout.channels)
                                 : 0;
  const std::vector<std::string> arguments =
      arguments_of(choice, chunk_option(choice.chunk, frames, output_channels),
                   input_names, choice.output_is_input ? input_names[0] : output, plot);
  std::vector<const char*> argv;
  argv.reserve(arguments.size());
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  const int status = run_rawpeel(static_cast<int>(argv.size()), argv.data(), console);
  if (choice.from_pipe) close(pipe_end);

  // The recording is never changed, even when the output names it.
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (read_whole_file(files[i]) != inputs[i]) std::abort();
  if (hidden_name_left(folder, "out") || hidden_name_left(folder, "plot.svg"))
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
  if (status != 0 && status != 1) std::abort();
  if (!layout.accepted && status != 1) std::abort();
  if (choice.output_is_input && status != 1) std::abort();
  if (status != 0 || choice.info || choice.output_is_input || choice.seconds) return 0;

  const std::vector<std::uint8_t> recording =
      choice.inputs > 1 ? joined_recording(inputs, layout)
                        : std::vector<std::uint8_t>(data, data + size);
  check_output(output,
               expected_samples(recording.data(), recording.size(), layout, choice),
               output_channels, choice);
  if (choice.plot && read_whole_file(plot).empty()) std::abort();
  return 0;
}
