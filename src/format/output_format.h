// The forms in which the tool writes the sample frames: a table with one row
// per format (format_row.h). The option's values, --help and the refusals
// are all made from it, and the plan of a conversion is finished by its
// format's own step.
#ifndef RAWPEEL_FORMAT_OUTPUT_FORMAT_H_
#define RAWPEEL_FORMAT_OUTPUT_FORMAT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ddf/header.h"
#include "format/format_options.h"
#include "format/format_plan.h"
#include "format/format_row.h"
#include "plan/channel_map.h"
#include "plan/plan.h"
#include "plan/selection.h"

// Plans the conversion of what `selection` names of the data part of an
// accepted `header`, of `data_bytes` when the input's size is known, into
// `format` (null: nothing is written, as with --info), each channel
// described by `channel_map`: the plan of plan_conversion, then what the
// format plans for itself by `options`, whose refusal comes last. With
// --join, `segment_marks` are those of the plan.
PlanOutcome plan_output(const DdfHeader& header, std::optional<std::uint64_t> data_bytes,
                        const OutputFormat* format, const Selection& selection,
                        const FormatOptions& options = {},
                        const ChannelMap& channel_map = ChannelMap{},
                        std::vector<std::string> segment_marks = {});

// True when the output of `format` keeps the recording's own bytes: a
// format that keeps them, of the whole of it, as `selection` takes it.
bool keeps_source(const OutputFormat* format, const Selection& selection);

// Every format, the default first.
const std::vector<OutputFormat>& output_formats();

// The format written without --format.
const OutputFormat& default_format();

// The format of that name, in any case, or null.
const OutputFormat* format_named(const char* name);

// The format that the name of an output implies, as sound converters read
// it, when --format does not say: an extension that names a format (.npy,
// .wav, .zarr, .edf, in any case; a store's name may end in a separator)
// implies it, and any other name the default, raw.
const OutputFormat& format_implied_by(const char* output_name);

// The names, or the descriptions, joined for a message: "raw, npy or wav",
// "raw|npy|wav".
std::string format_names(const char* separator, const char* last_separator);
std::string format_descriptions(const char* separator, const char* last_separator);
// The extensions that imply a format: ".npy, .wav, .zarr or .edf".
std::string format_extensions(const char* separator, const char* last_separator);

#endif  // RAWPEEL_FORMAT_OUTPUT_FORMAT_H_
