// What the parser believes each decision costs: running statistics of the symbols it chose,
// turned into prices (sixteenths of a bit) of literals, matches of every kind, and distances.
#ifndef KSRN_PACK_LZ_PRICES_H
#define KSRN_PACK_LZ_PRICES_H

#include <stdint.h>
#include <string.h>

#include "pack/block_writer.h"
#include "pack/lz_symbols.h"

namespace pack {

enum { PriceScale = 16 };
const uint32_t kInfinitePrice = 0xFFFFFFF0u;

// The decoder's four recent distances and last match, as the parser tracks them.
struct RecentState {
    uint32_t dist[4];   // dist[0] the most recent; 0 = none yet
    uint32_t lastLen;   // length of the last match (symbol 256 repeats it)
    void Clear() { memset(this, 0, sizeof(*this)); }
    // Slot k holds a distance no nearer slot holds: the one of them a parser tries.
    bool Distinct(int k) const {
        if (!dist[k]) return false;
        for (int j = 0; j < k; j++)
            if (dist[j] == dist[k]) return false;
        return true;
    }
    void Push(uint32_t d, uint32_t len) {
        dist[3] = dist[2];
        dist[2] = dist[1];
        dist[1] = dist[0];
        dist[0] = d;
        lastLen = len;
    }
};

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
    // The cheapest way to code a match of len bytes at the decoder's distance d, given the
    // recent distances; false when no kind can code it.
    inline bool CodeMatch(const RecentState& st, uint32_t len, uint32_t d, Token* t, uint32_t* price) const;
};

inline bool Prices::CodeMatch(const RecentState& st, uint32_t len, uint32_t d, Token* t, uint32_t* price) const {
    uint32_t best = kInfinitePrice;
    uint8_t kind = 0;
    if (d == st.dist[0] && len == st.lastLen) {
        best = sym[LzSymbolRepeatLast];
        kind = TokLast;
    }
    for (int k = 0; k < 4; k++) {
        if (st.dist[k] != d) continue;
        if (len >= MinRecentLength(d) && len <= MaxRecentLength(d)) {
            uint32_t pr = Recent(k, len, d);
            if (pr < best) {
                best = pr;
                kind = (uint8_t)(TokRecent0 + k);
            }
        }
        break;   // a later slot with the same distance codes no cheaper than the first
    }
    if (len == 2 && d <= MaxShortDistance && shortDist[d] < best) {
        best = shortDist[d];
        kind = TokShort;
    }
    if (len >= MinMatchLength(d) && len <= MaxMatchLength(d)) {
        uint32_t pr = Match(len, d);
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


struct SymbolStats {
    double literal[LzLiteralSymbols];
    double distance[LzDistanceSymbols];
    double repeat[LzRepeatSymbols];
};

// Statistics that follow the parse and fade as it goes, and the prices they give. While held,
// prices stay as set (a chunk parsed with prices of its own).
class PriceModel {
public:
    PriceModel();
    const Prices& Get() const { return prices_; }
    void Count(const Token& t);

    struct Snapshot {
        SymbolStats stats;
        uint32_t sinceRefresh;
    };
    Snapshot Save() const { return Snapshot{stats_, sinceRefresh_}; }
    void Restore(const Snapshot& s) {
        stats_ = s.stats;
        sinceRefresh_ = s.sinceRefresh;
    }
    // Holds prices from these counts: halfway between the code they would get and their ideal
    // bits; symbols they lack are priced as the rarest.
    void HoldChunkPrices(const SymbolCounts& counts);
    void Hold() { hold_ = true; }
    // Back to the running statistics.
    void Release();

private:
    void SetPrices(const SymbolStats& from);
    // The prices of matches and distances from those of the distance and repeat-table codes and
    // of the literal-table symbols already in prices_.sym.
    void SetDerived(const uint32_t* d, const uint32_t* r);
    SymbolStats stats_;
    Prices prices_;
    uint32_t sinceRefresh_ = 0;
    bool hold_ = false;
};

}  // namespace pack

#endif
