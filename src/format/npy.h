// The preamble of a NumPy .npy file (format version 1.0) that holds the
// sample frames as a two-dimensional array of little-endian 16-bit integers,
// one row per frame and one column per channel.
#ifndef RAWPEEL_FORMAT_NPY_H_
#define RAWPEEL_FORMAT_NPY_H_

#include <cstdint>
#include <vector>

#include "ddf/header.h"
#include "plan/frame_shape.h"

// Every preamble has this size, whatever the counts, so that it can be
// rewritten in place once the frames are counted. It is a multiple of 64, as
// the format asks, so the samples start aligned.
constexpr std::size_t kNpyPreambleSize = 128;

// The magic, the version, the header length and the header dictionary
// {'descr': '<i2', 'fortran_order': False, 'shape': (frames, channels), },
// padded with blanks and ended by a line break; '<u2' for unsigned words.
std::vector<unsigned char> npy_preamble(std::uint64_t frames, ChannelCount channels,
                                        SampleType sample_type = SampleType::kSigned);

// The same, put into `bytes` within the room they have once they held a
// preamble: for the format table.
void npy_format_preamble(const FrameShape& shape, std::vector<unsigned char>* bytes);

#endif  // RAWPEEL_FORMAT_NPY_H_
