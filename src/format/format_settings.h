// What each format planned for itself, for its output to read back: EDF's
// records, a Zarr store's chunks, nothing for a format that plans nothing of
// its own. One type for every format, so that the compiler checks which
// settings an output takes; only the table of formats (output_format.cc)
// puts them in and takes them out, so that no format reaches into another's
// folder.
#ifndef RAWPEEL_FORMAT_FORMAT_SETTINGS_H_
#define RAWPEEL_FORMAT_FORMAT_SETTINGS_H_

#include <variant>

#include "format/edf/edf_header.h"
#include "format/zarr/zarr_layout.h"

struct FormatSettings {
  std::variant<std::monostate, EdfFile, ZarrSettings> of_format;
};

#endif  // RAWPEEL_FORMAT_FORMAT_SETTINGS_H_
