// The parsers: they walk the history and turn it into tokens (literals and matches, each coded
// as one of the format's match kinds), tracking the recent distances as the decoder will.
// Greedy and lazy parsing ask the match finder as they go; optimal parsing takes the matches of
// a span from a MatchCache and finds the cheapest path over it with the running prices, one
// stretch after another.
#ifndef KSRN_PACK_LZ_PARSE_H
#define KSRN_PACK_LZ_PARSE_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "pack/lz_history.h"
#include "pack/lz_levels.h"
#include "pack/lz_prices.h"
#include "pack/match_cache.h"
#include "pack/match_finder.h"

namespace pack {

// What every parser appends to: the tokens, the position they reach, the recent distances
// after them, and the estimated size of the entry so far.
struct ParseState {
    const LzHistory* history = nullptr;
    PriceModel* model = nullptr;
    std::vector<Token>* tokens = nullptr;
    uint32_t pos = 0;            // next position to parse
    uint32_t entryEnd = 0;       // matches end here
    RecentState recent{};
    uint64_t entryPrice = 0;     // price units

    Token Literal(uint32_t p) const { return Token{0, 1, TokLiteral, history->Data(p)[0]}; }
    void Add(const Token& t) {
        entryPrice += model->Get().Of(t);
        tokens->push_back(t);
        if (t.kind != TokLiteral) recent.Push(t.dist, t.len);
        model->Count(t);
        pos += t.len;
    }

    // Where an entry's tokens begin, and the recent distances there.
    struct Mark {
        size_t tokens;
        RecentState recent;
    };
    Mark EntryMark() const { return Mark{tokens->size(), recent}; }
    // The parser's part of the rule for an entry that turns out stored: its tokens go, and the
    // recent distances return to what they were at its start. (The prices keep what they
    // learnt from it.)
    void DropEntry(const Mark& m) {
        tokens->resize(m.tokens);
        recent = m.recent;
    }
};

class GreedyLazyParser {
public:
    GreedyLazyParser(ParseState* state, MatchFinder* finder, const LevelSettings& settings)
        : s_(state), finder_(finder), lazy_(settings.parser == ParseLazy), nice_(settings.finder.nice) {}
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

// Optimal parsing works stretch by stretch: from the parse position, the cheapest path over the
// next positions (up to a few thousand, ended early by a match long enough to take whole) is
// found over the cached matches, then emitted. What the two optimal parsers share: the matches
// and recent-distance matches of a position as the decoder sees them, the rule that takes a long
// match whole, and the walk back along the chosen path.
class OptimalParserBase {
protected:
    OptimalParserBase(ParseState* state, uint32_t nice, uint32_t pathsPerPosition);

    // The recent distances' match lengths at a position: 0 where no token could code one.
    struct RecentMatches {
        uint32_t len[4];
        int longest;   // the slot of the longest, -1 when none
        uint32_t Longest() const { return longest >= 0 ? len[longest] : 0; }
    };
    // lengthOf(d): the match length at distance d, at most the stretch's limit.
    template <class LengthOf>
    static RecentMatches RecentMatchesAt(const RecentState& st, LengthOf lengthOf) {
        RecentMatches r{{0, 0, 0, 0}, -1};
        for (int k = 0; k < 4; k++) {
            if (!st.Distinct(k)) continue;
            const uint32_t d = st.dist[k];
            r.len[k] = lengthOf(d);
            if (r.len[k] >= MinRecentLength(d) || (k == 0 && r.len[0] >= st.lastLen && st.lastLen >= 2)) {
                if (r.longest < 0 || r.len[k] > r.len[r.longest]) r.longest = k;
            } else {
                r.len[k] = 0;
            }
        }
        return r;
    }
    // The same at p, whose bytes start at `here`, `reach` bytes past the barrier: where no stored
    // entry's gap is in reach (noGaps), straight from the bytes, without mapping the distance.
    static RecentMatches RecentMatchesHere(const LzHistory& h, const RecentState& st, uint32_t p, const uint8_t* here,
                                           uint32_t reach, uint32_t limit, bool noGaps) {
        return RecentMatchesAt(st, [&](uint32_t d) -> uint32_t {
            if (!noGaps) return h.RecentMatchLength(p, d, limit);
            if (d > MaxMatchDistance || d > reach || limit < 2) return 0;
            const uint8_t* a = here - d;
            return a[0] == here[0] && a[1] == here[1] ? CommonLength(a, here, 2, limit) : 0;
        });
    }
    // A match of the nice length or more ends the stretch, taken whole: the longest recent one
    // where it is at least as long as the longest new one, else that one. False when there is
    // none (or no kind codes it).
    bool LongMatchWhole(const RecentState& st, const RecentMatches& recent, const MatchCandidate* found, uint32_t nm,
                        Token* t, uint32_t* price) const;
    // The cached matches of p as the decoder sees them: no longer than limit, lengths strictly
    // increasing; the finder's side candidates, mapped alike, go to `side` where asked for.
    uint32_t Matches(const MatchCache& cache, uint32_t p, uint32_t limit, MatchCandidate* out,
                     MatchCandidate* side = nullptr, uint32_t* sideCount = nullptr) const;
    // Walks the chosen path back from `end` (offset in the stretch) to its start, then emits it
    // forwards: back(at, slot) gives the step before (at, slot); emit(at, slot) adds the tokens
    // of the step that reaches it.
    template <class Back, class Emit>
    void EmitPath(uint32_t end, Back back, Emit emit) {
        uint32_t count = 0;
        for (uint32_t at = end, slot = 0; at > 0;) {
            path_[count++] = at * pathsPerPosition_ + slot;
            back(&at, &slot);
        }
        while (count > 0) {
            const uint32_t key = path_[--count];
            emit(key / pathsPerPosition_, key % pathsPerPosition_);
        }
    }
    void EmitToken(uint32_t dist, uint16_t len, uint8_t kind) {
        if (kind == TokLiteral) s_->Add(s_->Literal(s_->pos));
        else s_->Add(Token{dist, len, kind, 0});
    }

