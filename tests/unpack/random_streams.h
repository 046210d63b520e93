// Random version-2.0 entries for differential testing: random codes (complete and incomplete,
// short and up to 15 bits), every token kind with random extra bits, table blocks in the middle
// and at the end of entries, multimedia blocks, solid runs. The generator follows the decoder's
// match history, so a generated entry is valid: its unpacked size is what it decodes to.
#ifndef KSRN_TESTS_UNPACK_RANDOM_STREAMS_H
#define KSRN_TESTS_UNPACK_RANDOM_STREAMS_H

#include <stdint.h>

#include <random>
#include <vector>

#include "unpack/decoder_harness.h"
#include "unpack/lz_stream_writer.h"

struct StreamShape {
    int steps = 200;                 // decoding steps per entry
    // Relative weights of the step kinds.
    int literals = 8, matches = 4, shorts = 2, recents = 2, repeats = 1, tables = 1;
    bool longMatches = false;        // favour the long length codes
    bool farDistances = false;       // favour the far distance codes
    int multimediaPercent = 3;       // chance that a table block is a multimedia block
    int trailingPercent = 30;        // chance of a table block behind the last step
};

class StreamGenerator {
public:
    explicit StreamGenerator(uint32_t seed) : rng_(seed) {}
    PackedEntry NextEntry(bool solid, const StreamShape& shape);
    std::mt19937& Rng() { return rng_; }

private:
    void WriteTables(BitWriter& w, const StreamShape& shape);
    std::vector<uint8_t> RandomCodeLengths(size_t count, const std::vector<bool>& used);
    bool PickCoded(const PrefixCode& code, uint32_t first, uint32_t last, bool favourHigh, uint32_t* symbol);

    std::mt19937 rng_;
    uint8_t previous_[1028] = {0};
    MatchHistory history_;
    LzCodes codes_;
    bool multimedia_ = false;
    PrefixCode channel0_;   // the active channel's code (the active channel is always 0)
};

// Damages: flips bits, overwrites or drops bytes, truncates the file, changes the size.
void DamageEntry(std::mt19937& rng, PackedEntry& e);

#endif
