// The version-2.0 encoder.
//
// Shape: the entries' bytes pass through one history buffer (positions count on across the
// entries of a solid run). A parser walks it and turns it into tokens (literals and matches,
// each already coded as one of the format's match kinds), keeping the same four recent distances
// and last match as the decoder will. The tokens collect in a buffer; a flush cuts them into
// blocks, builds each block's codes and writes the blocks into the entries' packed data.
//
// Format notes that shape the encoder:
// - A solid entry starts with the tables in force at the end of the entry before it, and an
//   entry's decoding steps run only while it still owes output. New tables are therefore written
//   as symbol 269 plus a table block just before the first token they serve, inside the entry of
//   that token; an entry never ends with one.
// - The decoder reads one more symbol at the end of an entry when five or more bytes are left
//   from the byte it stands on. Every entry here ends with its last token, padded to a byte, so
//   at most one byte is left and that symbol is never read.
// - A match that runs past the end of its entry would write its whole length into that entry,
//   so matches end at their entry's end.
// - Stored entries never enter the decoder's window. Their bytes stay in the encoder's history
//   as a gap: candidates in a gap are dropped and distances across one are shortened by its
//   size, so the parser sees exactly the decoder's window. (The match finder's reach is still
//   counted in its own positions, gaps included: behind a stored entry of nearly 1 MB or more,
//   the older history is out of the encoder's reach though the decoder would still hold it.)
#include "pack/lz_encoder.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <deque>

#include "pack/bit_writer.h"
#include "pack/block_writer.h"
#include "pack/lz_symbols.h"
#include "pack/match_finder.h"

namespace pack {

namespace {

enum ParserKind { ParseGreedy, ParseLazy, ParseOptimal };

struct LevelConfig {
    bool tree;
    int hashBits;
    uint32_t depth;
    uint32_t nice;
    ParserKind parser;
    int passes;   // optimal parsing: 2 parses a chunk again with the prices its first parse gave
};

const LevelConfig kLevels[MaxLevel + 1] = {
    {false, 16, 4, 32, ParseGreedy, 1},      // (unused)
    {false, 16, 4, 32, ParseGreedy, 1},      // 1
    {false, 17, 8, 64, ParseLazy, 1},        // 2
    {false, 18, 24, 96, ParseLazy, 1},       // 3
    {true, 18, 12, 48, ParseOptimal, 1},     // 4
    {true, 20, 24, 96, ParseOptimal, 1},     // 5
    {true, 20, 32, 128, ParseOptimal, 2},    // 6
    {true, 20, 64, 192, ParseOptimal, 2},    // 7
    {true, 20, 128, 260, ParseOptimal, 2},   // 8
    {true, 20, 512, 260, ParseOptimal, 2},   // 9
};

enum {
    PriceScale = 16,                 // prices are in sixteenths of a bit
    OptSpan = 4096,                  // positions one optimal-parse segment may cover
    MaxTokenLength = 260,
    Lookahead = OptSpan + MaxTokenLength + 8,
    TwoPassChunk = 1 << 17,          // positions parsed twice as one unit
    FlushSoftTokens = 1 << 19,       // flush at the end of an entry once this many are waiting
    FlushHardTokens = 1 << 20,       // ... or anywhere once this many
    PriceRefreshTokens = 4096,
    HistoryKeep = LzWindowSize,      // bytes kept behind the parse position
    HistorySlack = 8 << 20,          // dead bytes allowed before the buffer is compacted
    RestartPosition = 0xF0000000u,   // positions restart (and a new run begins) before they wrap
};

const uint32_t kInfinitePrice = 0xFFFFFFF0u;
// Statistics fade by this factor every PriceRefreshTokens tokens: a long memory prices the
// parse closest to the block codes chosen later (measured on the benchmark payload).
const double kStatsDecay = 0.98;

struct RecentState {
    uint32_t dist[4];   // dist[0] the most recent; 0 = none yet
    uint32_t lastLen;   // length of the last match (symbol 256 repeats it)
    void Clear() { memset(this, 0, sizeof(*this)); }
    void Push(uint32_t d, uint32_t len) {
        dist[3] = dist[2];
        dist[2] = dist[1];
        dist[1] = dist[0];
        dist[0] = d;
        lastLen = len;
    }
};

// Prices of every decision, from running statistics of the symbols the parser chose.
struct Prices {
    uint32_t sym[LzLiteralSymbols];
    uint32_t matchLen[MaxLengthValue + 1];    // symbol 270 + code, plus extra bits, by length value
    uint32_t recentLen[MaxLengthValue + 1];   // repeat-table code plus extra bits, by length value
    uint32_t dist[LzDistanceSymbols];         // distance code plus extra bits
    uint32_t shortDist[MaxShortDistance + 1]; // symbol 261 + code plus extra bits, by distance

