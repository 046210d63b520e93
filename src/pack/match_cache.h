// The matches of every position of a span of the history, found ahead of the parse, so that an
// optimal parser that prices the span more than once searches it once. The match finder's state
// depends only on the positions entered and their reach, never on the parse.
#ifndef KSRN_PACK_MATCH_CACHE_H
#define KSRN_PACK_MATCH_CACHE_H

#include <stdint.h>

#include <vector>

#include "pack/match_finder.h"

namespace pack {

class MatchCache {
public:
    // Enters positions [from, to) into the finder and keeps what each one found. Bytes up to
    // `availEnd` may be compared; matches reach no further back than minPos.
    void Fill(MatchFinder* finder, uint32_t from, uint32_t to, uint32_t availEnd, uint32_t minPos);
    void Clear() { start_ = end_ = 0; }

    bool Empty() const { return start_ == end_; }
    uint32_t Start() const { return start_; }
    uint32_t End() const { return end_; }
    // The finder's candidates at p (in the cache's span): distances in encoder positions.
    const MatchCandidate* At(uint32_t p, uint32_t* count) const {
        uint32_t i = p - start_;
        *count = index_[i + 1] - index_[i];
        return found_.data() + index_[i];
    }

private:
    uint32_t start_ = 0, end_ = 0;
    std::vector<uint32_t> index_;
    std::vector<MatchCandidate> found_;
};

}  // namespace pack

#endif
