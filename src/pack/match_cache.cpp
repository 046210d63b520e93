#include "pack/match_cache.h"

namespace pack {

void MatchCache::Fill(MatchFinder* finder, uint32_t from, uint32_t to, uint32_t availEnd, uint32_t minPos) {
    start_ = from;
    end_ = to;
    index_.resize(to - from + 1);
    found_.clear();
    MatchCandidate raw[MaxCandidates];
    for (uint32_t p = from; p < to; p++) {
        index_[p - from] = (uint32_t)found_.size();
        uint32_t n = finder->Find(p, availEnd - p, minPos, raw);
        found_.insert(found_.end(), raw, raw + n);
    }
    index_[to - from] = (uint32_t)found_.size();
}

}  // namespace pack
