// The production decoder against the reference on generated entries: valid ones (which must
// also decode to their size), damaged ones and plain random bytes, alone and in solid runs.
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "unpack/decoder_harness.h"
#include "support/sweep_share.h"
#include "unpack/random_streams.h"

namespace {

// Decodes a run with both decoders, entry by entry; valid entries must give their size.
::testing::AssertionResult RunCase(const std::vector<PackedEntry>& entries, bool valid) {
    std::unique_ptr<DecoderRun<LzDecoder>> p(new DecoderRun<LzDecoder>);
    std::unique_ptr<DecoderRun<RefDecoder>> r(new DecoderRun<RefDecoder>);
    for (size_t i = 0; i < entries.size(); i++) {
        p->Decode(entries[i]);
        r->Decode(entries[i]);
        ::testing::AssertionResult same = SameEntryResult(*p, *r);
        if (!same) return same << " (entry " << i << " of " << entries.size() << ")";
        // Checking one decoder is enough, as the outputs were just found equal. This catches the
        // case where both agree on a wrong length.
        if (valid && entries[i].expectedOutput >= 0 && (int64_t)p->channel.output.size() != entries[i].expectedOutput)
            return ::testing::AssertionFailure() << "entry " << i << " gave " << p->channel.output.size()
                                                 << " bytes, not " << entries[i].expectedOutput;
    }
    return ::testing::AssertionSuccess();
}

// Draws happen in a fixed order, so the same engine state gives the same shape. About a quarter of
// the shapes may have up to 5999 steps, the rest at most 399.
StreamShape RandomShape(std::mt19937& rng) {
    StreamShape s;
    s.steps = (int)(rng() % 4 == 0 ? rng() % 6000 : rng() % 400);
    s.literals = (int)(rng() % 10);
    s.matches = (int)(rng() % 8);
    s.shorts = (int)(rng() % 4);
    s.recents = (int)(rng() % 4);
    s.repeats = (int)(rng() % 3);
    // Nonzero in about two shapes of nine: one in three gets a draw, and that draw is 0, 1 or 2.
    s.tables = (int)(rng() % 3 == 0 ? rng() % 3 : 0);
    // All six draws can come out 0, which would leave no kind of step to choose from.
    if (s.literals + s.matches + s.shorts + s.recents + s.repeats + s.tables == 0) s.literals = 1;
    s.longMatches = rng() % 3 == 0;
    s.farDistances = rng() % 3 == 0;
    s.multimediaPercent = rng() % 4 == 0 ? 20 : 2;
    s.trailingPercent = (int)(rng() % 60);
    return s;
}

// The shapes draw from the generator's own engine, so seed and maxEntries together reproduce a
// run. maxEntries is a divisor and must be positive.
std::vector<PackedEntry> RandomRun(uint32_t seed, int maxEntries) {
    StreamGenerator g(seed);
    std::mt19937& rng = g.Rng();
    int count = 1 + (int)(rng() % maxEntries);
    std::vector<PackedEntry> run;
    for (int i = 0; i < count; i++) {
        // The first entry has nothing to continue, so it is not solid; later ones are in about
        // three cases of four.
        bool solid = i > 0 && rng() % 4 != 0;
        run.push_back(g.NextEntry(solid, RandomShape(rng)));
    }
    return run;
}

}  // namespace

TEST(Differential, ValidRuns) {
    for (uint32_t seed = 1; seed <= (uint32_t)testsupport::SweepCases(1500); seed++) {
        std::vector<PackedEntry> run = RandomRun(seed, 4);
        ASSERT_TRUE(RunCase(run, true)) << "seed " << seed;
    }
}

// Long matches at far distances: several laps of the window, write-outs in the middle of runs
// of matches, sources behind the window's wrap.
TEST(Differential, LongRunsAroundTheWindow) {
    for (uint32_t seed = 1; seed <= 12; seed++) {
        StreamGenerator g(seed * 7919);
        StreamShape s;
        s.steps = 12000;
        s.literals = 2;
        s.matches = 8;
        s.recents = 3;
        s.repeats = 2;
        s.tables = 0;
        s.longMatches = true;
        // Even seeds use far distances, odd ones do not.
        s.farDistances = seed % 2 == 0;
        s.multimediaPercent = 0;
        std::vector<PackedEntry> run;
        for (int i = 0; i < 3; i++) run.push_back(g.NextEntry(i > 0, s));
        ASSERT_TRUE(RunCase(run, true)) << "seed " << seed;
    }
}

TEST(Differential, DamagedRuns) {
    for (uint32_t seed = 1; seed <= (uint32_t)testsupport::SweepCases(1500); seed++) {
        // The offset keeps these runs apart from those of ValidRuns while the sweep has fewer than
        // 100000 cases.
        std::vector<PackedEntry> run = RandomRun(seed + 100000, 3);
        // Damage has its own engine, so the undamaged run can be rebuilt from its seed alone.
        std::mt19937 rng(seed);
        for (PackedEntry& e : run)
            if (rng() % 2 == 0) DamageEntry(rng, e);
        ASSERT_TRUE(RunCase(run, false)) << "seed " << seed;
    }
}

TEST(Differential, RandomBytes) {
    // One engine serves all rounds, so reproducing a failing round means running those before it
    // too.
    std::mt19937 rng(2024);
    for (int round = 0; round < testsupport::SweepCases(600); round++) {
        std::vector<PackedEntry> run(1 + rng() % 3);
        for (size_t i = 0; i < run.size(); i++) {
            PackedEntry& e = run[i];
            e.packed.resize(rng() % 4 == 0 ? rng() % 20000 : rng() % 200);
            for (uint8_t& b : e.packed) b = (uint8_t)rng();
            // The last size is more than 19999 packed bytes can fill, so decoding has to end on
            // its input.
            static const int32_t sizes[] = {0, 1, 100, 5000, 0x7FFFFFFF};
            e.unpackedSize = sizes[rng() % 5];
            e.solid = i > 0 && rng() % 2 == 0;
        }
        ASSERT_TRUE(RunCase(run, false)) << "round " << round;
    }
}
