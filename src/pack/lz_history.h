// The encoder's history: the bytes of a run of entries at absolute positions, and the decoder's
// view of them. Entries stored instead of compressed never reach the decoder's window; their
// bytes stay here as gaps, so that distances can be mapped to what the decoder sees.
#ifndef KSRN_PACK_LZ_HISTORY_H
#define KSRN_PACK_LZ_HISTORY_H

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "pack/lz_symbols.h"
#include "pack/match_finder.h"

namespace pack {

// What the decoder's window holds of the current run: where the run starts (matches reach no
// further back), the stored entries' gaps in it, and whether it holds a compressed entry yet (in
// a solid run, the next entry then continues it). Each entry changes it as the decoder will.
struct RunView {
    uint32_t barrier = 0;
    bool holdsCompressed = false;
    std::vector<std::pair<uint32_t, uint32_t>> gaps;   // [start, end), in order

    // An entry begins at `start`; returns whether it starts a run (always when not solid).
    bool EntryBegins(uint32_t start, bool solid) {
        if (solid && holdsCompressed) return false;
        barrier = start;
        holdsCompressed = false;
        gaps.clear();
        return true;
    }
    void EntryKept() { holdsCompressed = true; }
    // The window's part of the rule for an entry that turns out stored: its bytes never reach
    // the decoder's window, so at a run's start the run starts after it, and elsewhere it is a gap.
    void EntryStored(uint32_t start, uint32_t end, bool runStart) {
        if (runStart) barrier = end;
        else gaps.emplace_back(start, end);
    }
    // Where parsing from p may begin: positions the decoder never sees are never parsed.
    uint32_t FirstVisible(uint32_t p) const {
        if (p < barrier) return barrier;
        for (const auto& g : gaps)
            if (g.first <= p && p < g.second) return g.second;
        return p;
    }

    bool operator==(const RunView& o) const {
        return barrier == o.barrier && holdsCompressed == o.holdsCompressed && gaps == o.gaps;
    }
    bool operator!=(const RunView& o) const { return !(*this == o); }
};

class LzHistory {
public:
    // Starts over at `first` with nothing held.
    void Reset(uint32_t first);

    const uint8_t* Data(uint32_t p) const { return buf_.data() + (p - base_); }
    const uint8_t* Buffer() const { return buf_.data(); }
    uint32_t Base() const { return base_; }
    uint32_t End() const { return base_ + (uint32_t)buf_.size(); }

    // Appends bytes; positions before `keepFrom` may be dropped. True when the buffer moved.
    bool Append(const uint8_t* data, size_t count, uint32_t keepFrom);

    // The decoder's view of the run, changed entry by entry (RunView) or set whole.
    const RunView& Run() const { return run_; }
    void SetRun(const RunView& run);
    bool EntryBegins(uint32_t start, bool solid);
    void EntryKept() { run_.EntryKept(); }
    void EntryStored(uint32_t start, uint32_t end, bool runStart);
    // A new run starts at p, whatever came before.
    void StartRun(uint32_t p);
    uint32_t Barrier() const { return run_.barrier; }

    // Maps a candidate at encoder position c (before p) to the decoder's distance, shortening
    // len so that the source stays out of every gap. False when c lies in a gap.
    bool MapCandidate(uint32_t p, uint32_t c, uint32_t* len, uint32_t* dist) const {
        if (run_.gaps.empty() || c >= run_.gaps.back().second) {
            *dist = p - c;
            return true;
        }
        return MapAcrossGaps(p, c, len, dist);
    }

    // Candidates from here on lie behind every gap: their distances need no mapping.
    uint32_t GapsEnd() const { return run_.gaps.empty() ? 0 : run_.gaps.back().second; }

    // Length of a match at p with the decoder's distance `dist`, at most `limit`.
    uint32_t RecentMatchLength(uint32_t p, uint32_t dist, uint32_t limit) const {
        uint32_t src, room;
        if (!SourceOf(p, dist, &src, &room)) return 0;
        if (limit > room) limit = room;
        const uint8_t* a = Data(src);
        const uint8_t* b = Data(p);
        if (limit < 2 || a[0] != b[0] || a[1] != b[1]) return 0;
        return CommonLength(a, b, 2, limit);
    }

private:
    bool MapAcrossGaps(uint32_t p, uint32_t c, uint32_t* len, uint32_t* dist) const;
    // The encoder position of the byte the decoder finds `dist` back from p, and the room
    // behind it before a gap; false when that byte lies out of reach.
    bool SourceOf(uint32_t p, uint32_t dist, uint32_t* src, uint32_t* room) const {
        if (dist == 0) return false;
        if (run_.gaps.empty() || p - run_.gaps.back().second >= dist) {
            if (p - run_.barrier < dist || dist > MaxMatchDistance) return false;
            *src = p - dist;
            *room = 0xFFFFFFFFu;
            return true;
        }
        return SourceAcrossGaps(p, dist, src, room);
    }
    bool SourceAcrossGaps(uint32_t p, uint32_t dist, uint32_t* src, uint32_t* room) const;

    std::vector<uint8_t> buf_;
    uint32_t base_ = 0;   // position of buf_[0]
    RunView run_;
    std::vector<uint64_t> gapsBefore_;   // total size of the gaps before each gap
};

}  // namespace pack

#endif
