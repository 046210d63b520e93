#include "pack/match_cache.h"

namespace pack {

void MatchCache::Plan(MatchFinder* finder, uint32_t from, uint32_t to, uint32_t availEnd, uint32_t minPos) {
    finder_ = finder;
    start_ = from;
    end_ = to;
    availEnd_ = availEnd;
    minPos_ = minPos;
    where_.resize(to - from);
    for (std::vector<uint32_t>& v : positions_) v.clear();
    for (uint32_t p = from; p < to; p++) {
        // A position with less than two bytes ahead enters nothing: any piece may take it.
        uint32_t piece = availEnd - p >= 2 ? finder->ClassOf(p) : 0;
        positions_[piece].push_back(p);
    }
}

void MatchCache::Search(int piece) {
    const std::vector<uint32_t>& list = positions_[piece];
    std::vector<MatchCandidate>& found = found_[piece];
    found.clear();
    MatchCandidate raw[MaxCandidates];
    const size_t n = list.size();
    // The search waits on memory: fetch what this piece's next positions will read while this
    // one is searched (two ahead the buckets, one ahead the root they hold).
    if (n > 0) finder_->PrefetchBuckets(list[0], availEnd_ - list[0]);
    if (n > 1) finder_->PrefetchBuckets(list[1], availEnd_ - list[1]);
    for (size_t i = 0; i < n; i++) {
        const uint32_t p = list[i];
        if (i + 2 < n) finder_->PrefetchBuckets(list[i + 2], availEnd_ - list[i + 2]);
        if (i + 1 < n) finder_->PrefetchRoot(list[i + 1], availEnd_ - list[i + 1], minPos_);
        uint32_t count = finder_->Find(p, availEnd_ - p, minPos_, raw);
        where_[p - start_] = Where{(uint32_t)found.size(), (uint8_t)count, (uint8_t)piece};
        found.insert(found.end(), raw, raw + count);
    }
}

}  // namespace pack
