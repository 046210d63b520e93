// Inputs for the builder's tests: deterministic generators of data with the shapes that matter
// (random, text-like, long repeats, far repeats), the real files of this tree, and files and
// trees by UTF-8 path, as mksetup takes its paths.
#ifndef KSRN_TESTS_PACK_TEST_DATA_H
#define KSRN_TESTS_PACK_TEST_DATA_H

#include <stdint.h>

#include <string>
#include <vector>

namespace packtest {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);
// Words from a small vocabulary with punctuation: compressible, many short and recent matches.
std::vector<uint8_t> TextLike(size_t n, uint32_t seed);
// Runs, short periods and copies of earlier stretches at every distance class, the far ones
// beyond 0x40000 included: every length adjustment gets used.
std::vector<uint8_t> Structured(size_t n, uint32_t seed);
// Copies of earlier stretches with one to four bytes changed inside them, as machine code has
// (the same instructions with another offset): a match, a few literals, the same distance again.
// Distances from 1 to beyond 0x40000.
std::vector<uint8_t> PatchedCopies(size_t n, uint32_t seed);
// The source files of this project (a real, varied corpus), each as one entry.
std::vector<std::vector<uint8_t>> ProjectSources(size_t maxFiles);

// Writes the file, making its missing folders first.
void WriteFile(const std::string& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> ReadFile(const std::string& path);
// Every file below root with its bytes, by relative path ("/" separators), and every folder
// (mapped to an empty vector and a trailing "/").
std::vector<std::pair<std::string, std::vector<uint8_t>>> TreeOf(const std::string& root);

}  // namespace packtest

#endif
