/*
 * Keeps a run's bytes by absolute position and converts between encoder positions and decoder
 * distances, which differ by the stored entries in between. The methods that change the run also
 * keep gapsBefore_ in step with its gaps, one running total for each. MapAcrossGaps turns a
 * position into a distance and SourceAcrossGaps goes the other way; the header calls them only
 * when a gap may matter.
 */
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
    StartRun(first);
}

bool LzHistory::Append(const uint8_t* data, size_t count, uint32_t keepFrom) {
    const uint8_t* before = buf_.data();
    // Erasing shifts all the kept bytes down, so it waits until more than 8 MB are dead. base_
    // moves along so that positions still find their bytes.
    if (keepFrom > base_ && keepFrom - base_ > kHistorySlack) {
        buf_.erase(buf_.begin(), buf_.begin() + (keepFrom - base_));
        base_ = keepFrom;
    }
    buf_.insert(buf_.end(), data, data + count);
    return buf_.data() != before;
}

void LzHistory::SetRun(const RunView& run) {
    run_ = run;
    gapsBefore_.clear();
    uint64_t total = 0;
    for (const auto& g : run_.gaps) {
        gapsBefore_.push_back(total);
        total += g.second - g.first;
    }
}

bool LzHistory::EntryBegins(uint32_t start, bool solid) {
    if (!run_.EntryBegins(start, solid)) return false;
    gapsBefore_.clear();
    return true;
}

void LzHistory::EntryStored(uint32_t start, uint32_t end, bool runStart) {
    uint64_t total = 0;
    // The total must be taken before the new gap joins run_.gaps, since it counts only the gaps
    // before it.
    if (!run_.gaps.empty()) total = gapsBefore_.back() + (run_.gaps.back().second - run_.gaps.back().first);
    run_.EntryStored(start, end, runStart);
    if (!runStart) gapsBefore_.push_back(total);
}

void LzHistory::StartRun(uint32_t p) {
    run_ = RunView();
    run_.barrier = p;
    gapsBefore_.clear();
}

bool LzHistory::MapAcrossGaps(uint32_t p, uint32_t c, uint32_t* len, uint32_t* dist) const {
    const auto& gaps = run_.gaps;
    size_t i = std::upper_bound(gaps.begin(), gaps.end(), c,
                                [](uint32_t v, const std::pair<uint32_t, uint32_t>& g) { return v < g.second; }) -
               gaps.begin();
    // gaps[i] is the first gap that ends after c.
    if (gaps[i].first <= c) return false;
    uint32_t room = gaps[i].first - c;
    if (*len > room) *len = room;
    // With gaps [150, 250) and [400, 500), p = 1000 and c = 100, both gaps are skipped: the
    // distance is 900 - 200 = 700, and the length is cut to 50.
    uint64_t skipped = gapsBefore_.back() + (gaps.back().second - gaps.back().first) - gapsBefore_[i];
    *dist = (uint32_t)(p - c - skipped);
    return true;
}

bool LzHistory::SourceAcrossGaps(uint32_t p, uint32_t dist, uint32_t* src, uint32_t* room) const {
    const auto& gaps = run_.gaps;
    uint32_t c;
    {
        uint32_t at = p, left = dist;
        size_t i = gaps.size();
        uint32_t nextGapStart = 0xFFFFFFFFu;
        // Walks back one gap at a time. With the same gaps, p = 1000 and a distance of 700, left
        // falls to 200, then 50, at ends at 150, and the source is 100 with room for 50.
        while (i > 0 && at - gaps[i - 1].second < left) {
            left -= at - gaps[i - 1].second;
            at = gaps[i - 1].first;
            nextGapStart = gaps[i - 1].first;
            i--;
        }
        if (at - run_.barrier < left) return false;
        c = at - left;
        *room = nextGapStart == 0xFFFFFFFFu ? 0xFFFFFFFFu : nextGapStart - c;
    }
    // This limit applies to the encoder's own distance, gaps included, so it can refuse a source
    // whose decoder distance is within range.
    if (p - c > MaxMatchDistance) return false;
    *src = c;
    return true;
}

}  // namespace pack
