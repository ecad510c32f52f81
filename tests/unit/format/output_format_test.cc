/*
 * Checks the bytes that stand before the samples in npy and WAVE outputs, and the table of output
 * formats that supplies them. The preamble tests build a header and decode it at fixed offsets
 * through text_at and decode_wav, so the layout expected is written out here. The table tests look
 * a row up by name, call its preamble or plan, and compare the result with what npy_preamble,
 * wav_preamble or wav_refusal gives directly. The Zarr row leaves the preamble empty, so its tests
 * turn on plan, which returns a refusal or the settled settings.
 */
#include "format/output_format.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "common/little_endian.h"
#include "format/format_settings.h"
#include "format/npy.h"
#include "format/wav.h"
#include "format/zarr/chunk_pipeline.h"
#include "format/zarr/zarr_layout.h"
#include "plan/plan.h"
#include "platform/platform.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The range must lie within `bytes`: nothing is checked here, so callers assert the size first or
// read only what a fixed layout holds. The casts give the iterators a signed offset.
std::string text_at(const Bytes& bytes, std::size_t offset, std::size_t length) {
  return std::string(bytes.begin() + static_cast<long>(offset),
                     bytes.begin() + static_cast<long>(offset + length));
}

struct NpyCase {
  std::uint64_t frames;
  ChannelCount channels;
  const char* shape;
};

TEST(NpyPreamble, HoldsShapeInFixedSizeAlignedHeader) {
  // The last case has the longest numbers that 64 and 16 bits can hold, 20 and 5 digits, so it
  // shows that the widest shape still fits the fixed size.
  const NpyCase cases[] = {
      {2000, 4, "(2000, 4)"},
      {0, 0, "(0, 0)"},
      {7, 1, "(7, 1)"},
      {18446744073709551615u, 65535, "(18446744073709551615, 65535)"},
  };
  for (const NpyCase& c : cases) {
    const Bytes preamble = npy_preamble(c.frames, c.channels);
    ASSERT_EQ(preamble.size(), kNpyPreambleSize) << c.shape;
    // The npy format wants the samples to start at a multiple of 64 bytes, which is why the header
    // is padded.
    EXPECT_EQ(kNpyPreambleSize % 64, 0u);
    EXPECT_EQ(text_at(preamble, 0, 6), "\x93NUMPY");
    EXPECT_EQ(preamble[6], 1);
    EXPECT_EQ(preamble[7], 0);
    // The length field counts what follows itself: the whole less 6 bytes of magic, 2 of version
    // and 2 of length.
    EXPECT_EQ(decode_u16(&preamble[8]), kNpyPreambleSize - 10);
    const std::string dictionary = std::string(
                                       "{'descr': '<i2', 'fortran_order': False, "
                                       "'shape': ") +
                                   c.shape + ", }";
    EXPECT_EQ(text_at(preamble, 10, dictionary.size()), dictionary) << c.shape;
    // Spaces fill the room between the dictionary and the closing newline, hence 11: the 10 bytes
    // in front and the newline. A longer shape takes its digits from this padding, and the size
    // stays the same.
    EXPECT_EQ(text_at(preamble, 10 + dictionary.size(),
                      kNpyPreambleSize - 11 - dictionary.size()),
              std::string(kNpyPreambleSize - 11 - dictionary.size(), ' '));
    EXPECT_EQ(preamble.back(), '\n');
  }
}

// The fields of a WAVE preamble, decoded as a reader would.
struct WavFields {
  std::string riff;
  std::uint32_t riff_size;
  // The chunk right after "WAVE": filler in a plain RIFF, the 64-bit sizes in an RF64. Both take
  // 28 bytes, so either form can replace the other in place.
  std::string junk_or_ds64;
  std::uint32_t format_size;
  std::uint16_t format_tag;
  std::uint16_t channels;
  std::uint32_t sample_rate;
  std::uint32_t byte_rate;
  std::uint16_t block_align;
  std::uint16_t bits;
  std::string data_tag;
  std::uint32_t data_size;
};

