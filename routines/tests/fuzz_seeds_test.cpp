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

#include "runtime/testing/source_path.h"
#include "runtime/testing/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
#include "routines/fuzz/tiff_fuzz.cpp"
#define VZ_FUZZ_NO_ENTRY
#include "routines/fuzz/gmi_fuzz.cpp"

namespace {

std::vector<std::vector<uint8_t>> seeds(const std::string &corpus) {
  std::vector<std::vector<uint8_t>> out;
  std::filesystem::path dir = vztest::source_path("routines/fuzz/corpus/" + corpus);
  for (auto &e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

using Entry = int (*)(const uint8_t *, size_t);

void replay(const std::string &corpus_name, Entry entry) {
  auto corpus = seeds(corpus_name);
  ASSERT_GE(corpus.size(), 4u);
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (auto &seed : corpus) {
    entry(seed.data(), seed.size());
    for (size_t cut = 0; cut < seed.size(); cut += 7) entry(seed.data(), cut);
    for (int round = 0; round < 150; round++) {
      auto m = seed;
      for (int k = 0; k < 1 + round % 4; k++) m[(next() >> 8) % m.size()] ^= (uint8_t)(1u << ((next() >> 8) % 8));
      if (round % 3 == 0) m[(next() >> 8) % m.size()] = (uint8_t)(next() >> 24);
      entry(m.data(), m.size());
    }
  }
}

TEST(FuzzSeeds, TiffReaderSurvivesSeedsAndMutations) {
  vztest::ScratchConfigDir config;  // keeps the error log out of the real folder
  replay("tiff", LLVMFuzzerTestOneInput);
}

TEST(FuzzSeeds, GmiReaderSurvivesSeedsAndMutations) {
  vztest::ScratchConfigDir config;
  replay("gmi", LLVMFuzzerTestOneInput_gmi);
}

}  // namespace
