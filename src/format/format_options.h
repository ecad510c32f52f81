// The options of the command line that formats read when they plan, each
// format's own, in one value: the command line fills it, and the run hands
// it to the plan as it is.
#ifndef RAWPEEL_FORMAT_FORMAT_OPTIONS_H_
#define RAWPEEL_FORMAT_FORMAT_OPTIONS_H_

#include "format/zarr/zarr_options.h"

struct FormatOptions {
  // --chunk, --chunk-order, --compressor, --compression-level, --threads,
  // --zarr-format, --shard
  ZarrOptions zarr;
};

#endif  // RAWPEEL_FORMAT_FORMAT_OPTIONS_H_
