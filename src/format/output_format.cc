/*
 * Holds the table of output formats, one row each, and the functions that plan a conversion for a
 * row, look a row up, or list the rows in messages. A row is found by its name, by the extension
 * of an output name, or as the default, and plan_output() then runs the row's own planning step on
 * the general plan. What that step settles travels in the plan as FormatSettings, and the opener
 * of the same row takes it out again. So a plan must be opened by the format it was planned for.
 */
#include "format/output_format.h"

#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "common/failure_lines.h"
#include "common/text_encoding.h"
#include "format/ddf_copy.h"
#include "format/edf/edf_read_back.h"
#include "format/edf/edf_records.h"
#include "format/format_settings.h"
#include "format/npy.h"
#include "format/output_file.h"
#include "format/wav.h"
#include "format/zarr/zarr_read_back.h"
#include "format/zarr/zarr_store.h"
#include "platform/platform.h"

namespace {

// The empty result carries neither settings nor a refusal, so plan_output() lets the plan through
// unchanged by the format.
FormatPlanning plans_nothing(const ConversionPlan& /*plan*/,
                             const FormatOptions& /*options*/) {
  return {};
}

FormatPlanning refuses_what_wav_cannot_hold(const ConversionPlan& plan,
                                            const FormatOptions& /*options*/) {
  FormatPlanning planning;
  planning.refusal = wav_refusal(plan.output_channels, plan.sampling_frequency);
  return planning;
}

// Emptied bytes make OutputFile write nothing before the frames, and leave it no frame count to
// correct at the end.
void no_preamble(const FrameShape& /*shape*/, std::vector<unsigned char>* bytes) {
  bytes->clear();
}

// What a format's own plan step made of the plan, as the plan carries it:
// its settings, or its refusal.
template <typename Settings>
FormatPlanning carried(std::optional<Settings> settings, std::string refusal) {
  // Absent settings make this a refusal whatever the text: plan_output() tests whether a refusal
  // is there, not whether it says something.
  FormatPlanning planning;
  if (settings)
    planning.settings =
        std::make_shared<const FormatSettings>(FormatSettings{std::move(*settings)});
  else
    planning.refusal = std::move(refusal);
  return planning;
}

FormatPlanning plan_edf(const ConversionPlan& plan, const FormatOptions& /*options*/) {
  EdfPlanning edf = plan_edf_file(plan);
  return carried(std::move(edf.file), std::move(edf.refusal));
}

OpenedOutput open_edf(const char* name, const ConversionPlan& plan) {
  // Needs a plan that plan_edf() filled: format_settings is dereferenced unchecked, and std::get
  // throws when the variant holds another format's settings.
  return open_edf_file(name, plan, std::get<EdfFile>(plan.format_settings->of_format));
}

FormatPlanning plan_zarr(const ConversionPlan& plan, const FormatOptions& options) {
  ZarrPlanning zarr = plan_zarr_store(plan, options.zarr);
  return carried(zarr.settings, std::move(zarr.refusal));
}

FormatPlanning plan_ddf(const ConversionPlan& plan, const FormatOptions& /*options*/) {
  FormatPlanning planning;
  planning.refusal = ddf_refusal(plan);
  return planning;
}

OpenedOutput open_zarr(const char* name, const ConversionPlan& plan) {
  return open_zarr_store(name, plan,
                         std::get<ZarrSettings>(plan.format_settings->of_format));
}

}  // namespace

// Built once, at the first call, and unchanged afterwards, so the pointers and references to rows
// that the lookups below hand out stay valid. The order matters: the first row is the default
// format, and messages list the rows as they stand here.
const std::vector<OutputFormat>& output_formats() {
  static const std::vector<OutputFormat> formats = {
      {"raw", "raw", plans_nothing, no_preamble, false, open_output_file, false, false,
       true, read_back_preamble_file, false, false},
      {"npy", "as a NumPy .npy file", plans_nothing, npy_format_preamble, false,
       open_output_file, false, false, true, read_back_preamble_file, false, false},
      {"wav", "as WAV", refuses_what_wav_cannot_hold, wav_format_preamble, true,
       open_output_file, false, false, true, read_back_preamble_file, false, false},
      {"zarr", "as a Zarr store (a folder of compressed chunks)", plan_zarr, no_preamble,
       false, open_zarr, true, true, true, read_back_zarr_store, false, false},
      // Its records hold signed words: they flip unsigned ones as they
      // regroup them.
      {"edf", "as EDF+", plan_edf, no_preamble, true, open_edf, false, false, true,
       read_back_edf_file, false, false},
      // Only when asked for: `Rawpeel in.ddf out.ddf` writes raw frames, as
      // it always did.
      {"ddf", "as the DDF recording itself, byte for byte", plan_ddf, no_preamble, false,
       open_ddf_copy, false, true, false, read_back_ddf_file, true, true},
  };
  return formats;
}

