#include "format/output_format.h"

#include <cstring>

#include "format/edf/edf_header.h"
#include "format/edf/edf_records.h"
#include "format/npy.h"
#include "format/output_file.h"
#include "format/wav.h"
#include "format/zarr/zarr_store.h"
#include "plan.h"

namespace {

std::optional<std::string> refuses_nothing(const ConversionPlan& /*plan*/) {
  return std::nullopt;
}

std::optional<std::string> refuses_what_wav_cannot_hold(const ConversionPlan& plan) {
  return wav_refusal(plan.output_channels, plan.sampling_frequency);
}

std::optional<std::string> refuses_huge_chunks(const ConversionPlan& plan) {
  return zarr_refusal(plan.zarr);
}

void no_preamble(const FrameShape& /*shape*/, std::vector<unsigned char>* bytes) {
  bytes->clear();
}
std::optional<std::string> refuses_what_edf_cannot_hold(const ConversionPlan& plan) {
  EdfPlanning planning = plan_edf_file(plan);
  if (planning.file) return std::nullopt;
  return std::move(planning.refusal);
}

}  // namespace

const std::vector<OutputFormat>& output_formats() {
  static const std::vector<OutputFormat> formats = {
      {"raw", "raw (the default)", refuses_nothing, no_preamble, false, open_output_file,
       false},
      {"npy", "as a NumPy .npy file", refuses_nothing, npy_format_preamble, false,
       open_output_file, false},
      {"wav", "as WAV", refuses_what_wav_cannot_hold, wav_format_preamble, true,
       open_output_file, false},
      {"zarr", "as a Zarr store (a folder of compressed chunks)", refuses_huge_chunks,
       no_preamble, false, open_zarr_store, true},
      // Its records hold signed words: they flip unsigned ones as they
      // regroup them.
      {"edf", "as EDF+", refuses_what_edf_cannot_hold, no_preamble, false, open_edf_file,
       false},
  };
  return formats;
}

const OutputFormat& default_format() { return output_formats().front(); }

const OutputFormat* format_named(const char* name) {
  for (const OutputFormat& format : output_formats())
    if (std::strcmp(name, format.name) == 0) return &format;
  return nullptr;
}

namespace {

std::string joined(const char* OutputFormat::*field, const char* separator,
                   const char* last_separator) {
  const std::vector<OutputFormat>& formats = output_formats();
  std::string text;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i > 0) text += i + 1 == formats.size() ? last_separator : separator;
    text += formats[i].*field;
  }
  return text;
}

}  // namespace

std::string format_names(const char* separator, const char* last_separator) {
  return joined(&OutputFormat::name, separator, last_separator);
}

std::string format_descriptions(const char* separator, const char* last_separator) {
  return joined(&OutputFormat::description, separator, last_separator);
}
