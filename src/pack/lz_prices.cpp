#include "pack/lz_prices.h"

#include <math.h>

#include "pack/prefix_code.h"

namespace pack {

namespace {

enum { PriceRefreshTokens = 4096 };
// Statistics fade by this factor every PriceRefreshTokens tokens: a long memory prices the
// parse closest to the block codes chosen later (measured on the benchmark payload).
const double kStatsDecay = 0.98;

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

}  // namespace

PriceModel::PriceModel() {
    // A neutral start: literals around 8 bits, short lengths and near distances likelier.
    for (int i = 0; i < LzLiteralSymbols; i++) stats_.literal[i] = i < 256 ? 2.0 : 0.5;
    for (int i = 0; i < 28; i++) stats_.literal[LzSymbolMatchFirst + i] = 8.0 / (1 + i);
    for (int i = 0; i < LzDistanceSymbols; i++) stats_.distance[i] = 1.0;
    for (int i = 0; i < LzRepeatSymbols; i++) stats_.repeat[i] = 4.0 / (1 + i);
    SetPrices(stats_);
}

void PriceModel::SetPrices(const SymbolStats& from) {
    PricesFromCounts(from.literal, LzLiteralSymbols, prices_.sym);
    uint32_t d[LzDistanceSymbols], r[LzRepeatSymbols];
    PricesFromCounts(from.distance, LzDistanceSymbols, d);
    PricesFromCounts(from.repeat, LzRepeatSymbols, r);
    SetDerived(d, r);
}

void PriceModel::SetDerived(const uint32_t* d, const uint32_t* r) {
    for (int v = 0; v <= MaxLengthValue; v++) {
        uint32_t c = LengthCode(v);
        prices_.matchLen[v] = prices_.sym[LzSymbolMatchFirst + c] + kLzLengthBits[c] * PriceScale;
        prices_.recentLen[v] = r[c] + kLzLengthBits[c] * PriceScale;
    }
    for (int c = 0; c < LzDistanceSymbols; c++) prices_.dist[c] = d[c] + kLzDistanceBits[c] * PriceScale;
    for (uint32_t dist = 1; dist <= MaxShortDistance; dist++) {
        uint32_t j = ShortCode(dist);
        prices_.shortDist[dist] = prices_.sym[LzSymbolShortFirst + j] + kLzShortBits[j] * PriceScale;
    }
    prices_.shortDist[0] = kInfinitePrice;
}

void PriceModel::Count(const Token& t) {
    stats_.literal[LiteralSymbol(t)] += 1;
    if (t.kind == TokMatch) stats_.distance[DistanceCode(t.dist)] += 1;
    else if (t.kind >= TokRecent0) stats_.repeat[LengthCode(t.len - 2 - RecentLengthBonus(t.dist))] += 1;
    if (++sinceRefresh_ >= PriceRefreshTokens && !hold_) {
        sinceRefresh_ = 0;
        for (double& f : stats_.literal) f *= kStatsDecay;
        for (double& f : stats_.distance) f *= kStatsDecay;
        for (double& f : stats_.repeat) f *= kStatsDecay;
        SetPrices(stats_);
    }
}

namespace {

// Prices for a span parsed again, from the counts of its parse before: halfway between the
// lengths of the code the block would get (package-merge, as it is written) and the counts'
// ideal bits, which also say how far a symbol is from a shorter or longer code (measured on
// the benchmark payload: better than either alone). A symbol the counts lack is priced as
// the rarest.
void PricesFromCode(const uint32_t* counts, int n, uint32_t* out) {
    uint32_t f[LzLiteralSymbols];
    double total = 0;
    for (int i = 0; i < n; i++) {
        f[i] = counts[i] * 64 + 1;
        total += counts[i];
    }
    uint8_t len[LzLiteralSymbols];
    BuildCodeLengths(f, (size_t)n, LzMaxCodeLength, len);
    for (int i = 0; i < n; i++) {
        double ideal = log2((total + 1) / (counts[i] ? counts[i] : 0.3));
        if (ideal < 1) ideal = 1;
        if (ideal > 18) ideal = 18;
        out[i] = (uint32_t)((len[i] + ideal) / 2 * PriceScale + 0.5);
    }
}

}  // namespace

void PriceModel::HoldChunkPrices(const SymbolCounts& counts) {
    PricesFromCode(counts.literal, LzLiteralSymbols, prices_.sym);
    uint32_t d[LzDistanceSymbols], r[LzRepeatSymbols];
    PricesFromCode(counts.distance, LzDistanceSymbols, d);
    PricesFromCode(counts.repeat, LzRepeatSymbols, r);
    SetDerived(d, r);
    hold_ = true;
}

void PriceModel::Release() {
    hold_ = false;
    SetPrices(stats_);
}

}  // namespace pack