    uint32_t Distance(uint32_t d) const { return dist[DistanceCode(d)]; }
    uint32_t Match(uint32_t len, uint32_t d) const { return matchLen[len - 3 - MatchLengthBonus(d)] + Distance(d); }
    uint32_t Recent(int k, uint32_t len, uint32_t d) const {
        return sym[LzSymbolRecentFirst + k] + recentLen[len - 2 - RecentLengthBonus(d)];
    }
    uint32_t Of(const Token& t) const {
        switch (t.kind) {
        case TokLiteral: return sym[t.literal];
        case TokLast: return sym[LzSymbolRepeatLast];
        case TokShort: return shortDist[t.dist];
        case TokMatch: return Match(t.len, t.dist);
        default: return Recent(t.kind - TokRecent0, t.len, t.dist);
        }
    }
};

struct SymbolStats {
    double literal[LzLiteralSymbols];
    double distance[LzDistanceSymbols];
    double repeat[LzRepeatSymbols];
};

void PricesFromCounts(const double* f, int n, uint32_t* out) {
    double total = 0;
    for (int i = 0; i < n; i++) total += f[i];
    for (int i = 0; i < n; i++) {
        // An unseen symbol would first have to get a code: price it as rarer than any seen one.
        double p = f[i] > 0 ? f[i] : 0.3;
        double bits = log2((total + 1) / p);
        if (bits < 1) bits = 1;
        if (bits > 18) bits = 18;
        out[i] = (uint32_t)(bits * PriceScale + 0.5);
    }
}

struct PendingEntry {
    uint32_t id;
    bool runStart;
    size_t tokenBegin;     // in the token buffer
    size_t tokenEnd;       // valid when complete
    bool complete;
};

struct Gap {
    uint32_t start, end;   // positions [start, end) that the decoder's window never sees
    uint64_t before;       // total size of the gaps before this one
};

}  // namespace

struct LzEncoder::Impl {
    LevelConfig cfg;
    bool solidMode;

    // History.
    std::vector<uint8_t> buf;
    uint32_t bufBase = FirstPosition;   // position of buf[0]
    uint32_t pos = FirstPosition;       // next position to parse
    MatchFinder finder;

    // The entry being fed.
    uint32_t entryStart = 0, entryEnd = 0;
    bool entryRunStart = false;
    RecentState entryRecentAtStart;
    uint64_t entryPrice = 0;           // estimated size, in price units

    // The run: the compressed entries that share one window.
    bool runOpen = false;              // a compressed entry of the current run exists
    uint32_t barrier = FirstPosition;  // matches may not reach before this position
    std::vector<Gap> gaps;
    RecentState recent;

    // Parser statistics and prices.
    SymbolStats stats;
    Prices prices;
    uint32_t tokensSinceRefresh = 0;

    // Token buffer and the entries it serves.
    std::vector<Token> tokens;
    std::deque<PendingEntry> pending;

    // Writer state: the decoder's tables as of the last table block written.
    bool haveTables = false;
    BlockCodes codes;
    uint8_t tableLengths[LzTableLengths];
    // The entry whose packed data is being written, and the writer state from just before its
    // first bit, to return to if the entry turns out not to pay.
    bool openActive = false;
    uint32_t openId = 0;
    std::vector<uint8_t> openData;
    BitWriter openBits;
    bool snapHaveTables = false;
    BlockCodes snapCodes;
    uint8_t snapLengths[LzTableLengths];

    // Results in feed order.
    struct Result {
        EncodedEntry entry;
        bool ready;
    };
    std::deque<Result> results;

    // Parser scratch.
    MatchCandidate raw[MaxCandidates];
    struct OptNode {
        uint32_t price;
        uint32_t from;
        uint32_t dist;
        uint16_t len;
        uint8_t kind;
        RecentState state;
    };
    std::vector<OptNode> opt;
    // Two-pass parsing: the matches of every position of the chunk, found once.
    bool useCache = false;
    bool holdPrices = false;          // keep the chunk's prices while it is parsed
    uint32_t cacheStart = 0;
    std::vector<uint32_t> cacheIndex;
    std::vector<MatchCandidate> cache;

    explicit Impl(int level, bool solid) : solidMode(solid) {
        if (level < MinLevel) level = MinLevel;
        if (level > MaxLevel) level = MaxLevel;
        cfg = kLevels[level];
        finder.Configure(cfg.tree, cfg.hashBits, cfg.depth, cfg.nice);
        memset(tableLengths, 0, sizeof(tableLengths));
        InitStats();
        if (cfg.parser == ParseOptimal) opt.resize(OptSpan + MaxTokenLength + 2);
    }

    // ---- statistics ---------------------------------------------------------------------

    void InitStats() {
        // A neutral start: literals around 8 bits, short lengths and near distances likelier.
        for (int i = 0; i < LzLiteralSymbols; i++) stats.literal[i] = i < 256 ? 2.0 : 0.5;
        for (int i = 0; i < 28; i++) stats.literal[LzSymbolMatchFirst + i] = 8.0 / (1 + i);
        for (int i = 0; i < LzDistanceSymbols; i++) stats.distance[i] = 1.0;
        for (int i = 0; i < LzRepeatSymbols; i++) stats.repeat[i] = 4.0 / (1 + i);
        RefreshPrices();
    }

