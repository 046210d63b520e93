// The encoder's history: the bytes of a run of entries at absolute positions, and the decoder's
// view of them. Entries stored instead of compressed never reach the decoder's window; their
// bytes stay here as gaps, so that distances can be mapped to what the decoder sees.
#ifndef KSRN_PACK_LZ_HISTORY_H
#define KSRN_PACK_LZ_HISTORY_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "pack/lz_symbols.h"
#include "pack/match_finder.h"

namespace pack {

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

    // A new run starts at p: nothing before it is in the decoder's window.
    void StartRun(uint32_t p);
    uint32_t Barrier() const { return barrier_; }
    // [start, end) was stored: the decoder's window never holds it.
    void AddGap(uint32_t start, uint32_t end);

    // Maps a candidate at encoder position c (before p) to the decoder's distance, shortening
    // len so that the source stays out of every gap. False when c lies in a gap.
    bool MapCandidate(uint32_t p, uint32_t c, uint32_t* len, uint32_t* dist) const {
        if (gaps_.empty() || c >= gaps_.back().end) {
            *dist = p - c;
            return true;
        }
        return MapAcrossGaps(p, c, len, dist);
    }

    // Candidates from here on lie behind every gap: their distances need no mapping.
    uint32_t GapsEnd() const { return gaps_.empty() ? 0 : gaps_.back().end; }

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
    struct Gap {
        uint32_t start, end;   // positions [start, end) that the decoder's window never sees
        uint64_t before;       // total size of the gaps before this one
    };
    bool MapAcrossGaps(uint32_t p, uint32_t c, uint32_t* len, uint32_t* dist) const;
    // The encoder position of the byte the decoder finds `dist` back from p, and the room
    // behind it before a gap; false when that byte lies out of reach.
    bool SourceOf(uint32_t p, uint32_t dist, uint32_t* src, uint32_t* room) const {
        if (dist == 0) return false;
        if (gaps_.empty() || p - gaps_.back().end >= dist) {
            if (p - barrier_ < dist || dist > MaxMatchDistance) return false;
            *src = p - dist;
            *room = 0xFFFFFFFFu;
            return true;
        }
        return SourceAcrossGaps(p, dist, src, room);
    }
    bool SourceAcrossGaps(uint32_t p, uint32_t dist, uint32_t* src, uint32_t* room) const;

    std::vector<uint8_t> buf_;
    uint32_t base_ = 0;      // position of buf_[0]
    uint32_t barrier_ = 0;   // matches may not reach before this position
    std::vector<Gap> gaps_;
};

}  // namespace pack

#endif
