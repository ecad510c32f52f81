// --verify of a Zarr store: its samples read back by the tool's own reader
// of the store (store_reader.h), a row of chunks at a time.
#ifndef RAWPEEL_FORMAT_ZARR_ZARR_READ_BACK_H_
#define RAWPEEL_FORMAT_ZARR_ZARR_READ_BACK_H_

#include <cstdint>

#include "format/read_back.h"
#include "plan/plan.h"

// Opens the store `name`, which must hold `frames` frames of the plan's
// output channels.
OpenedReadBack read_back_zarr_store(const char* name, const ConversionPlan& plan,
                                    std::uint64_t frames);

#endif  // RAWPEEL_FORMAT_ZARR_ZARR_READ_BACK_H_