    void RefreshPrices() { SetPrices(stats); }

    void SetPrices(const SymbolStats& from) {
        PricesFromCounts(from.literal, LzLiteralSymbols, prices.sym);
        uint32_t d[LzDistanceSymbols], r[LzRepeatSymbols];
        PricesFromCounts(from.distance, LzDistanceSymbols, d);
        PricesFromCounts(from.repeat, LzRepeatSymbols, r);
        for (int v = 0; v <= MaxLengthValue; v++) {
            uint32_t c = LengthCode(v);
            prices.matchLen[v] = prices.sym[LzSymbolMatchFirst + c] + kLzLengthBits[c] * PriceScale;
            prices.recentLen[v] = r[c] + kLzLengthBits[c] * PriceScale;
        }
        for (int c = 0; c < LzDistanceSymbols; c++) prices.dist[c] = d[c] + kLzDistanceBits[c] * PriceScale;
        for (uint32_t dist = 1; dist <= MaxShortDistance; dist++) {
            uint32_t j = ShortCode(dist);
            prices.shortDist[dist] = prices.sym[LzSymbolShortFirst + j] + kLzShortBits[j] * PriceScale;
        }
        prices.shortDist[0] = kInfinitePrice;
    }

    void CountToken(const Token& t) {
        stats.literal[LiteralSymbol(t)] += 1;
        if (t.kind == TokMatch) stats.distance[DistanceCode(t.dist)] += 1;
        else if (t.kind >= TokRecent0) stats.repeat[LengthCode(t.len - 2 - RecentLengthBonus(t.dist))] += 1;
        if (++tokensSinceRefresh >= PriceRefreshTokens && !holdPrices) {
            tokensSinceRefresh = 0;
            for (double& f : stats.literal) f *= kStatsDecay;
            for (double& f : stats.distance) f *= kStatsDecay;
            for (double& f : stats.repeat) f *= kStatsDecay;
            RefreshPrices();
        }
    }

    // ---- history and the decoder's view of it --------------------------------------------

    const uint8_t* Data(uint32_t p) const { return buf.data() + (p - bufBase); }
    uint32_t BufEnd() const { return bufBase + (uint32_t)buf.size(); }

    void Append(const uint8_t* data, size_t count) {
        uint32_t keepFrom = pos - bufBase > HistoryKeep ? pos - HistoryKeep : bufBase;
        if (keepFrom - bufBase > HistorySlack) {
            buf.erase(buf.begin(), buf.begin() + (keepFrom - bufBase));
            bufBase = keepFrom;
        }
        buf.insert(buf.end(), data, data + count);
        finder.SetData(buf.data(), bufBase);
    }

    // Maps a candidate at encoder position c (before p) to the decoder's distance, shortening
    // len so that the source stays out of every gap. False when c lies in a gap.
    bool MapCandidate(uint32_t p, uint32_t c, uint32_t* len, uint32_t* dist) const {
        if (gaps.empty() || c >= gaps.back().end) {
            *dist = p - c;
            return true;
        }
        size_t i = std::upper_bound(gaps.begin(), gaps.end(), c, [](uint32_t v, const Gap& g) { return v < g.end; }) -
                   gaps.begin();
        // gaps[i] is the first gap that ends after c.
        if (gaps[i].start <= c) return false;
        uint32_t room = gaps[i].start - c;
        if (*len > room) *len = room;
        uint64_t skipped = gaps.back().before + (gaps.back().end - gaps.back().start) - gaps[i].before;
        *dist = (uint32_t)(p - c - skipped);
        return true;
    }

    // The encoder position of the byte the decoder finds `dist` back from p, and the room
    // behind it before a gap; false when that byte lies out of reach.
    bool SourceOf(uint32_t p, uint32_t dist, uint32_t* src, uint32_t* room) const {
        if (dist == 0) return false;
        uint32_t c;
        if (gaps.empty() || p - gaps.back().end >= dist) {
            if (p - barrier < dist) return false;
            c = p - dist;
            *room = 0xFFFFFFFFu;
        } else {
            uint32_t at = p, left = dist;
            size_t i = gaps.size();
            uint32_t nextGapStart = 0xFFFFFFFFu;
            while (i > 0 && at - gaps[i - 1].end < left) {
                left -= at - gaps[i - 1].end;
                at = gaps[i - 1].start;
                nextGapStart = gaps[i - 1].start;
                i--;
            }
            if (at - barrier < left) return false;
            c = at - left;
            *room = nextGapStart == 0xFFFFFFFFu ? 0xFFFFFFFFu : nextGapStart - c;
        }
        if (p - c > MaxMatchDistance) return false;
        *src = c;
        return true;
    }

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

