// Segments: the optimal levels (4 to 9) cut a run's positions into segments of a fixed size and
// parse each one on its own, so that every core parses at once and the output is the same for
// any number of threads.
//
// A segment's tokens are a function of its bytes (and the 1 MB before them), the entries that
// cross it, and what it is told about the run before it: where the run starts, which earlier
// entries were stored (gaps), and whether the run already holds a compressed entry. Nothing
// else of the segments before it enters: its match finder starts empty (primed with the bytes
// just before it: the whole window for the thorough levels, whose finder is a small part of
// their work), its prices start from the neutral model, and its recent distances start
// unknown, so it codes a recent distance only once one of its own matches has put it there (the
// decoder's ring then holds the same distance in the same slot).
//
// A segment is parsed with what is known of the entries before it when it is handed out, the
// entries not yet judged taken to pay; if one of them turns out stored, the segment is parsed
// again with the truth before its tokens are taken, from the end of that entry where the
// segment began inside it. So its tokens never depend on the thread count or on timing.
#ifndef KSRN_PACK_LZ_SEGMENTS_H
#define KSRN_PACK_LZ_SEGMENTS_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "pack/lz_entries.h"
#include "pack/lz_history.h"
#include "pack/lz_levels.h"
#include "pack/lz_parse.h"
#include "pack/lz_prices.h"
#include "pack/match_cache.h"
#include "pack/match_finder.h"
#include "pack/work_watch.h"

namespace pack {

enum {
    // Positions of one segment. Fixed, never a function of the thread count: the segments'
    // borders are in the output (tokens end there, prices and recent distances start over).
    SegmentPositions = CheckpointPositions,
    // Positions before a segment entered into its fresh match finder: the levels that parse once
    // (their finder is much of their work) enter the nearest, the thorough levels (8 and 9) all
    // the window holds.
    SegmentPrimePositions = 1 << 18,
};

// An entry as the segments see it: positions [start, end) of the run.
struct SegmentEntry {
    uint64_t seq;   // feed order
    uint32_t id;
    uint32_t start, end;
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
    uint64_t unit = 0;           // handed out in this order (WorkWatch)
    uint32_t from = 0, to = 0;   // positions parsed
    RunView context;             // the run before `from`, as known when the job was handed out
    std::vector<SegmentEntry> entries;   // those that overlap [from, to), in order
    LzHistory history;                   // the bytes from up to 1 MB before `from` to `to`
    // Results.
    std::vector<Token> tokens;
    std::vector<SegmentPiece> pieces;
};

// Parses segments; one per thread, reused from job to job.
class SegmentParser {
public:
    SegmentParser(const LevelSettings& settings, bool solid);
    SegmentParser(const SegmentParser&) = delete;
    SegmentParser& operator=(const SegmentParser&) = delete;

    // Parses the job's [from, to) under its context; replaces the job's results.
    void Run(SegmentJob* job);

private:
    LevelSettings settings_;
    bool solid_;
    bool thorough_;          // several passes: the multi-path parser, over longer spans
    uint32_t primePositions_;
    uint32_t spanPositions_;
    MatchFinder finder_;
    PriceModel model_;
    ParseState state_;
    std::unique_ptr<SinglePathParser> single_;   // the one the level parses with
    std::unique_ptr<MultiPathParser> multi_;
    MatchCache cache_;
};

// The strategy of the optimal levels (4 to 9): hands out the segments as their bytes
// come in, to `threads` threads in all (this one included), and takes their tokens in, in
// order, judging the entries. The output is the same for any thread count. watch may be null.
std::unique_ptr<EncodeStrategy> MakeSegmentScheduler(const LevelSettings& settings, EntryQueue* queue, int threads,
                                                     WorkWatch* watch = nullptr);

}  // namespace pack

#endif
