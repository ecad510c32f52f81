// The forms in which the tool writes the sample frames: a table with one row
// per format. The option's values, --help and the refusals are all made from
// it, so a new format is one row here and one file of its own.
#ifndef RAWPEEL_FORMAT_OUTPUT_FORMAT_H_
#define RAWPEEL_FORMAT_OUTPUT_FORMAT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ddf/header.h"
#include "format/output.h"

struct ConversionPlan;
struct CopyBlocks;

// How the 16-bit words of a frame are read: two's complement, or unsigned
// (offset binary, 32768 for zero volts).
enum class SampleType { kSigned, kUnsigned };

// What a preamble describes: the frames after it.
struct FrameShape {
  std::uint64_t frames = 0;
  ChannelCount channels = 0;
  double sampling_frequency = 0;
  SampleType sample_type = SampleType::kSigned;
};

struct OutputFormat {
  const char* name;         // as --format takes it
  const char* description;  // how --help says it: "as a NumPy .npy file"
  // The line that refuses what `plan` writes when the format cannot
  // describe it; nothing when it can. Asked once the rest of the plan is
  // made.
  std::optional<std::string> (*refusal)(const ConversionPlan& plan);
  // Puts into `bytes`, in place of what they held, the bytes before the
  // frames, for a format whose file is a preamble and the frames; none for
  // raw. The size depends only on the channel count, so that a preamble can
  // be rewritten in place once the frames are counted; and the bytes are put
  // within the room `bytes` has, so that rewriting a preamble allocates
  // nothing.
  void (*preamble)(const FrameShape& shape, std::vector<unsigned char>* bytes);
  // The format holds signed words only: unsigned words are written with
  // their top bit flipped, the usual conversion of offset binary.
  bool signed_words_only;
  // Opens the output `name` for what `plan` writes, changing nothing that
  // exists yet; `blocks` lends the room the copy has set aside for it. Where
  // the frames follow a preamble this is the output file; a format whose
  // frames do not (records, a store of chunks) opens a sink of its own.
  OpenedOutput (*open)(const char* name, const ConversionPlan& plan, CopyBlocks* blocks);
  // The output keeps the run's report beside the frames, so the run keeps
  // as much of the header's text as --json shows.
  bool keeps_report;
};

// Every format, the default first.
const std::vector<OutputFormat>& output_formats();

// The format written without --format.
const OutputFormat& default_format();

// The format of that name, or null.
const OutputFormat* format_named(const char* name);

// The names, or the descriptions, joined for a message: "raw, npy or wav",
// "raw|npy|wav".
std::string format_names(const char* separator, const char* last_separator);
std::string format_descriptions(const char* separator, const char* last_separator);

#endif  // RAWPEEL_FORMAT_OUTPUT_FORMAT_H_
