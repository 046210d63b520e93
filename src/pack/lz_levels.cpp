#include "pack/lz_levels.h"

#include <algorithm>

namespace pack {

namespace {

// The match finder's work on every position dominates the optimal levels, and it is the cost of
// reaching memory, one tree node after another: more buckets make the trees, and so the walks,
// shorter (the bucket itself is fetched positions ahead), and the default stops at 9 candidates;
// the deeper walks buy about 1 % each doubling.
const LevelSettings kLevels[MaxLevel + 1] = {
    {{false, 16, 4, 32}, ParseGreedy, 1},      // (unused)
    {{false, 16, 4, 32}, ParseGreedy, 1},      // 1
    {{false, 17, 8, 64}, ParseLazy, 1},        // 2
    {{false, 18, 24, 96}, ParseLazy, 1},       // 3
    {{true, 18, 8, 48}, ParseOptimal, 1},      // 4
    {{true, 20, 9, 64}, ParseOptimal, 1},      // 5
    {{true, 20, 24, 96}, ParseOptimal, 1},     // 6
    // 7: one pass still, with a deeper walk and matches up to 160 bytes parsed in full: 0.23 %
    // smaller than 6 on the benchmark payload in about its time (1.06 times the instructions on a
    // slice). A second pass buys 0.4 % more for a third more time, past half of level 8's.
    {{true, 20, 96, 160}, ParseOptimal, 1},    // 7
    // The thorough levels parse each span twice, the first time with the single-path parse: its
    // tokens only set the second parse's prices, which come out nearly as good (level 9: +0.04 %
    // in size on the benchmark payload, 0.67 times the processor time on a slice of it).
    // 8: one path, chains of up to two literals from the matches found (from the farther ones
    // too: -0.2 % on the benchmark payload for 1.17 times the instructions on a slice of it);
    // matches from 128 bytes taken whole (from 160: -0.08 % for 1.04 times).
    {{true, 20, 32, 128}, ParseOptimal, 2, 1, 0, 2, true},   // 8
    // 9 (the best): two paths, chains of up to four literals, and spans of 64K positions, whose
    // prices of their own fit closer than those of 128K (each measured on the benchmark
    // payload's binary). Four paths buy 0.06 % for 1.4 times the time.
    {{true, 20, 512, 260, true}, ParseOptimal, 2, 2, 1 << 16, 4, true},   // 9
};

}  // namespace

const LevelSettings& SettingsForLevel(int level) {
    return kLevels[std::min(std::max(level, (int)MinLevel), (int)MaxLevel)];
}

}  // namespace pack