// Reads each field at its fixed offset up to the format chunk, whose size then places the data
// chunk: 56 + 16 = 72 for plain PCM, 56 + 40 = 96 for the extensible form. The checks here do not
// stop the test, so a preamble that is too short must be caught by the caller beforehand.
WavFields decode_wav(const Bytes& bytes) {
  WavFields fields;
  fields.riff = text_at(bytes, 0, 4);
  fields.riff_size = decode_u32(&bytes[4]);
  EXPECT_EQ(text_at(bytes, 8, 4), "WAVE");
  fields.junk_or_ds64 = text_at(bytes, 12, 4);
  EXPECT_EQ(decode_u32(&bytes[16]), 28u);
  EXPECT_EQ(text_at(bytes, 48, 4), "fmt ");
  fields.format_size = decode_u32(&bytes[52]);
  fields.format_tag = decode_u16(&bytes[56]);
  fields.channels = decode_u16(&bytes[58]);
  fields.sample_rate = decode_u32(&bytes[60]);
  fields.byte_rate = decode_u32(&bytes[64]);
  fields.block_align = decode_u16(&bytes[68]);
  fields.bits = decode_u16(&bytes[70]);
  const std::size_t data = 56 + fields.format_size;
  fields.data_tag = text_at(bytes, data, 4);
  fields.data_size = decode_u32(&bytes[data + 4]);
  // The preamble ends with the data chunk's tag and size, 8 bytes, so the first sample follows at
  // once: 80 bytes in all for plain PCM, 104 for extensible.
  EXPECT_EQ(bytes.size(), data + 8);
  return fields;
}

TEST(WavPreamble, PlainPcmForOneOrTwoChannels) {
  const Bytes preamble = wav_preamble(1000, 2, 44100);
  ASSERT_EQ(preamble.size(), wav_preamble_size(2));
  const WavFields fields = decode_wav(preamble);
  EXPECT_EQ(fields.riff, "RIFF");
  // A RIFF size leaves out its own tag and size field, 8 bytes. The samples are 1000 frames of 2
  // channels of 2 bytes, 4000 in all.
  EXPECT_EQ(fields.riff_size, preamble.size() - 8 + 4000);
  EXPECT_EQ(fields.junk_or_ds64, "JUNK");
  EXPECT_EQ(Bytes(preamble.begin() + 20, preamble.begin() + 48), Bytes(28, 0));
  EXPECT_EQ(fields.format_size, 16u);
  EXPECT_EQ(fields.format_tag, 1);
  EXPECT_EQ(fields.channels, 2);
  EXPECT_EQ(fields.sample_rate, 44100u);
  EXPECT_EQ(fields.byte_rate, 44100u * 4);
  EXPECT_EQ(fields.block_align, 4);
  EXPECT_EQ(fields.bits, 16);
  EXPECT_EQ(fields.data_tag, "data");
  EXPECT_EQ(fields.data_size, 4000u);
}

TEST(WavPreamble, ExtensibleForMoreChannels) {
  const Bytes preamble = wav_preamble(5, 3, 2000);
  ASSERT_EQ(preamble.size(), wav_preamble_size(3));
  const WavFields fields = decode_wav(preamble);
  EXPECT_EQ(fields.format_size, 40u);
  // This tag says that the real format is in the extension, checked below as 16 bytes from offset
  // 80.
  EXPECT_EQ(fields.format_tag, 0xFFFE);
  EXPECT_EQ(fields.channels, 3);
  EXPECT_EQ(fields.block_align, 6);
  EXPECT_EQ(fields.byte_rate, 12000u);
  EXPECT_EQ(decode_u16(&preamble[72]), 22);  // extension size
  EXPECT_EQ(decode_u16(&preamble[74]), 16);  // valid bits
  EXPECT_EQ(decode_u32(&preamble[76]), 0u);  // channel mask
  const Bytes pcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  EXPECT_EQ(Bytes(preamble.begin() + 80, preamble.begin() + 96), pcm);
  EXPECT_EQ(fields.data_size, 30u);
}

