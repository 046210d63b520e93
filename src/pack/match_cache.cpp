#include "pack/match_cache.h"

namespace pack {

void MatchCache::Fill(MatchFinder* finder, uint32_t from, uint32_t to, uint32_t availEnd, uint32_t minPos) {
    start_ = from;
    end_ = to;
    index_.resize(to - from + 1);
    // The finder writes straight into the list, which keeps room for one more position's worth.
    uint32_t used = 0;
    for (uint32_t p = from; p < to; p++) {
        if (found_.size() < used + MaxCandidates) found_.resize(2 * found_.size() + MaxCandidates);
        index_[p - from] = used;
        used += finder->Find(p, availEnd - p, minPos, found_.data() + used);
    }
    index_[to - from] = used;
}

}  // namespace pack
