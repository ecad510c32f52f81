// What a format plans for itself, once, from the rest of the plan and the
// options it reads: EDF's records, a Zarr store's chunks. Each format plans
// in types of its own; the table of formats (output_format.cc) holds what
// they planned as FormatSettings, which the plan carries.
#ifndef RAWPEEL_FORMAT_FORMAT_PLAN_H_
#define RAWPEEL_FORMAT_FORMAT_PLAN_H_

#include <memory>
#include <optional>
#include <string>

struct FormatOptions;   // format_options.h
struct FormatSettings;  // format_settings.h

// What a format planned: its settings, which the plan then carries for the
// format's output to read back (none for a format that plans nothing of
// its own), or the line that refuses what the plan writes.
struct FormatPlanning {
  std::shared_ptr<const FormatSettings> settings;
  std::optional<std::string> refusal;
};

#endif  // RAWPEEL_FORMAT_FORMAT_PLAN_H_