    // Matches at p (entering p into the finder): lengths strictly increasing, at most `limit`,
    // distances as the decoder sees them.
    uint32_t Collect(uint32_t p, uint32_t limit, MatchCandidate* out) {
        uint32_t n = finder.Find(p, BufEnd() - p, barrier, raw);
        uint32_t kept = 0, prev = 1;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t len = raw[i].len < limit ? raw[i].len : limit;
            uint32_t dist;
            if (!MapCandidate(p, p - raw[i].dist, &len, &dist)) continue;
            uint32_t top = MaxMatchLength(dist);
            if (len > top) len = top;
            if (len > prev) {
                out[kept++] = MatchCandidate{len, dist};
                prev = len;
            }
        }
        return kept;
    }

    void SkipPositions(uint32_t from, uint32_t to) {
        for (uint32_t p = from; p < to; p++) finder.Skip(p, BufEnd() - p, barrier);
    }

    // ---- tokens ----------------------------------------------------------------------------

    void AddToken(const Token& t) {
        entryPrice += prices.Of(t);
        tokens.push_back(t);
        if (t.kind != TokLiteral) recent.Push(t.dist, t.len);
        CountToken(t);
        pos += t.len;
    }

    // The cheapest way to code a match of len bytes at the decoder's distance d, given the
    // recent distances; false when no kind can code it.
    bool CodeMatch(const RecentState& st, uint32_t len, uint32_t d, Token* t, uint32_t* price) const {
        uint32_t best = kInfinitePrice;
        uint8_t kind = 0;
        if (d == st.dist[0] && len == st.lastLen) {
            best = prices.sym[LzSymbolRepeatLast];
            kind = TokLast;
        }
        for (int k = 0; k < 4; k++) {
            if (st.dist[k] != d) continue;
            if (len >= MinRecentLength(d) && len <= MaxRecentLength(d)) {
                uint32_t pr = prices.Recent(k, len, d);
                if (pr < best) {
                    best = pr;
                    kind = (uint8_t)(TokRecent0 + k);
                }
            }
            break;   // a later slot with the same distance codes no cheaper than the first
        }
        if (len == 2 && d <= MaxShortDistance && prices.shortDist[d] < best) {
            best = prices.shortDist[d];
            kind = TokShort;
        }
        if (len >= MinMatchLength(d) && len <= MaxMatchLength(d)) {
            uint32_t pr = prices.Match(len, d);
            if (pr < best) {
                best = pr;
                kind = TokMatch;
            }
        }
        if (best == kInfinitePrice) return false;
        *t = Token{d, (uint16_t)len, kind, 0};
        *price = best;
        return true;
    }

    Token Literal(uint32_t p) const { return Token{0, 1, TokLiteral, Data(p)[0]}; }

    // ---- greedy and lazy parsing -----------------------------------------------------------

    // The best token at p by bits saved against literals; the literal when nothing saves.
    // Enters p into the finder.
    Token BestAt(uint32_t p, uint32_t limit, int64_t* score) {
        MatchCandidate found[MaxCandidates];
        uint32_t n = Collect(p, limit, found);
        const int64_t perByte = 7 * PriceScale;   // what a byte costs as a literal, roughly
        Token best = Literal(p);
        int64_t bestScore = 0;
        auto consider = [&](uint32_t len, uint32_t d) {
            Token t;
            uint32_t price;
            if (!CodeMatch(recent, len, d, &t, &price)) return;
            int64_t s = (int64_t)len * perByte - (int64_t)price;
            if (s > bestScore) {
                bestScore = s;
                best = t;
            }
        };
        for (int k = 0; k < 4; k++) {
            uint32_t d = recent.dist[k];
            if (!d) continue;
            uint32_t len = RecentMatchLength(p, d, std::min(limit, MaxRecentLength(d)));
            if (len >= 2) consider(len, d);
        }
        for (uint32_t i = 0; i < n; i++) {
            consider(found[i].len, found[i].dist);
            if (found[i].dist <= MaxShortDistance && found[i].len > 2) consider(2, found[i].dist);
        }
        *score = bestScore;
        return best;
    }

    void ParseGreedyOrLazy(uint32_t stop) {
        const bool lazy = cfg.parser == ParseLazy;
        while (pos < stop) {
            uint32_t limit = std::min(entryEnd, BufEnd()) - pos;
            int64_t score;
            Token t = BestAt(pos, limit, &score);
            uint32_t entered = pos + 1;
            if (lazy && t.kind != TokLiteral && t.len < cfg.nice && limit > t.len) {
                // One step of lookahead: a better match one byte on wins over this one.
                int64_t nextScore;
                Token next = BestAt(pos + 1, limit - 1, &nextScore);
                entered = pos + 2;
                if (nextScore > score + prices.sym[Data(pos)[0]] / 2) {
                    // A literal leaves the recent distances as they are, so the match found one
                    // byte on is coded as BestAt chose.
                    AddToken(Literal(pos));
                    AddToken(next);
                    SkipPositions(entered, pos);
                    continue;
                }
            }
            AddToken(t);
            if (entered < pos) SkipPositions(entered, pos);
        }
    }

