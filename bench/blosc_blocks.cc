// Measures what the size of Blosc's blocks does to a store's chunks: the
// first chunks of a version 2 store that Rawpeel wrote (one column of
// chunks, "samples/ROW.0"), decoded, are compressed again at each codec,
// level and block size, and decoded again, one thread, the processor
// seconds per GiB of words and the ratio printed as a Markdown table. The
// chunks hold what Blosc was given: with the delta filter, the filtered
// words.
//
//   blosc_blocks STORE [CHUNKS] [RUNS]
//
// Defaults: 32 chunks, the best of 3 runs of each.
#include <blosc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The bytes of the file `name`, or none when it cannot be read.
bool read_whole(const std::string& name, Bytes* bytes) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  unsigned char block[1 << 16];
  std::size_t count = 0;
  while ((count = std::fread(block, 1, sizeof block, file)) > 0)
    bytes->insert(bytes->end(), block, block + count);
  const bool read = std::ferror(file) == 0;
  std::fclose(file);
  return read;
}

// The whole number `text` names, from 1, or `otherwise` when it names none.
int count_or(const char* text, int otherwise) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 1000000) return otherwise;
  return static_cast<int>(value);
}

double processor_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct Measure {
  double encode = 1e300;  // processor seconds, the best run
  double decode = 1e300;
  std::size_t packed = 0;
};

Measure measure(const std::vector<Bytes>& chunks, const char* codec, int level,
                std::size_t block_bytes, int runs) {
  Measure best;
  std::vector<Bytes> packed(chunks.size());
  Bytes back;
  for (int run = 0; run < runs; ++run) {
    double start = processor_seconds();
    std::size_t total = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      packed[i].resize(chunks[i].size() + BLOSC_MAX_OVERHEAD);
      const int size = blosc_compress_ctx(level, BLOSC_BITSHUFFLE, 2, chunks[i].size(),
                                          chunks[i].data(), packed[i].data(),
                                          packed[i].size(), codec, block_bytes, 1);
      if (size <= 0) std::exit(1);
      packed[i].resize(static_cast<std::size_t>(size));
      total += static_cast<std::size_t>(size);
    }
    best.encode = std::min(best.encode, processor_seconds() - start);
    best.packed = total;
    start = processor_seconds();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      back.resize(chunks[i].size());
      if (blosc_decompress_ctx(packed[i].data(), back.data(), back.size(), 1) !=
              static_cast<int>(back.size()) ||
          back != chunks[i])
        std::exit(1);
    }
    best.decode = std::min(best.decode, processor_seconds() - start);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: blosc_blocks STORE [CHUNKS] [RUNS]\n");
    return 2;
  }
  const std::string store = argv[1];
  const int wanted = argc > 2 ? count_or(argv[2], 32) : 32;
  const int runs = argc > 3 ? count_or(argv[3], 3) : 3;
  std::vector<Bytes> chunks;
  Bytes packed;
  for (int row = 0; row < wanted; ++row) {
    if (!read_whole(store + "/samples/" + std::to_string(row) + ".0", &packed)) break;
    std::size_t words = 0;
    std::size_t compressed = 0;
    std::size_t block = 0;
    blosc_cbuffer_sizes(packed.data(), &words, &compressed, &block);
    Bytes chunk(words);
    if (blosc_decompress_ctx(packed.data(), chunk.data(), chunk.size(), 1) !=
        static_cast<int>(words))
      return 1;
    chunks.push_back(std::move(chunk));
  }
  if (chunks.empty()) {
    std::fprintf(stderr, "blosc_blocks: no chunk samples/0.0 in %s\n", store.c_str());
    return 1;
  }
  double bytes = 0;
  for (const Bytes& chunk : chunks) bytes += static_cast<double>(chunk.size());
  const double per_gib = static_cast<double>(1U << 30) / bytes;
  std::printf("| codec | level | block bytes | encode s/GiB | decode s/GiB | ratio |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  for (const char* codec : {"zstd", "lz4", "blosclz"})
    for (const int level : {1, 3, 5})
      for (const std::size_t block_bytes : {std::size_t{0}, std::size_t{256} << 10,
                                            std::size_t{1} << 20, std::size_t{4} << 20}) {
        const Measure m = measure(chunks, codec, level, block_bytes, runs);
        std::printf("| %s | %d | %zu | %.2f | %.2f | %.3f |\n", codec, level, block_bytes,
                    m.encode * per_gib, m.decode * per_gib,
                    bytes / static_cast<double>(m.packed));
      }
  return 0;
}
