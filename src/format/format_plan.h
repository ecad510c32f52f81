// What a format plans for itself, once, from the rest of the plan and the
// options it reads: EDF's records, a Zarr store's chunks.
#ifndef RAWPEEL_FORMAT_FORMAT_PLAN_H_
#define RAWPEEL_FORMAT_FORMAT_PLAN_H_

#include <any>
#include <optional>
#include <string>

#include "format/zarr/zarr_options.h"

// The options of the command line that formats read when they plan.
struct FormatOptions {
  ZarrOptions zarr;  // --chunk, --compression-level, --threads
};

// What a format planned: its settings, which the plan then carries for the
// format's output to read back, or the line that refuses what the plan
// writes.
struct FormatPlanning {
  std::any settings;
  std::optional<std::string> refusal;
};

#endif  // RAWPEEL_FORMAT_FORMAT_PLAN_H_