TEST(WavPreamble, BecomesRf64WhenRiffSizePassesFourGibibytes) {
  // The largest RIFF: its size field, file size less 8, just fits 32 bits.
  const std::uint64_t riff_limit_frames = (0xFFFFFFFEu - (wav_preamble_size(1) - 8)) / 2;
  // With a preamble of 80 bytes this is 2147483611 frames, and the RIFF size comes to 0xFFFFFFFE.
  // The next value, 0xFFFFFFFF, is the one RF64 puts in the field to send a reader to ds64.
  EXPECT_EQ(decode_wav(wav_preamble(riff_limit_frames, 1, 8000)).riff, "RIFF");

  const std::uint64_t frames = 1500000000;  // 9 GB of 3-channel frames
  const Bytes preamble = wav_preamble(frames, 3, 48000);
  ASSERT_EQ(preamble.size(), wav_preamble_size(3));
  const WavFields fields = decode_wav(preamble);
  EXPECT_EQ(fields.riff, "RF64");
  EXPECT_EQ(fields.riff_size, 0xFFFFFFFFu);
  EXPECT_EQ(fields.junk_or_ds64, "ds64");
  // The ds64 chunk holds the true sizes in 64 bits, in this order: RIFF size, data size, frame
  // count, then the length of a table, here empty. For 9000000000 bytes of samples after a
  // 104-byte preamble the RIFF size is 9000000096.
  EXPECT_EQ(decode_u64(&preamble[20]), preamble.size() - 8 + frames * 6);
  EXPECT_EQ(decode_u64(&preamble[28]), frames * 6);
  EXPECT_EQ(decode_u64(&preamble[36]), frames);
  EXPECT_EQ(decode_u32(&preamble[44]), 0u);
  EXPECT_EQ(fields.data_size, 0xFFFFFFFFu);
  EXPECT_EQ(fields.format_tag, 0xFFFE);
}

struct RefusalCase {
  ChannelCount channels;
  double frequency;
  const char* refusal;  // null: accepted
};

TEST(WavRefusal, NamesWhatWaveCannotState) {
  const double inf = std::numeric_limits<double>::infinity();
  // Each limit is met from both sides. A block of 32767 channels takes 65534 bytes and fits its
  // 16-bit field, while 32768 channels would need 65536. At 2 bytes a frame, 2147483647 Hz gives a
  // byte rate of 4294967294, and one hertz more passes 32 bits. The frequency is judged after
  // rounding, so 0.5 is accepted as 1 and a third is refused as 0.
  const RefusalCase cases[] = {
      {2, 500.0, nullptr},
      {32767, 0.5, nullptr},       // rounds to 1 Hz
      {1, 2147483647.0, nullptr},  // the largest byte rate
      {1, 2147483648.0,
       "Cannot write WAV with a byte rate of 4294967296 (at most 4294967295)"},
      {0, 500.0, "Cannot write WAV with 0 channels"},
      {32768, 500.0, "Cannot write WAV with 32768 channels (at most 32767)"},
      {2, inf, "Cannot write WAV at sampling frequency inf (1 to 4294967295 Hz)"},
      {2, std::numeric_limits<double>::quiet_NaN(),
       "Cannot write WAV at sampling frequency nan (1 to 4294967295 Hz)"},
      {2, 1.0 / 3.0,
       "Cannot write WAV at sampling frequency 0.3333333 (1 to 4294967295 Hz)"},
      {2, -500.0, "Cannot write WAV at sampling frequency -500 (1 to 4294967295 Hz)"},
      {1, 4294967295.5,
       "Cannot write WAV at sampling frequency 4.294967e+009 (1 to 4294967295 Hz)"},
      {3, 1e9, "Cannot write WAV with a byte rate of 6000000000 (at most 4294967295)"},
  };
  for (const RefusalCase& c : cases) {
    const std::optional<std::string> refusal = wav_refusal(c.channels, c.frequency);
    if (c.refusal == nullptr)
      EXPECT_FALSE(refusal) << *refusal;
    else
      EXPECT_EQ(refusal.value_or("accepted"), c.refusal);
  }
  // The rate stated is the nearest whole hertz, halves going up. So 4294967295.4 still fits,
  // though 4294967295.5 is refused above.
  EXPECT_EQ(wav_sample_rate(0.5), 1u);
  EXPECT_EQ(wav_sample_rate(44099.5), 44100u);
  EXPECT_EQ(wav_sample_rate(4294967295.4), 4294967295u);
}

