// The parsers: they walk the history and turn it into tokens (literals and matches, each coded
// as one of the format's match kinds), tracking the recent distances as the decoder will.
// Greedy and lazy parsing ask the match finder as they go; optimal parsing takes the matches of
// a span from a MatchCache and finds the cheapest path over it with the running prices.
#ifndef KSRN_PACK_LZ_PARSE_H
#define KSRN_PACK_LZ_PARSE_H

#include <stdint.h>

#include <vector>

#include "pack/lz_history.h"
#include "pack/lz_prices.h"
#include "pack/match_cache.h"
#include "pack/match_finder.h"

namespace pack {

// What every parser appends to: the tokens, the position they reach, the recent distances
// after them, and the estimated size of the entry so far.
struct ParseState {
    const LzHistory* history = nullptr;
    PriceModel* model = nullptr;
    uint32_t pos = 0;            // next position to parse
    uint32_t entryEnd = 0;       // matches end here
    RecentState recent{};
    uint64_t entryPrice = 0;     // price units
    std::vector<Token> tokens;

    Token Literal(uint32_t p) const { return Token{0, 1, TokLiteral, history->Data(p)[0]}; }
    void Add(const Token& t) {
        entryPrice += model->Get().Of(t);
        tokens.push_back(t);
        if (t.kind != TokLiteral) recent.Push(t.dist, t.len);
        model->Count(t);
        pos += t.len;
    }
};

class GreedyLazyParser {
public:
    GreedyLazyParser(ParseState* state, MatchFinder* finder, bool lazy, uint32_t nice)
        : s_(state), finder_(finder), lazy_(lazy), nice_(nice) {}
    // Parses up to stop (tokens may run past it, never past the entry's end).
    void Parse(uint32_t stop);

private:
    Token BestAt(uint32_t p, uint32_t limit, int64_t* score);
    void Skip(uint32_t from, uint32_t to);
    ParseState* s_;
    MatchFinder* finder_;
    bool lazy_;
    uint32_t nice_;
};

class OptimalParser {
public:
    // passes: more than 1 parses each span again with the prices the parse before gave.
    // paths: paths kept per position (1 to MaxPaths), each with a most recent distance of its
    // own; past the first they are carried on by literals, recent distances and chains.
    // sideChains: chains also from the finder's side candidates (MatchFinder::
    // ReportSideCandidates), farther matches no longer than a nearer one.
    enum { MaxPaths = 4 };
    OptimalParser(ParseState* state, uint32_t nice, int passes, int paths, bool sideChains);
    // Parses [pos, cache.End()) exactly; the cache holds the matches of every position of it.
    void Parse(const MatchCache& cache);

private:
    struct Node {
        uint32_t price;
        uint32_t from;
        uint32_t dist;
        uint16_t len;
        uint8_t kind;
        // A chain ends here: a match (headKind, headLen, headDist; none when headLen is 0) and
        // chainLits literals come before the token above.
        uint8_t headKind;
        uint16_t headLen;
        uint32_t headDist;
        uint8_t chainLits;
        uint8_t fromSlot;   // which path at `from` this one continues
        uint32_t rep0;      // the most recent distance after this step
        RecentState state;
    };
    void Segment(const MatchCache& cache, uint32_t span);
    // The same parse with one path per position and no chains (the levels that parse once), over
    // lean per-position arrays: the cheapest path's price, its last step and the recent
    // distances it leaves.
    void SinglePathSegment(const MatchCache& cache, uint32_t span);
    // The cached matches of p as the decoder sees them; candidates that are no longer than one
    // before them go to `side` (at most MaxCandidates), when asked for.
    uint32_t Matches(const MatchCache& cache, uint32_t p, uint32_t limit, MatchCandidate* out,
                     MatchCandidate* side = nullptr, uint32_t* sideCount = nullptr) const;
    // Offers a path to `at` from the slot being expanded (fromSlot_); returns the slot it took.
    // A position's slots hold its cheapest paths, cheapest first, each with a most recent
    // distance of its own.
    Node* Relax(uint32_t at, uint32_t price, uint32_t from, const Token& t, uint32_t* last) {
        while (*last < at) {
            ++*last;
            for (uint32_t k = 0; k < paths_; k++) nodes_[paths_ * *last + k].price = kInfinitePrice;
        }
        const uint32_t rep0 = t.kind == TokLiteral ? fromRep0_ : t.dist;
        Node* slots = &nodes_[paths_ * at];
        if (price >= slots[paths_ - 1].price) return nullptr;
        // The slot this path may displace: the one with its recent distance, else the last.
        uint32_t same = paths_ - 1;
        uint32_t to = paths_;   // first slot it beats
        for (uint32_t k = 0; k < paths_; k++) {
            if (to == paths_ && price < slots[k].price) to = k;
            if (slots[k].price != kInfinitePrice && slots[k].rep0 == rep0) {
                same = k;
                break;
            }
        }
        if (to > same) return nullptr;
        for (uint32_t k = same; k > to; k--) slots[k] = slots[k - 1];
        Node* target = slots + to;
        target->price = price;
        target->from = from;
        target->fromSlot = fromSlot_;
        target->rep0 = rep0;
        target->dist = t.dist;
        target->len = t.len;
        target->kind = t.kind;
        target->headLen = 0;
        target->chainLits = 0;
        return target;
    }
    // A match from `from` and a few literals, or one literal alone, then a recent distance:
    // paths that one node per position cannot see, since the cheapest path to the literals' end
    // need not hold the recent distances this one would. Machine code is full of them (a
    // match, a changed byte or two, the same distance again).
    void RelaxChain(uint32_t from, uint32_t fromPrice, const RecentState& st, const Token& head, uint32_t limit,
                    uint32_t* last);

    ParseState* s_;
    uint32_t nice_;
    int passes_;
    int chainLiterals_;   // chains (the thorough levels only): most literals between match and tail
    bool sideChains_ = false;   // chains also from the finder's side candidates
    uint32_t paths_;      // paths kept per position, each with another most recent distance
    uint8_t fromSlot_ = 0;
    uint32_t fromRep0_ = 0;
    std::vector<Node> nodes_;   // paths_ per position, cheapest first
    std::vector<uint32_t> path_;
    // Single path: the step that reaches each position (it starts len bytes before).
    struct Step {
        uint32_t dist;
        uint16_t len;
        uint8_t kind;
    };
    std::vector<uint32_t> price_;
    std::vector<Step> step_;
    std::vector<RecentState> recentAt_;
};

}  // namespace pack

#endif
