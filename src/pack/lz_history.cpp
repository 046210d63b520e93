#include "pack/lz_history.h"

#include <algorithm>

#include "pack/lz_symbols.h"
#include "pack/match_finder.h"

namespace pack {

namespace {
// Dead bytes allowed before the buffer is compacted.
const uint32_t kHistorySlack = 8u << 20;
}  // namespace

void LzHistory::Reset(uint32_t first) {
    buf_.clear();
    base_ = first;
    barrier_ = first;
    gaps_.clear();
}

bool LzHistory::Append(const uint8_t* data, size_t count, uint32_t keepFrom) {
    const uint8_t* before = buf_.data();
    if (keepFrom > base_ && keepFrom - base_ > kHistorySlack) {
        buf_.erase(buf_.begin(), buf_.begin() + (keepFrom - base_));
        base_ = keepFrom;
    }
    buf_.insert(buf_.end(), data, data + count);
    return buf_.data() != before;
}

void LzHistory::StartRun(uint32_t p) {
    barrier_ = p;
    gaps_.clear();
}

void LzHistory::AddGap(uint32_t start, uint32_t end) {
    uint64_t before = gaps_.empty() ? 0 : gaps_.back().before + (gaps_.back().end - gaps_.back().start);
    gaps_.push_back(Gap{start, end, before});
}

bool LzHistory::MapAcrossGaps(uint32_t p, uint32_t c, uint32_t* len, uint32_t* dist) const {
    size_t i = std::upper_bound(gaps_.begin(), gaps_.end(), c, [](uint32_t v, const Gap& g) { return v < g.end; }) -
               gaps_.begin();
    // gaps_[i] is the first gap that ends after c.
    if (gaps_[i].start <= c) return false;
    uint32_t room = gaps_[i].start - c;
    if (*len > room) *len = room;
    uint64_t skipped = gaps_.back().before + (gaps_.back().end - gaps_.back().start) - gaps_[i].before;
    *dist = (uint32_t)(p - c - skipped);
    return true;
}

bool LzHistory::SourceAcrossGaps(uint32_t p, uint32_t dist, uint32_t* src, uint32_t* room) const {
    uint32_t c;
    {
        uint32_t at = p, left = dist;
        size_t i = gaps_.size();
        uint32_t nextGapStart = 0xFFFFFFFFu;
        while (i > 0 && at - gaps_[i - 1].end < left) {
            left -= at - gaps_[i - 1].end;
            at = gaps_[i - 1].start;
            nextGapStart = gaps_[i - 1].start;
            i--;
        }
        if (at - barrier_ < left) return false;
        c = at - left;
        *room = nextGapStart == 0xFFFFFFFFu ? 0xFFFFFFFFu : nextGapStart - c;
    }
    if (p - c > MaxMatchDistance) return false;
    *src = c;
    return true;
}

}  // namespace pack