// The preamble that the row of `format` puts in place of other bytes.
Bytes row_preamble(const char* format, const FrameShape& shape) {
  // Stale bytes, so that a row which appends, or which leaves the buffer alone when it has nothing
  // to write, is caught. `format` must name a row, as the lookup gives null for other names.
  Bytes bytes = {'o', 'l', 'd'};
  format_named(format)->preamble(shape, &bytes);
  return bytes;
}

TEST(OutputFormat, EachRowNamesItsPreambleAndRefusal) {
  FrameShape shape;
  shape.frames = 10;
  shape.channels = 2;
  shape.sampling_frequency = 500.4;
  EXPECT_TRUE(row_preamble("raw", shape).empty());
  EXPECT_EQ(row_preamble("npy", shape), npy_preamble(10, 2));
  EXPECT_EQ(row_preamble("wav", shape), wav_preamble(10, 2, 500));
  shape.sample_type = SampleType::kUnsigned;
  EXPECT_EQ(row_preamble("npy", shape), npy_preamble(10, 2, SampleType::kUnsigned));
  // WAVE holds signed words: unsigned ones are flipped, not described.
  EXPECT_EQ(row_preamble("wav", shape), wav_preamble(10, 2, 500));
  EXPECT_TRUE(format_named("wav")->signed_words_only);
  EXPECT_FALSE(format_named("npy")->signed_words_only);

  // The same plan without channels passes as npy, which can state a shape of (0, 0), and is
  // refused as WAVE.
  ConversionPlan no_channels;
  no_channels.sampling_frequency = 500.0;
  EXPECT_FALSE(format_named("npy")->plan(no_channels, {}).refusal);
  EXPECT_EQ(format_named("wav")->plan(no_channels, {}).refusal, wav_refusal(0, 500.0));

  EXPECT_EQ(&default_format(), format_named("raw"));
  // Addresses are compared, not contents: a lookup must return the row of the table itself, never
  // a copy.
  for (const OutputFormat& format : output_formats())
    EXPECT_EQ(format_named(format.name), &format);
  EXPECT_EQ(format_named("RAW"), &default_format());
  EXPECT_EQ(format_named("Zarr"), format_named("zarr"));
  EXPECT_EQ(format_named(""), nullptr);
  EXPECT_EQ(format_names(", ", " or "), "raw, npy, wav, zarr, edf or ddf");
  // The raw and ddf rows are missing from this list, though the list of names above has them.
  EXPECT_EQ(format_extensions(", ", " or "), ".npy, .wav, .zarr or .edf");
  // EDF refuses by the whole plan, its labels and its frequency included.
  EXPECT_EQ(format_named("edf")->plan(no_channels, {}).refusal,
            "Cannot write EDF with 0 channels");
}

