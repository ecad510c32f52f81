// The regrouping of frames channel by channel: the words of each channel
// gathered into a run of their own, a register at a time where the
// processor allows (SSE2, and AVX2 where the processor has it). It is the
// hot loop of an EDF+ conversion, whose signals are such runs, and of a
// channel-major Zarr store, whose chunks are.
#ifndef RAWPEEL_COPY_REGROUP_WORDS_H_
#define RAWPEEL_COPY_REGROUP_WORDS_H_

#include <cstddef>

// Word c of each of `count` frames of `channels` words goes to sample s of
// signal c, the signals `samples` words apart from `signals` on; with
// `flip`, each word's top bit flipped.
void regroup_words(const unsigned char* frames, std::size_t count, std::size_t channels,
                   std::size_t samples, unsigned char* signals, bool flip);

#endif  // RAWPEEL_COPY_REGROUP_WORDS_H_
