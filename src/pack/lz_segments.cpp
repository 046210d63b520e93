#include "pack/lz_segments.h"

#include <algorithm>

namespace pack {

namespace {
// Positions searched into the match cache and then parsed, in turn. Tokens end at each span's
// end, as they do at the segment's.
enum { SegmentSpanPositions = 1 << 15 };
}  // namespace

bool EntryPays(uint64_t price, bool runStart, bool solid, uint64_t size) {
    // The tokens and the last byte's padding, and for an entry that stands alone its table block.
    uint64_t estimate = price / PriceScale + (runStart && !solid ? 8 * 90 : 0) + 4;
    return (estimate + 7) / 8 < size;
}

SegmentParser::SegmentParser(const SegmentSearch& search)
    : search_(search), optimal_(&state_, search.nice, 1, 1, false) {
    state_.model = &model_;
}

void SegmentParser::Run(SegmentJob* job) {
    LzHistory& h = job->history;
    const uint32_t from = job->from, to = job->to;
    h.StartRun(job->context.barrier);
    for (const auto& g : job->context.gaps) h.AddGap(g.first, g.second);
    finder_.Configure(search_.tree, search_.hashBits, search_.depth, search_.nice);
    finder_.SetData(h.Buffer(), h.Base());
    model_ = PriceModel();
    state_.history = &h;
    state_.pos = from;
    state_.recent.Clear();
    state_.entryPrice = 0;
    state_.tokens.clear();
    job->pieces.clear();
    bool runOpen = job->context.runOpen;

    // The finder starts with the bytes just before the segment, unless a run starts right here.
    bool startsRun = false;
    for (const SegmentEntry& e : job->entries)
        if (e.end > from) {
            startsRun = e.start == from && (!search_.solid || !runOpen);
            break;
        }
    if (!startsRun) {
        uint32_t primeFrom = from - std::min(from - h.Base(), (uint32_t)SegmentPrimePositions);
        primeFrom = std::max(primeFrom, h.Barrier());
        for (uint32_t p = primeFrom; p < from; p++) finder_.Skip(p, from - p, h.Barrier());
    }

    for (size_t i = 0; i < job->entries.size(); i++) {
        const SegmentEntry& e = job->entries[i];
        if (e.end <= from) continue;
        if (e.start >= to) break;
        const bool begins = e.start >= from;
        bool runStart = false;
        if (begins && (!search_.solid || !runOpen)) {
            h.StartRun(e.start);
            state_.recent.Clear();
            runOpen = false;
            runStart = true;
        }
        const RecentState recentAtStart = state_.recent;
        const size_t tokenBegin = state_.tokens.size();
        state_.entryPrice = 0;
        state_.entryEnd = e.end;
        const uint32_t stop = std::min(e.end, to);
        while (state_.pos < stop) {
            uint32_t spanEnd = std::min(stop, state_.pos + (uint32_t)SegmentSpanPositions);
            cache_.Fill(&finder_, state_.pos, spanEnd, stop, h.Barrier());
            optimal_.Parse(cache_);
        }
        SegmentPiece piece{i, tokenBegin, state_.tokens.size(), state_.entryPrice, runStart, SegmentPiece::Open};
        if (begins && e.end <= to) {
            if (EntryPays(state_.entryPrice, runStart, search_.solid, e.end - e.start)) {
                piece.verdict = SegmentPiece::Kept;
                runOpen = true;
            } else {
                // Stored: its tokens go, the recent distances return to the entry's start, and
                // its bytes become a gap (or, at a run's start, the run starts after it).
                piece.verdict = SegmentPiece::Stored;
                state_.tokens.resize(tokenBegin);
                piece.tokenEnd = tokenBegin;
                state_.recent = recentAtStart;
                if (runStart) h.StartRun(e.end);
                else h.AddGap(e.start, e.end);
            }
        } else if (begins) {
            runOpen = true;   // assumed to pay; the committer redoes what follows if it does not
        }
        job->pieces.push_back(piece);
    }
    job->tokens.swap(state_.tokens);
    state_.tokens.clear();
}

}  // namespace pack