// An output's name implies its format by its extension, in any case; any
// other name is raw.
TEST(OutputFormat, AnExtensionImpliesItsFormat) {
  // Only the last extension of the last path component counts, after trailing slashes are dropped:
  // "out.npy.part" and "npy/out" are raw, "out.zarr//" is Zarr.
  const std::pair<const char*, const char*> cases[] = {
      {"out.npy", "npy"},
      {"OUT.NPY", "npy"},
      {"take 2.Wav", "wav"},
      {"dir.d/out.edf", "edf"},
      {"out.zarr", "zarr"},
      {"out.zarr//", "zarr"},
      {"../out.ZARR/", "zarr"},
      {"out.raw", "raw"},
      {"out.dat", "raw"},
      {"out", "raw"},
      {"out.", "raw"},
      {"out.npy.part", "raw"},
      {"out.npyz", "raw"},
      {".npy", "raw"},  // a hidden file without an extension
      {"..npy", "raw"},
      {"npy/out", "raw"},
      {"/dev/stdout", "raw"},
      {"/", "raw"},
      {"", "raw"},
  };
  for (const auto& [name, format] : cases)
    EXPECT_STREQ(format_implied_by(name).name, format) << name;
}

TEST(OutputFormat, ZarrRowRefusesHugeChunksAndKeepsTheReport) {
  const OutputFormat& zarr = *format_named("zarr");
  std::vector<unsigned char> preamble = {1, 2, 3};
  zarr.preamble(FrameShape{}, &preamble);
  EXPECT_TRUE(preamble.empty());
  EXPECT_FALSE(zarr.signed_words_only);
  EXPECT_TRUE(zarr.keeps_report);
  EXPECT_FALSE(format_named("npy")->keeps_report);
  ConversionPlan plan;
  plan.output_channels = 4;
  EXPECT_EQ(zarr.plan(plan, {}).refusal, std::nullopt);
  FormatOptions huge;
  huge.zarr.chunk_frames = std::uint64_t{1} << 24;
  EXPECT_EQ(zarr.plan(plan, huge).refusal, zarr_refusal(zarr_settings(4, huge.zarr), 4));
  // The comparison above would also hold if both sides accepted, so this makes sure that there is
  // a refusal.
  EXPECT_NE(zarr.plan(plan, huge).refusal, std::nullopt);
}

// A row of chunks is held whole until its last frame comes: a shape whose
// row would pass the budget is refused in the plan, counting the frames
// that the recording or the range holds where they are known.
TEST(OutputFormat, ZarrRowRefusesARowOfChunksPastTheBudget) {
  const OutputFormat& zarr = *format_named("zarr");
  FormatOptions narrow;
  narrow.zarr.chunk_frames = 65536;
  narrow.zarr.chunk_channels = 1;
  ConversionPlan plan;
  plan.output_channels = 16384;
  // From a pipe: 65536 frames of 16384 channels.
  EXPECT_EQ(zarr.plan(plan, narrow).refusal,
            "Cannot write Zarr chunks of 65536 frames: a row of them holds 65536 frames "
            "of 16384 channels, 2147483648 bytes (at most 268435456)");
  // A file of 10 frames, or a range of 10.
  plan.data_bytes = 10 * 2 * 16384;
  plan.expected_frames = 10;
  EXPECT_EQ(zarr.plan(plan, narrow).refusal, std::nullopt);
  plan.data_bytes.reset();
  plan.frame_limit = 10;
  EXPECT_EQ(zarr.plan(plan, narrow).refusal, std::nullopt);
  // A file of as many frames as the budget holds, and one more.
  plan.frame_limit.reset();
  plan.data_bytes = std::uint64_t{1} << 40;
  // A frame takes 16384 * 2 = 32768 bytes, so the budget of 268435456 holds 8192 frames.
  plan.expected_frames = kLargestRowBytes / (std::uint64_t{2} * 16384);
  EXPECT_EQ(zarr.plan(plan, narrow).refusal, std::nullopt);
  ++plan.expected_frames;
  // One frame more gives 8193 * 32768 = 268468224 bytes. The count comes from expected_frames: the
  // 2^40 bytes set above would make 33554432 frames, enough to fill the chunk's 65536.
  EXPECT_EQ(
      zarr.plan(plan, narrow).refusal,
      "Cannot write Zarr chunks of 65536 frames: a row of them holds 8193 frames of "
      "16384 channels, 268468224 bytes (at most 268435456)");
  // The default chunk of the same recording.
  EXPECT_EQ(zarr.plan(plan, {}).refusal, std::nullopt);
}

