#include "pack/block_writer.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "pack/prefix_code.h"

namespace pack {

void SymbolCounts::Clear() { memset(this, 0, sizeof(*this)); }

uint32_t LiteralSymbol(const Token& t) {
    switch (t.kind) {
    case TokLiteral: return t.literal;
    case TokLast: return LzSymbolRepeatLast;
    case TokShort: return LzSymbolShortFirst + ShortCode(t.dist);
    case TokMatch: return LzSymbolMatchFirst + LengthCode(t.len - 3 - MatchLengthBonus(t.dist));
    default: return LzSymbolRecentFirst + (t.kind - TokRecent0);
    }
}

void SymbolCounts::Add(const Token& t) {
    literal[LiteralSymbol(t)]++;
    if (t.kind == TokMatch) distance[DistanceCode(t.dist)]++;
    else if (t.kind >= TokRecent0) repeat[LengthCode(t.len - 2 - RecentLengthBonus(t.dist))]++;
}

void SymbolCounts::Add(const SymbolCounts& o) {
    for (int i = 0; i < LzLiteralSymbols; i++) literal[i] += o.literal[i];
    for (int i = 0; i < LzDistanceSymbols; i++) distance[i] += o.distance[i];
    for (int i = 0; i < LzRepeatSymbols; i++) repeat[i] += o.repeat[i];
}

void BuildBlockCodes(const SymbolCounts& c, BlockCodes* out) {
    BuildCodeLengths(c.literal, LzLiteralSymbols, LzMaxCodeLength, out->lengths);
    BuildCodeLengths(c.distance, LzDistanceSymbols, LzMaxCodeLength, out->lengths + DistanceLengthsAt);
    BuildCodeLengths(c.repeat, LzRepeatSymbols, LzMaxCodeLength, out->lengths + RepeatLengthsAt);
    AssignCanonicalCodes(out->lengths, LzLiteralSymbols, out->codes);
    AssignCanonicalCodes(out->lengths + DistanceLengthsAt, LzDistanceSymbols, out->codes + DistanceLengthsAt);
    AssignCanonicalCodes(out->lengths + RepeatLengthsAt, LzRepeatSymbols, out->codes + RepeatLengthsAt);
}

void WriteToken(const BlockCodes& c, const Token& t, BitWriter* out) {
    uint32_t sym = LiteralSymbol(t);
    out->Put(c.codes[sym], c.lengths[sym]);
    switch (t.kind) {
    case TokLiteral:
    case TokLast:
        return;
    case TokShort: {
        uint32_t j = ShortCode(t.dist);
        out->Put(t.dist - 1 - kLzShortBase[j], kLzShortBits[j]);
        return;
    }
    case TokMatch: {
        uint32_t v = t.len - 3 - MatchLengthBonus(t.dist);
        uint32_t lc = LengthCode(v);
        if (kLzLengthBits[lc]) out->Put(v - kLzLengthBase[lc], kLzLengthBits[lc]);
        uint32_t dc = DistanceCode(t.dist);
        out->Put(c.codes[DistanceLengthsAt + dc], c.lengths[DistanceLengthsAt + dc]);
        if (kLzDistanceBits[dc]) out->Put(t.dist - 1 - kLzDistanceBase[dc], kLzDistanceBits[dc]);
        return;
    }
    default: {
        uint32_t v = t.len - 2 - RecentLengthBonus(t.dist);
        uint32_t lc = LengthCode(v);
        out->Put(c.codes[RepeatLengthsAt + lc], c.lengths[RepeatLengthsAt + lc]);
        if (kLzLengthBits[lc]) out->Put(v - kLzLengthBase[lc], kLzLengthBits[lc]);
        return;
    }
    }
}

// ---------------------------------------------------------------------------------------------
// Table blocks.
//
// Format notes: a code-length symbol 0..15 gives (previous length + symbol) mod 16, so an
// unchanged length costs the code of symbol 0 whatever its value; 16 repeats the length just
// coded (not the previous block's), 17 and 18 give absolute zeros. A run may reach past the last
// length: the decoder drops the rest of its count, which lets a short tail of equal lengths be one
// run. A 16 is never the first item (it would have nothing to repeat).

namespace {

enum {
    SymRepeatPrevious = 16,   // 2 extra bits: 3..6 copies
    SymZeros3 = 17,           // 3 extra bits: 3..10 zeros
    SymZeros11 = 18,          // 7 extra bits: 11..138 zeros
    TableHeaderBits = 2 + LzBitLengthSymbols * 4,
};

struct LengthItem {
    uint8_t sym;
    uint8_t extra;
};

struct TablePlan {
    std::vector<LengthItem> items;
    uint8_t bitLengths[LzBitLengthSymbols];
    uint64_t bits;
};

// Cheapest item sequence for lengths[] against base[] under per-symbol prices (bits), by
// dynamic programming from the end.
void PlanItems(const uint8_t* lengths, const uint8_t* base, const uint32_t* price, std::vector<LengthItem>* items) {
    const int n = LzTableLengths;
    uint32_t cost[LzTableLengths + 1];
    LengthItem pick[LzTableLengths];
    uint16_t step[LzTableLengths];
    int same[LzTableLengths + 1], zeros[LzTableLengths + 1];
    // zeros[i]: zero lengths from i on; same[i]: lengths from i on equal to lengths[i - 1].
    same[n] = zeros[n] = 0;
    for (int i = n - 1; i >= 0; i--) {
        zeros[i] = lengths[i] == 0 ? zeros[i + 1] + 1 : 0;
        same[i] = (i > 0 && lengths[i] == lengths[i - 1]) ? same[i + 1] + 1 : 0;
    }
    cost[n] = 0;
    for (int i = n - 1; i >= 0; i--) {
        uint8_t d = (uint8_t)((lengths[i] - base[i]) & 15);
        uint32_t best = price[d] + cost[i + 1];
        LengthItem bestItem{d, 0};
        int bestStep = 1;
        auto consider = [&](int sym, int minRun, int maxRun, int extraBits, int run) {
            uint32_t symCost = price[sym] + (uint32_t)extraBits;
            int top = run < maxRun ? run : maxRun;
            for (int k = minRun; k <= top; k++) {
                uint32_t c = symCost + cost[i + k];
                if (c < best) {
                    best = c;
                    bestItem = LengthItem{(uint8_t)sym, (uint8_t)(k - minRun)};
                    bestStep = k;
                }
            }
            // A run that reaches the end may claim more than is left.
            if (run > 0 && run < minRun && i + run == n) {
                if (symCost < best) {
                    best = symCost;
                    bestItem = LengthItem{(uint8_t)sym, 0};
                    bestStep = run;
                }
            }
        };
        if (i > 0) consider(SymRepeatPrevious, 3, 6, 2, same[i]);
        consider(SymZeros3, 3, 10, 3, zeros[i]);
        consider(SymZeros11, 11, 138, 7, zeros[i]);
        cost[i] = best;
        pick[i] = bestItem;
        step[i] = (uint16_t)bestStep;
    }
    items->clear();
    for (int i = 0; i < n; i += step[i]) items->push_back(pick[i]);
}

int ExtraBitsOf(int sym) { return sym == SymRepeatPrevious ? 2 : sym == SymZeros3 ? 3 : sym == SymZeros11 ? 7 : 0; }

TablePlan BestPlan(const uint8_t* lengths, const uint8_t* base) {
    uint32_t price[LzBitLengthSymbols];
    for (int s = 0; s < LzBitLengthSymbols; s++) price[s] = 5;
    price[0] = 3;
    TablePlan best;
    best.bits = UINT64_MAX;
    TablePlan plan;
    for (int round = 0; round < 4; round++) {
        PlanItems(lengths, base, price, &plan.items);
        uint32_t freq[LzBitLengthSymbols] = {0};
        for (const LengthItem& it : plan.items) freq[it.sym]++;
        BuildCodeLengths(freq, LzBitLengthSymbols, LzMaxCodeLength, plan.bitLengths);
        uint64_t bits = TableHeaderBits;
        for (const LengthItem& it : plan.items) bits += plan.bitLengths[it.sym] + ExtraBitsOf(it.sym);
        plan.bits = bits;
        if (bits < best.bits) best = plan;
        for (int s = 0; s < LzBitLengthSymbols; s++) price[s] = plan.bitLengths[s] ? plan.bitLengths[s] : 8;
    }
    return best;
}

const uint8_t kZeroLengths[LzTableLengths] = {0};

}  // namespace

uint64_t TableBlockBits(const uint8_t* lengths, const uint8_t* previous) {
    uint64_t keep = BestPlan(lengths, previous).bits;
    uint64_t clear = BestPlan(lengths, kZeroLengths).bits;
    return keep < clear ? keep : clear;
}

uint64_t WriteTableBlock(const uint8_t* lengths, const uint8_t* previous, BitWriter* out) {
    TablePlan keep = BestPlan(lengths, previous);
    TablePlan clear = BestPlan(lengths, kZeroLengths);
    bool useKeep = keep.bits <= clear.bits;
    const TablePlan& plan = useKeep ? keep : clear;
    uint16_t codes[LzBitLengthSymbols];
    AssignCanonicalCodes(plan.bitLengths, LzBitLengthSymbols, codes);
    out->Put(0, 1);                      // an LZ block, not a multimedia one
    out->Put(useKeep ? 1 : 0, 1);        // keep bit
    for (int s = 0; s < LzBitLengthSymbols; s++) out->Put(plan.bitLengths[s], 4);
    for (const LengthItem& it : plan.items) {
        out->Put(codes[it.sym], plan.bitLengths[it.sym]);
        int extra = ExtraBitsOf(it.sym);
        if (extra) out->Put(it.extra, extra);
    }
    return plan.bits;
}

// ---------------------------------------------------------------------------------------------
// Block splitting: the tokens are cut into small chunks, each a draft block, and neighbouring
// draft blocks are merged, cheapest first, as long as one code for both costs less than two
// codes and a second table.

namespace {

enum { SplitChunkTokens = 2048 };

double Entropy(const uint32_t* f, int n, int* used) {
    double total = 0, sum = 0;
    for (int i = 0; i < n; i++) {
        if (!f[i]) continue;
        (*used)++;
        total += f[i];
        sum += f[i] * log2((double)f[i]);
    }
    return total > 0 ? total * log2(total) - sum : 0;
}

// Estimated bits of a block with these counts: the symbols at their ideal cost, plus the table
// block, which grows with the number of symbols in use.
double BlockCost(const SymbolCounts& c) {
    int used = 0;
    double bits = Entropy(c.literal, LzLiteralSymbols, &used) + Entropy(c.distance, LzDistanceSymbols, &used) +
                  Entropy(c.repeat, LzRepeatSymbols, &used);
    return bits + 120.0 + 3.0 * used;
}

}  // namespace

std::vector<size_t> ChooseBlockStarts(const Token* tokens, size_t count) {
    std::vector<size_t> starts;
    if (count == 0) return starts;
    struct DraftBlock {
        size_t start;
        SymbolCounts counts;
        double cost;
    };
    std::vector<DraftBlock> drafts;
    for (size_t s = 0; s < count; s += SplitChunkTokens) {
        DraftBlock draft;
        draft.start = s;
        size_t end = std::min(count, s + (size_t)SplitChunkTokens);
        for (size_t i = s; i < end; i++) draft.counts.Add(tokens[i]);
        draft.cost = BlockCost(draft.counts);
        drafts.push_back(draft);
    }
    // gain[i]: what merging draft blocks i and i + 1 saves.
    std::vector<double> gain(drafts.size(), 0);
    auto pairGain = [&](size_t i) {
        SymbolCounts both = drafts[i].counts;
        both.Add(drafts[i + 1].counts);
        return drafts[i].cost + drafts[i + 1].cost - BlockCost(both);
    };
    for (size_t i = 0; i + 1 < drafts.size(); i++) gain[i] = pairGain(i);
    while (drafts.size() > 1) {
        size_t best = 0;
        for (size_t i = 1; i + 1 < drafts.size(); i++)
            if (gain[i] > gain[best]) best = i;
        if (gain[best] <= 0) break;
        drafts[best].counts.Add(drafts[best + 1].counts);
        drafts[best].cost = BlockCost(drafts[best].counts);
        drafts.erase(drafts.begin() + (ptrdiff_t)best + 1);
        gain.erase(gain.begin() + (ptrdiff_t)best + 1);
        if (best + 1 < drafts.size()) gain[best] = pairGain(best);
        else gain[best] = 0;
        if (best > 0) gain[best - 1] = pairGain(best - 1);
    }
    for (const DraftBlock& s : drafts) starts.push_back(s.start);
    return starts;
}

}  // namespace pack
