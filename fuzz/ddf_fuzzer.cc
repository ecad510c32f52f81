// libFuzzer target: arbitrary bytes as a DDF recording, through the header
// reader and, when it accepts them, the frame copy. Besides crashes, hangs and
// leaks, it catches a copy that is not exactly the whole frames after the
// header.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ddf/frame_copy.h"
#include "ddf/header.h"
#include "ddf/report_text.h"
#include "format/npy.h"
#include "format/output_format.h"
#include "format/wav.h"
#include "json_report.h"
#include "plot/envelope.h"
#include "plot/svg.h"

namespace {

std::FILE* open_bytes(const std::uint8_t* data, std::size_t size) {
  // fmemopen refuses an empty buffer; /dev/null reads as an empty file.
  if (size == 0) return std::fopen("/dev/null", "rb");
  return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
}

// Where the layout puts the first frame of an accepted header, found apart
// from the reader: the text ends at the first zero byte from offset 5, and
// the channel count stands 33 bytes after it.
std::size_t first_frame_offset(const std::uint8_t* data, std::size_t size) {
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data + 5, 0, size - 5));
  if (zero == nullptr) std::abort();
  const std::size_t text_end = static_cast<std::size_t>(zero - data) + 1;
  const std::size_t channels = data[text_end + 33] | data[text_end + 34] << 8;
  return text_end + 51 + 406 * channels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* const console = std::fopen("/dev/null", "w");
  std::FILE* input = open_bytes(data, size);
  if (input == nullptr || console == nullptr) std::abort();

  static ForwardReader reader;
  start_reading(&reader, input);
  const DdfHeader header = read_header(&reader, 256);
  print_header_report(header, "fuzz.ddf", console);
  RunRecord record;
  record.input_name = "fuzz.ddf";
  record.header = header;
  std::fputs(json_report(record).c_str(), console);
  const std::optional<ChannelCount> channel_count =
      header.verdict == HeaderVerdict::kAccepted ? header.channel_count : std::nullopt;
  if (channel_count) {
    const std::size_t first_frame = first_frame_offset(data, size);
    if (first_frame > size || first_frame != header.data_offset) std::abort();

    char* copied = nullptr;
    std::size_t copied_size = 0;
    std::FILE* output = open_memstream(&copied, &copied_size);
    const std::size_t frame_bytes = frame_size(*channel_count);
    const std::size_t block_frames = frames_per_block(*channel_count);
    unsigned char* block = allocate_copy_block(*channel_count);
    if (output == nullptr || block == nullptr) std::abort();
    CopyCount count;
    if (!copy_frames(&reader, output, frame_bytes, block, block_frames, &count))
      std::abort();
    std::free(block);
    if (std::fclose(output) != 0) std::abort();

    const std::size_t data_bytes = size - first_frame;
    const std::size_t expected =
        frame_bytes == 0 ? 0 : data_bytes / frame_bytes * frame_bytes;
    if (copied_size != expected ||
        std::memcmp(copied, data + first_frame, expected) != 0 ||
        (frame_bytes > 0 && (count.frames * frame_bytes != expected ||
                             count.dropped_bytes != data_bytes - expected)))
      std::abort();
    // The picture and the preambles of what was copied, for crashes and
    // undefined behaviour in them. The picture only of a few frames: drawn
    // under the sanitizers, it would take most of the fuzzer's time.
    const std::size_t plotted_frames = count.frames < 2100 ? count.frames : 2100;
    Envelope envelope = start_envelope(*channel_count);
    add_frames(&envelope, reinterpret_cast<const unsigned char*>(copied), plotted_frames);
    finish_envelope(&envelope);
    if (plotted_frames <= 64 && envelope.channels <= 2)
      std::fputs(plot_svg(envelope, {"fuzz.ddf", "", *header.sample_interval}).c_str(),
                 console);
    if (output_preamble(OutputFormat::kNpy, count.frames, *channel_count, 1).size() !=
        kNpyPreambleSize)
      std::abort();
    if (!wav_refusal(*channel_count, 1.0 / *header.sample_interval) &&
        output_preamble(OutputFormat::kWav, count.frames, *channel_count,
                        wav_sample_rate(1.0 / *header.sample_interval))
                .size() != wav_preamble_size(*channel_count))
      std::abort();
    std::free(copied);
  }
  std::fclose(input);
  return 0;
}