PlanOutcome plan_output(const DdfHeader& header, std::optional<std::uint64_t> data_bytes,
                        const OutputFormat* format, const Selection& selection,
                        const FormatOptions& options, const ChannelMap& channel_map,
                        std::vector<std::string> segment_marks) {
  // The general plan comes first. Without one, its refusal goes back as it is; without a format,
  // the plan goes back with none of the fields below filled in.
  PlanOutcome outcome =
      plan_conversion(header, data_bytes, format, selection, channel_map);
  if (!outcome.plan || format == nullptr) return outcome;
  ConversionPlan& plan = *outcome.plan;
  plan.segment_marks = std::move(segment_marks);
  // Set for unsigned samples in a format of signed words only. OutputFile flips the words itself
  // only when it has no encoder; with one, the encoder has to deliver them as the format holds
  // them.
  plan.flips_top_bits =
      format->signed_words_only && plan.sample_type == SampleType::kUnsigned;
  plan.keeps_source = keeps_source(format, selection);
  // The format's step is handed the plan itself, so the marks, the flip and keeps_source have to
  // be set before this call for it to see them.
  FormatPlanning planning = format->plan(plan, options);
  if (planning.refusal) {
    // This destroys what `plan` refers to, so the reference must not be used past here; the
    // refusal is still at hand because it lives in `planning`.
    outcome.plan.reset();
    outcome.refusal = std::move(*planning.refusal);
    return outcome;
  }
  plan.format_settings = std::move(planning.settings);
  return outcome;
}

// A selection of only a part gives false even for a format that can keep the source, and so does a
// null format.
bool keeps_source(const OutputFormat* format, const Selection& selection) {
  return format != nullptr && format->keeps_source && selects_all(selection);
}

const OutputFormat& default_format() { return output_formats().front(); }

// Finds every row, also one that no extension implies; null when no name matches, so the caller
// has to check.
const OutputFormat* format_named(const char* name) {
  for (const OutputFormat& format : output_formats())
    if (equal_ignoring_case(name, format.name)) return &format;
  return nullptr;
}

// Works on the last part of the path only: "out.d/run.npy/" loses its closing separator, then its
// folder, and "npy" is looked up in "run.npy". An unknown extension, or none, gives the default
// format.
const OutputFormat& format_implied_by(const char* output_name) {
  std::string_view name = output_name;
  const char* separators = path_separators();
  // Separators at the end are dropped first, since a store is a folder and may be named with one;
  // otherwise the last part would come out empty. A name of nothing but separators leaves nothing
  // to look at.
  const std::size_t last = name.find_last_not_of(separators);
  if (last == std::string_view::npos) return default_format();
  name = name.substr(0, last + 1);
  const std::size_t folder_end = name.find_last_of(separators);
  if (folder_end != std::string_view::npos) name.remove_prefix(folder_end + 1);
  // The dots that begin a name hide it; they begin no extension: ".npy" is
  // a hidden file without one.
  const std::size_t dot = name.rfind('.');
  // The last dot counts only if another character stands before it. In "..npy" the last dot is at
  // 1 and the first other character at 2, so there is no extension; in "a.npy" they are at 1 and
  // 0. A name of dots alone finds npos, which is greater than any position.
  if (dot == std::string_view::npos || name.find_first_not_of('.') > dot)
    return default_format();
  for (const OutputFormat& format : output_formats())
    if (format.implied_by_extension &&
        equal_ignoring_case(name.substr(dot + 1), format.name))
      return format;
  return default_format();
}

namespace {

// The items joined for a message: "a, b or c".
std::string joined(const std::vector<std::string>& items, const char* separator,
                   const char* last_separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The last separator goes before the final item, so two items are joined by it alone; a single
    // item gets none, and no items give an empty text.
    if (i > 0) text += i + 1 == items.size() ? last_separator : separator;
    text += items[i];
  }
  return text;
}

// The `field` of every format.
std::vector<std::string> every_format(const char* OutputFormat::*field) {
  // The pointer to member lets one loop serve both the names and the descriptions.
  std::vector<std::string> items;
  for (const OutputFormat& format : output_formats()) items.emplace_back(format.*field);
  return items;
}

}  // namespace

std::string format_names(const char* separator, const char* last_separator) {
  return joined(every_format(&OutputFormat::name), separator, last_separator);
}

std::string format_descriptions(const char* separator, const char* last_separator) {
  return joined(every_format(&OutputFormat::description), separator, last_separator);
}

std::string format_extensions(const char* separator, const char* last_separator) {
  // The default is no extension's: any name is raw.
  std::vector<std::string> extensions;
  // The default row is recognised by its address, which works because both calls refer to the same
  // static table.
  for (const OutputFormat& format : output_formats())
    if (format.implied_by_extension && &format != &default_format())
      extensions.push_back(std::string(".") + format.name);
  return joined(extensions, separator, last_separator);
}