    // ---- optimal parsing -------------------------------------------------------------------

    void Relax(uint32_t at, uint32_t price, uint32_t from, const Token& t, uint32_t* last) {
        while (*last < at) opt[++*last].price = kInfinitePrice;
        if (price < opt[at].price) {
            OptNode& n = opt[at];
            n.price = price;
            n.from = from;
            n.dist = t.dist;
            n.len = t.len;
            n.kind = t.kind;
        }
    }

    // One segment of forward optimal parsing from pos: the cheapest path over the next
    // positions, each position's recent distances taken from the best path to it.
    void ParseOptimalSegment(uint32_t span) {
        const uint32_t p0 = pos;
        const uint32_t nice = cfg.nice;
        MatchCandidate found[MaxCandidates];
        uint32_t last = 0;
        opt[0].price = 0;
        opt[0].state = recent;
        uint32_t cur = 0;
        uint32_t end = 0;
        uint32_t entered = 0;   // positions from p0 entered into the finder
        for (;;) {
            const uint32_t p = p0 + cur;
            const uint32_t limit = span - cur;
            if (cur > 0) {
                const OptNode& n = opt[cur];
                opt[cur].state = opt[n.from].state;
                if (n.kind != TokLiteral) opt[cur].state.Push(n.dist, n.len);
            }
            const RecentState st = opt[cur].state;
            const uint32_t base = opt[cur].price;
            uint32_t nm = useCache ? Cached(p, limit, found) : Collect(p, limit, found);
            entered = cur + 1;

            uint32_t recentLen[4] = {0, 0, 0, 0};
            uint32_t longest = nm ? found[nm - 1].len : 0;
            int longestRecent = -1;
            for (int k = 0; k < 4; k++) {
                uint32_t d = st.dist[k];
                if (!d) continue;
                bool dup = false;
                for (int j = 0; j < k; j++) dup |= st.dist[j] == d;
                if (dup) continue;
                recentLen[k] = RecentMatchLength(p, d, std::min(limit, (uint32_t)MaxTokenLength));
                if (recentLen[k] >= MinRecentLength(d) || (k == 0 && recentLen[0] >= st.lastLen && st.lastLen >= 2)) {
                    if (longestRecent < 0 || recentLen[k] > recentLen[longestRecent]) longestRecent = k;
                } else {
                    recentLen[k] = 0;
                }
            }

            // A long match ends the segment: take it whole.
            uint32_t longRecent = longestRecent >= 0 ? recentLen[longestRecent] : 0;
            if (longRecent >= nice || longest >= nice) {
                Token t;
                uint32_t price;
                bool ok;
                if (longRecent >= longest) {
                    uint32_t d = st.dist[longestRecent];
                    ok = CodeMatch(st, std::min(longRecent, MaxRecentLength(d)), d, &t, &price);
                }
                else ok = CodeMatch(st, longest, found[nm - 1].dist, &t, &price);
                if (ok) {
                    Relax(cur + t.len, base + price, cur, t, &last);
                    // Force the long match onto the path.
                    OptNode& n = opt[cur + t.len];
                    n.price = base + price;
                    n.from = cur;
                    n.dist = t.dist;
                    n.len = t.len;
                    n.kind = t.kind;
                    end = cur + t.len;
                    break;
                }
            }

            // Literal.
            if (limit >= 1) {
                Token lit = Literal(p);
                Relax(cur + 1, base + prices.sym[lit.literal], cur, lit, &last);
            }
            // Recent distances, and the last match repeated.
            for (int k = 0; k < 4; k++) {
                uint32_t len = recentLen[k];
                if (len < 2) continue;
                uint32_t d = st.dist[k];
                if (k == 0 && st.lastLen >= 2 && st.lastLen <= len) {
                    Relax(cur + st.lastLen, base + prices.sym[LzSymbolRepeatLast], cur,
                          Token{d, (uint16_t)st.lastLen, TokLast, 0}, &last);
                }
                uint32_t bonus = RecentLengthBonus(d);
                uint32_t symPrice = base + prices.sym[LzSymbolRecentFirst + k];
                uint32_t top = std::min(len, MaxRecentLength(d));
                for (uint32_t l = 2 + bonus; l <= top; l++) {
                    Relax(cur + l, symPrice + prices.recentLen[l - 2 - bonus], cur,
                          Token{d, (uint16_t)l, (uint8_t)(TokRecent0 + k), 0}, &last);
                }
            }
            // New distances.
            uint32_t prevLen = 1;
            for (uint32_t i = 0; i < nm; i++) {
                uint32_t d = found[i].dist;
                uint32_t bonus = MatchLengthBonus(d);
                uint32_t distPrice = prices.Distance(d);
                for (uint32_t l = prevLen + 1; l <= found[i].len; l++) {
                    if (l == 2) {
                        if (d <= MaxShortDistance)
                            Relax(cur + 2, base + prices.shortDist[d], cur, Token{d, 2, TokShort, 0}, &last);
                        continue;
                    }
                    if (l < 3 + bonus) continue;
                    // Past a few bytes, lengths within one length code cost the same: only the
                    // longest of each code, and the match's own length, are worth a node.
                    if (l > 18 + bonus && l < found[i].len && LengthCode(l - 3 - bonus) == LengthCode(l - 2 - bonus))
                        continue;
                    Relax(cur + l, base + prices.matchLen[l - 3 - bonus] + distPrice, cur,
                          Token{d, (uint16_t)l, TokMatch, 0}, &last);
                }
                prevLen = found[i].len;
            }

            cur++;
            if (cur >= last || cur >= OptSpan) {
                end = cur >= last ? last : cur;
                break;
            }
        }

        // Walk the best path back, then emit it forwards.
        uint32_t path[OptSpan + MaxTokenLength + 2];
        uint32_t count = 0;
        for (uint32_t at = end; at > 0; at = opt[at].from) path[count++] = at;
        while (count > 0) {
            const OptNode& n = opt[path[--count]];
            if (n.kind == TokLiteral) AddToken(Literal(pos));
            else AddToken(Token{n.dist, n.len, n.kind, 0});
        }
        if (!useCache) SkipPositions(p0 + entered, pos);
    }