    ParseState* s_;
    uint32_t nice_;

private:
    uint32_t pathsPerPosition_;
    std::vector<uint32_t> path_;
};

// The levels that parse once (4 to 7): each position keeps only its cheapest path, in a few words
// per position.
class SinglePathParser : private OptimalParserBase {
public:
    SinglePathParser(ParseState* state, const LevelSettings& settings);
    // Parses [pos, cache.End()) exactly; the cache holds the matches of every position of it.
    void Parse(const MatchCache& cache);

private:
    void Stretch(const MatchCache& cache, uint32_t limit);
    // The step that reaches each position (it starts len bytes before).
    struct Step {
        uint32_t dist;
        uint16_t len;
        uint8_t kind;
    };
    std::vector<uint32_t> price_;
    std::vector<Step> step_;
    std::vector<RecentState> recentAt_;
};

// The thorough levels (8 and 9): a span parsed again with the prices of its first parse, and as
// the level asks, several paths per position and chains of a match, literals and a recent
// distance. With one pass, one path and no side chains it makes the same choices as
// SinglePathParser.
class MultiPathParser : private OptimalParserBase {
public:
    enum { MaxPaths = 4 };
    // settings.passes: more than 1 parses each span again with the prices the parse before gave,
    // and chains with up to settings.chainLiterals literals. settings.paths: paths kept per
    // position (1 to MaxPaths), each with a most recent distance of its own; past the first they
    // are carried on by literals, recent distances and chains. settings.finder.sideCandidates:
    // chains also from the finder's side candidates, farther matches no longer than a nearer one.
    // settings.roughFirstPass: the first of several passes is SinglePathParser's.
    MultiPathParser(ParseState* state, const LevelSettings& settings);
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
    void Stretch(const MatchCache& cache, uint32_t limit);
    // Stretch with P paths per position (paths_).
    template <uint32_t P>
    void StretchOf(const MatchCache& cache, uint32_t limit);
    // Offers a path to `at` from the slot being expanded (fromSlot_); returns the slot it took.
    // A position's slots hold its cheapest paths, cheapest first, each with a most recent
    // distance of its own.
    template <uint32_t P>
    Node* Relax(uint32_t at, uint32_t price, uint32_t from, const Token& t, uint32_t* last) {
        while (*last < at) {
            ++*last;
            for (uint32_t k = 0; k < P; k++) nodes_[P * *last + k].price = kInfinitePrice;
        }
        const uint32_t rep0 = t.kind == TokLiteral ? fromRep0_ : t.dist;
        Node* slots = &nodes_[P * at];
        if (price >= slots[P - 1].price) return nullptr;
        // The slot this path may displace: the one with its recent distance, else the last.
        uint32_t same = P - 1;
        uint32_t to = P;   // first slot it beats
        for (uint32_t k = 0; k < P; k++) {
            if (to == P && price < slots[k].price) to = k;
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
    // Whether a slot at from + 1 holds the path of slot `slot` at from and a literal.
    template <uint32_t P>
    bool LiteralKept(uint32_t from, uint32_t slot) const {
        const Node* next = &nodes_[P * (from + 1)];
        for (uint32_t k = 0; k < P && next[k].price != kInfinitePrice; k++)
            if (next[k].from == from && next[k].fromSlot == slot && next[k].kind == TokLiteral && !next[k].headLen &&
                !next[k].chainLits)
                return true;
        return false;
    }
    // A match from `from` and a few literals, or one literal alone, then a recent distance:
    // paths that one node per position cannot see, since the cheapest path to
    // the literals' end need not hold the recent distances this one would. Machine code is full
    // of them (a match, a changed byte or two, the same distance again).
    // headDistanceOnly: tails at the head's distance alone (a match's).
    template <uint32_t P>
    void RelaxChain(uint32_t from, uint32_t fromPrice, const RecentState& st, const Token& head, uint32_t limit,
                    uint32_t* last, bool headDistanceOnly = false);

    int passes_;
    std::unique_ptr<SinglePathParser> rough_;   // the first pass, where the level asks
    int chainLiterals_;   // chains (the thorough levels only): most literals between match and tail
    bool sideChains_;     // chains also from the finder's side candidates
    uint32_t paths_;      // paths kept per position, each with another most recent distance
    // While the prices are held: the least a tail at each slot of the recent distances can
    // cost, whatever its length and kind.
    void SetTailBounds();
    bool tailBounds_ = false;
    uint32_t tailBound_[4] = {};
    uint8_t fromSlot_ = 0;
    uint32_t fromRep0_ = 0;
    // The stretch's: whether no stored entry's gap is in reach, and its distance from the barrier.
    bool noGaps_ = false;
    uint32_t sinceBarrier_ = 0;
    std::vector<Node> nodes_;   // paths_ per position, cheapest first
};

}  // namespace pack

#endif