// The store's plan settles every setting, the threads too: one for each
// core the process may use, unless --threads gives them; the settings the
// plan carries are those of the store, as its output reads them back.
TEST(OutputFormat, ZarrRowSettlesEveryDefaultInThePlan) {
  const OutputFormat& zarr = *format_named("zarr");
  ConversionPlan plan;
  plan.output_channels = 4;
  const FormatPlanning defaults = zarr.plan(plan, {});
  ASSERT_NE(defaults.settings, nullptr);
  // A reference into the settings that `defaults` points to; std::get throws if they belong to
  // another format.
  const auto& settled = std::get<ZarrSettings>(defaults.settings->of_format);
  EXPECT_EQ(settled.threads, usable_cores());
  EXPECT_EQ(settled.order, kDefaultChunkOrder);
  EXPECT_STREQ(settled.compressor, kBloscCompressors[0]);
  EXPECT_EQ(settled.chunk_frames, zarr_settings(4, {}).chunk_frames);
  FormatOptions given;
  given.zarr.threads = 3;
  given.zarr.chunk_order = ChunkOrder::kFrameMajor;
  const FormatPlanning planned = zarr.plan(plan, given);
  ASSERT_NE(planned.settings, nullptr);
  EXPECT_EQ(std::get<ZarrSettings>(planned.settings->of_format).threads, 3u);
  EXPECT_EQ(std::get<ZarrSettings>(planned.settings->of_format).order,
            ChunkOrder::kFrameMajor);
  // A refused store carries no settings.
  given.zarr.chunk_frames = std::uint64_t{1} << 24;
  EXPECT_EQ(zarr.plan(plan, given).settings, nullptr);
}

// The preamble is rewritten for the frames counted once the output may have
// used up the memory: in the very bytes of the first one, whatever the
// count, RF64 or not.
TEST(OutputFormat, RewritesAPreambleInTheRoomOfTheFirst) {
  // From 2^32 frames on, even one channel passes 4 GiB and needs RF64, while 1000 frames stay RIFF
  // at every channel count used. The last count is the largest whose bytes still fit 64 bits with
  // 65535 channels of 2 bytes.
  const std::uint64_t counts[] = {0, 1, 1000, std::uint64_t{1} << 32,
                                  ~std::uint64_t{0} / 65535 / 2};
  for (const char* format : {"npy", "wav"}) {
    // One channel gives WAVE's plain format chunk, three the longer extensible one, and 32767 is
    // the most that WAVE accepts.
    for (const ChannelCount channels :
         {ChannelCount{1}, ChannelCount{3}, ChannelCount{32767}}) {
      FrameShape shape;
      shape.channels = channels;
      shape.sampling_frequency = 1000;
      Bytes bytes;
      format_named(format)->preamble(shape, &bytes);
      // The address of the first preamble: a later one that allocated anew would move the bytes
      // and fail the comparison below.
      const unsigned char* room = bytes.data();
      for (const std::uint64_t frames : counts) {
        shape.frames = frames;
        format_named(format)->preamble(shape, &bytes);
        EXPECT_EQ(bytes.data(), room) << format << " " << channels << " " << frames;
        EXPECT_EQ(bytes, format == std::string("npy")
                             ? npy_preamble(frames, channels)
                             : wav_preamble(frames, channels, 1000))
            << format << " " << channels << " " << frames;
      }
    }
  }
}

TEST(NpyPreamble, DescribesUnsignedWords) {
  const Bytes preamble = npy_preamble(7, 3, SampleType::kUnsigned);
  ASSERT_EQ(preamble.size(), kNpyPreambleSize);
  // The first 20 characters of the dictionary reach just past the type, where `u` stands in place
  // of the `i` of signed words.
  EXPECT_EQ(text_at(preamble, 10, 20), "{'descr': '<u2', 'fo");
}

}  // namespace