    // The cached matches of p, no longer than limit.
    uint32_t Cached(uint32_t p, uint32_t limit, MatchCandidate* out) const {
        uint32_t i = p - cacheStart;
        uint32_t kept = 0, prev = 1;
        for (uint32_t k = cacheIndex[i]; k < cacheIndex[i + 1]; k++) {
            uint32_t len = std::min(cache[k].len, limit);
            if (len > prev) {
                out[kept++] = MatchCandidate{len, cache[k].dist};
                prev = len;
            }
        }
        return kept;
    }

    // Parses [pos, stop) twice: first with the running prices, then with the prices of what the
    // first parse chose, which are close to the codes the block will get.
    void ParseTwice(uint32_t stop) {
        MatchCandidate found[MaxCandidates];
        cacheStart = pos;
        cacheIndex.clear();
        cache.clear();
        for (uint32_t p = pos; p < stop; p++) {
            cacheIndex.push_back((uint32_t)cache.size());
            uint32_t n = Collect(p, std::min(entryEnd, BufEnd()) - p, found);
            cache.insert(cache.end(), found, found + n);
        }
        cacheIndex.push_back((uint32_t)cache.size());

        const uint32_t start = pos;
        const size_t firstToken = tokens.size();
        const RecentState recentAtStart = recent;
        const SymbolStats statsAtStart = stats;
        const uint32_t sinceRefresh = tokensSinceRefresh;
        const uint64_t priceAtStart = entryPrice;
        useCache = true;
        holdPrices = true;
        while (pos < stop) ParseOptimalSegment(stop - pos);

        SymbolCounts counts;
        for (size_t t = firstToken; t < tokens.size(); t++) counts.Add(tokens[t]);
        tokens.resize(firstToken);
        pos = start;
        recent = recentAtStart;
        stats = statsAtStart;
        tokensSinceRefresh = sinceRefresh;
        entryPrice = priceAtStart;
        // The chunk's own statistics, with a little of the running ones so that symbols the
        // first parse did not use keep a finite price.
        SymbolStats chunk;
        for (int i = 0; i < LzLiteralSymbols; i++) chunk.literal[i] = counts.literal[i] + 0.02 * stats.literal[i];
        for (int i = 0; i < LzDistanceSymbols; i++) chunk.distance[i] = counts.distance[i] + 0.02 * stats.distance[i];
        for (int i = 0; i < LzRepeatSymbols; i++) chunk.repeat[i] = counts.repeat[i] + 0.02 * stats.repeat[i];
        SetPrices(chunk);
        while (pos < stop) ParseOptimalSegment(stop - pos);
        useCache = false;
        holdPrices = false;
        RefreshPrices();
        // Whether the entry pays is judged with the running prices: the chunk's own prices fit
        // its tokens too well (random bytes would seem to compress).
        entryPrice = priceAtStart;
        for (size_t t = firstToken; t < tokens.size(); t++) entryPrice += prices.Of(tokens[t]);
        // A match may have run past the chunk: those positions still go into the finder.
        if (pos > stop) SkipPositions(stop, pos);
    }

    // ---- driving the parse -------------------------------------------------------------------

