// The fuzz entries of the file readers run over their seed corpora and over
// deterministic mutations of the seeds (bytes flipped, the file cut short):
// every input must come back without a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/testing/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
#include "routines/fuzz/tiff_fuzz.cpp"

namespace {

std::vector<std::vector<uint8_t>> seeds(const std::string &corpus) {
  std::vector<std::vector<uint8_t>> out;
  std::filesystem::path dir = std::filesystem::path(VZ_ROUTINES_SOURCE_DIR) / "fuzz" / "corpus" / corpus;
  for (auto &e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

TEST(FuzzSeeds, TiffReaderSurvivesSeedsAndMutations) {
  vztest::ScratchConfigDir config;  // keeps the error log out of the real folder
  auto corpus = seeds("tiff");
  ASSERT_GE(corpus.size(), 4u);
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (auto &seed : corpus) {
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    for (size_t cut = 0; cut < seed.size(); cut += 7) LLVMFuzzerTestOneInput(seed.data(), cut);
    for (int round = 0; round < 150; round++) {
      auto m = seed;
      for (int k = 0; k < 1 + round % 4; k++) m[(next() >> 8) % m.size()] ^= (uint8_t)(1u << ((next() >> 8) % 8));
      if (round % 3 == 0) m[(next() >> 8) % m.size()] = (uint8_t)(next() >> 24);
      LLVMFuzzerTestOneInput(m.data(), m.size());
    }
  }
}

}  // namespace
