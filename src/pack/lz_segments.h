// Segments: the single-pass optimal levels cut a run's positions into pieces of a fixed size and
// parse each piece on its own, so that both cores parse at once and the output is the same for
// any number of threads.
//
// A segment's tokens are a function of its bytes (and the 1 MB before them), the entries that
// cross it, and what it is told about the run before it: where the run starts, which earlier
// entries were stored (gaps), and whether the run already holds a compressed entry. Nothing
// else of the segments before it enters: its match finder starts empty (primed with the bytes
// just before it), its prices start from the neutral model, and its recent distances start
// unknown, so it codes a recent distance only once one of its own matches has put it there (the
// decoder's ring then holds the same distance in the same slot).
#ifndef KSRN_PACK_LZ_SEGMENTS_H
#define KSRN_PACK_LZ_SEGMENTS_H

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "pack/lz_history.h"
#include "pack/lz_parse.h"
#include "pack/lz_prices.h"
#include "pack/match_cache.h"
#include "pack/match_finder.h"

namespace pack {

enum {
    // Positions of one segment. Fixed, never a function of the thread count: the segments'
    // borders are in the output (tokens end there, prices and recent distances start over).
    SegmentPositions = 1 << 22,
    // Positions before a segment entered into its fresh match finder.
    SegmentPrimePositions = 1 << 18,
};

// An entry as the segments see it: positions [start, end) of the run.
struct SegmentEntry {
    uint64_t seq;   // feed order
    uint32_t id;
    uint32_t start, end;
};

// What a segment's parse is told about the run before the position it starts at.
struct SegmentContext {
    uint32_t barrier = 0;   // matches reach no further back
    bool runOpen = false;   // a compressed entry of the run lies before: the next entry continues it
    std::vector<std::pair<uint32_t, uint32_t>> gaps;   // stored entries within the window's reach

    bool operator==(const SegmentContext& o) const {
        return barrier == o.barrier && runOpen == o.runOpen && gaps == o.gaps;
    }
    bool operator!=(const SegmentContext& o) const { return !(*this == o); }
};

// The tokens of one entry within a segment.
struct SegmentPiece {
    enum Verdict : uint8_t {
        Open,     // the entry crosses a border of the segment: judged once all its pieces are in
        Kept,     // wholly inside, and compressing it pays
        Stored,   // wholly inside, and it does not pay (no tokens)
    };
    size_t entry;   // index in the job's entries
    size_t tokenBegin, tokenEnd;
    uint64_t price;   // the tokens' price (price units)
    bool runStart;    // the entry starts here and starts a run (known only where it starts)
    Verdict verdict;
};

struct SegmentJob {
    uint32_t from = 0, to = 0;   // positions parsed
    SegmentContext context;
    std::vector<SegmentEntry> entries;   // those that overlap [from, to), in order
    LzHistory history;                   // the bytes from up to 1 MB before `from` to `to`
    // Results.
    std::vector<Token> tokens;
    std::vector<SegmentPiece> pieces;
};

struct SegmentSearch {
    bool tree;
    int hashBits;
    uint32_t depth;
    uint32_t nice;
    bool solid;
};

// Whether compressing an entry of `size` bytes pays, by the parser's price of its tokens. In a
// solid run the first table block is paid once, whichever entry starts the run, so it does not
// count against the entry that does.
bool EntryPays(uint64_t price, bool runStart, bool solid, uint64_t size);

// Parses segments; one per thread, reused from job to job.
class SegmentParser {
public:
    explicit SegmentParser(const SegmentSearch& search);
    SegmentParser(const SegmentParser&) = delete;
    SegmentParser& operator=(const SegmentParser&) = delete;

    // Parses the job's [from, to) under its context; replaces the job's results.
    void Run(SegmentJob* job);

private:
    SegmentSearch search_;
    MatchFinder finder_;
    PriceModel model_;
    ParseState state_;
    OptimalParser optimal_;
    MatchCache cache_;
};

}  // namespace pack

#endif