    // Parses what the buffer allows; `all`: the entry's bytes are all in, parse to its end.
    void Parse(bool all) {
        for (;;) {
            uint32_t avail = std::min(entryEnd, BufEnd()) - pos;
            if (avail == 0) return;
            if (!all && avail <= (uint32_t)Lookahead) return;
            if (cfg.parser == ParseOptimal && cfg.passes > 1) {
                uint32_t room = all ? avail : avail - Lookahead;
                ParseTwice(pos + std::min(room, (uint32_t)TwoPassChunk));
            } else if (cfg.parser == ParseOptimal) {
                ParseOptimalSegment(avail);
            } else {
                uint32_t stop = all ? entryEnd : BufEnd() - Lookahead;
                ParseGreedyOrLazy(stop);
            }
            if (tokens.size() >= FlushHardTokens) Flush(false);
        }
    }

    // ---- entries ---------------------------------------------------------------------------

    void StartRun() {
        runOpen = false;
        barrier = pos;
        gaps.clear();
        recent.Clear();
    }

    void Begin(uint32_t id, uint32_t size) {
        if (pos > RestartPosition - size - (uint32_t)LzWindowSize) {
            // Positions would wrap: close everything and start over with a fresh history.
            Flush(true);
            buf.clear();
            bufBase = pos = FirstPosition;
            finder.Configure(cfg.tree, cfg.hashBits, cfg.depth, cfg.nice);
            runOpen = false;
        }
        if (!solidMode || !runOpen) StartRun();
        entryStart = pos;
        entryEnd = pos + size;
        entryRunStart = !runOpen;
        entryRecentAtStart = recent;
        entryPrice = 0;
        pending.push_back(PendingEntry{id, entryRunStart, tokens.size(), 0, false});
        results.push_back(Result{EncodedEntry{}, false});
        results.back().entry.id = id;
    }

    void End() {
        Parse(true);
        uint64_t size = entryEnd - entryStart;
        // Estimated packed size: the tokens and the last byte's padding, and for an entry that
        // stands alone its table block. In a solid run the first table block is paid once,
        // whichever entry starts the run, so it does not count against the entry that does.
        uint64_t estimate = entryPrice / PriceScale + (entryRunStart && !solidMode ? 8 * 90 : 0) + 4;
        if ((estimate + 7) / 8 >= size) {
            Reject();
        } else {
            PendingEntry& e = pending.back();
            e.complete = true;
            e.tokenEnd = tokens.size();
            runOpen = true;
            if (tokens.size() >= FlushSoftTokens) Flush(false);
        }
    }

    // The entry just parsed is stored instead: its tokens go, the parser's recent distances
    // return to the entry's start, and its bytes become a gap.
    void Reject() {
        PendingEntry e = pending.back();
        pending.pop_back();
        if (openActive && openId == e.id) {
            // Part of it was written already: return to the writer state from before it.
            openActive = false;
            openData.clear();
            haveTables = snapHaveTables;
            codes = snapCodes;
            memcpy(tableLengths, snapLengths, sizeof(tableLengths));
        }
        tokens.resize(e.tokenBegin);
        recent = entryRecentAtStart;
        if (e.runStart) {
            barrier = entryEnd;
            gaps.clear();
        } else {
            uint64_t before = gaps.empty() ? 0 : gaps.back().before + (gaps.back().end - gaps.back().start);
            gaps.push_back(Gap{entryStart, entryEnd, before});
        }
        Result& r = results.back();
        r.entry.stored = true;
        r.entry.solid = false;
        r.ready = true;
    }

    // ---- writing blocks ----------------------------------------------------------------------

    void OpenEntry(const PendingEntry& e) {
        openActive = true;
        openId = e.id;
        openData.clear();
        openBits.Bind(&openData);
        if (e.runStart) {
            // The decoder's full reset clears its previous lengths.
            haveTables = false;
            memset(tableLengths, 0, sizeof(tableLengths));
        }
        snapHaveTables = haveTables;
        snapCodes = codes;
        memcpy(snapLengths, tableLengths, sizeof(tableLengths));
    }

    void CloseEntry() {
        openBits.Flush();
        // Entries close in feed order; those before the one closing now are already done.
        while (closeCursor < results.size() && results[closeCursor].ready) closeCursor++;
        if (closeCursor < results.size() && results[closeCursor].entry.id == openId) {
            Result& r = results[closeCursor];
            r.entry.packed.swap(openData);
            r.entry.solid = !pendingRunStartOfOpen;
            r.ready = true;
        }
        openActive = false;
        openData.clear();
    }
    size_t closeCursor = 0;   // index in results of the next entry to close
    bool pendingRunStartOfOpen = false;

