// The matches of every position of a span of the history, found ahead of the parse. The match
// finder's state depends only on the positions entered and their reach, never on the parse, so
// a span can be searched on another thread while the span before it is parsed.
//
// A span's search is cut into pieces, one per class of the finder's positions; the pieces share
// no state and may run on any threads in any order, with the same result.
#ifndef KSRN_PACK_MATCH_CACHE_H
#define KSRN_PACK_MATCH_CACHE_H

#include <stdint.h>

#include <vector>

#include "pack/match_finder.h"

namespace pack {

class MatchCache {
public:
    // Plans the search of positions [from, to): bytes up to `availEnd` may be compared; matches
    // reach no further back than minPos. Nothing is searched yet.
    void Plan(MatchFinder* finder, uint32_t from, uint32_t to, uint32_t availEnd, uint32_t minPos);
    int Pieces() const { return FinderClasses; }
    // Enters the positions of one piece into the finder and keeps what each one found.
    void Search(int piece);
    // Plan and every piece in turn.
    void Fill(MatchFinder* finder, uint32_t from, uint32_t to, uint32_t availEnd, uint32_t minPos) {
        Plan(finder, from, to, availEnd, minPos);
        for (int i = 0; i < Pieces(); i++) Search(i);
    }
    void Clear() { start_ = end_ = 0; }

    bool Empty() const { return start_ == end_; }
    uint32_t Start() const { return start_; }
    uint32_t End() const { return end_; }
    // The finder's candidates at p (in the cache's span): distances in encoder positions.
    const MatchCandidate* At(uint32_t p, uint32_t* count) const {
        const Where& w = where_[p - start_];
        *count = w.count;
        return found_[w.piece].data() + w.first;
    }

private:
    struct Where {
        uint32_t first;   // in found_[piece]
        uint8_t count;
        uint8_t piece;
    };
    MatchFinder* finder_ = nullptr;
    uint32_t start_ = 0, end_ = 0, availEnd_ = 0, minPos_ = 0;
    std::vector<Where> where_;
    std::vector<uint32_t> positions_[FinderClasses];   // each piece's positions, in order
    std::vector<MatchCandidate> found_[FinderClasses];
};

}  // namespace pack

#endif