    // Writes every waiting token. final: nothing follows in this run (the last block needs no
    // way to new tables).
    void Flush(bool final) {
        const size_t n = tokens.size();
        if (n == 0 && pending.empty()) return;

        // Blocks never cross the start of a run; within a run they are chosen freely.
        std::vector<size_t> starts;
        std::vector<bool> startsRun;
        {
            std::vector<size_t> cuts;
            cuts.push_back(0);
            for (const PendingEntry& e : pending)
                if (e.runStart && e.tokenBegin > 0 && e.tokenBegin < n) cuts.push_back(e.tokenBegin);
            cuts.push_back(n);
            for (size_t c = 0; c + 1 < cuts.size(); c++) {
                size_t a = cuts[c], b = cuts[c + 1];
                if (a == b) continue;
                std::vector<size_t> local = ChooseBlockStarts(tokens.data() + a, b - a);
                for (size_t s : local) starts.push_back(a + s);
            }
        }
        // Token indexes where an entry that starts a run begins (its tables not yet written).
        std::vector<bool> runStart(n + 1, false);
        for (const PendingEntry& e : pending)
            if (e.runStart && e.tokenBegin <= n && !(openActive && openId == e.id)) runStart[e.tokenBegin] = true;
        auto runStartsAt = [&](size_t t) { return runStart[t]; };

        size_t entryIndex = 0;
        size_t blockIndex = 0;
        for (size_t t = 0; t < n; t++) {
            // Entry boundaries at t.
            while (entryIndex < pending.size()) {
                PendingEntry& e = pending[entryIndex];
                if (openActive && openId == e.id) {
                    if (e.complete && e.tokenEnd == t) {
                        CloseEntry();
                        entryIndex++;
                        continue;
                    }
                    break;
                }
                // Entries are contiguous and never empty, so the next one starts here.
                OpenEntry(e);
                pendingRunStartOfOpen = e.runStart;
                break;
            }
            if (blockIndex < starts.size() && starts[blockIndex] == t) {
                size_t blockEnd = blockIndex + 1 < starts.size() ? starts[blockIndex + 1] : n;
                SymbolCounts counts;
                for (size_t i = t; i < blockEnd; i++) counts.Add(tokens[i]);
                bool lastOfRun = (blockEnd == n && final) || (blockEnd < n && runStartsAt(blockEnd));
                if (!lastOfRun) counts.literal[LzSymbolNewTables]++;
                BlockCodes next;
                BuildBlockCodes(counts, &next);
                bool fresh = runStartsAt(t) || !haveTables;
                if (!fresh) WriteNewTablesSymbol(codes, &openBits);
                WriteTableBlock(next.lengths, tableLengths, &openBits);
                codes = next;
                memcpy(tableLengths, next.lengths, sizeof(tableLengths));
                haveTables = true;
                blockIndex++;
            }
            WriteToken(codes, tokens[t], &openBits);
        }
        // Entries that end with the buffer.
        while (entryIndex < pending.size()) {
            PendingEntry& e = pending[entryIndex];
            if (openActive && openId == e.id && e.complete && e.tokenEnd == n) {
                CloseEntry();
                entryIndex++;
                continue;
            }
            break;
        }
        // What stays: the entry still being fed, its tokens all written.
        std::deque<PendingEntry> keep;
        for (size_t i = entryIndex; i < pending.size(); i++) {
            PendingEntry e = pending[i];
            e.tokenBegin = 0;
            e.tokenEnd = 0;
            keep.push_back(e);
        }
        pending.swap(keep);
        tokens.clear();
    }

    bool Pop(EncodedEntry* out) {
        if (results.empty() || !results.front().ready) return false;
        *out = std::move(results.front().entry);
        results.pop_front();
        if (closeCursor > 0) closeCursor--;
        return true;
    }
};

LzEncoder::LzEncoder(int level, bool solid) : impl_(new Impl(level, solid)) {}
LzEncoder::~LzEncoder() = default;

void LzEncoder::BeginEntry(uint32_t id, uint32_t size) { impl_->Begin(id, size); }

void LzEncoder::Write(const uint8_t* data, size_t count) {
    impl_->Append(data, count);
    impl_->Parse(false);
}

void LzEncoder::EndEntry() { impl_->End(); }

void LzEncoder::Finish() { impl_->Flush(true); }

bool LzEncoder::Pop(EncodedEntry* out) { return impl_->Pop(out); }

std::vector<EncodedEntry> EncodeEntries(const std::vector<std::vector<uint8_t>>& entries, int level, bool solid) {
    LzEncoder enc(level, solid);
    std::vector<EncodedEntry> out;
    EncodedEntry e;
    for (size_t i = 0; i < entries.size(); i++) {
        if (entries[i].empty()) {
            // Nothing to compress: the archive writer stores such entries.
            EncodedEntry empty;
            empty.id = (uint32_t)i;
            empty.stored = true;
            out.push_back(std::move(empty));
            continue;
        }
        enc.BeginEntry((uint32_t)i, (uint32_t)entries[i].size());
        enc.Write(entries[i].data(), entries[i].size());
        enc.EndEntry();
        while (enc.Pop(&e)) out.push_back(std::move(e));
    }
    enc.Finish();
    while (enc.Pop(&e)) out.push_back(std::move(e));
    std::sort(out.begin(), out.end(), [](const EncodedEntry& x, const EncodedEntry& y) { return x.id < y.id; });
    return out;
}

}  // namespace pack
