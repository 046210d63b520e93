#include "pack/lz_parse.h"

#include <string.h>

#include <algorithm>

namespace pack {

namespace {
enum {
    StretchPositions = 4096,   // positions one stretch of optimal parsing may cover
    MaxTokenLength = 260,
    // Literals a chain may hold between its match and the recent distance after them: up to
    // four pay on machine code, more do not (measured on the benchmark payload's binary).
    MaxChainLiterals = 4,
    // Offsets a stretch may reach: its positions, a long match taken whole from the last one,
    // and a chain's literals and tail.
    StretchReach = StretchPositions + 2 * MaxTokenLength + MaxChainLiterals + 4,
};
}  // namespace

// ---- greedy and lazy ----------------------------------------------------------------------

void GreedyLazyParser::Skip(uint32_t from, uint32_t to) {
    for (uint32_t p = from; p < to; p++) finder_->Skip(p, s_->history->End() - p, s_->history->Barrier());
}

// The best token at p by bits saved against literals; the literal when nothing saves. Enters p
// into the finder.
Token GreedyLazyParser::BestAt(uint32_t p, uint32_t limit, int64_t* score) {
    const LzHistory& h = *s_->history;
    const Prices& prices = s_->model->Get();
    MatchCandidate raw[MaxCandidates];
    uint32_t n = finder_->Find(p, h.End() - p, h.Barrier(), raw);
    const int64_t perByte = 7 * PriceScale;   // what a byte costs as a literal, roughly
    Token best = s_->Literal(p);
    int64_t bestScore = 0;
    auto consider = [&](uint32_t len, uint32_t d) {
        Token t;
        uint32_t price;
        if (!prices.CodeMatch(s_->recent, len, d, &t, &price)) return;
        int64_t sc = (int64_t)len * perByte - (int64_t)price;
        if (sc > bestScore) {
            bestScore = sc;
            best = t;
        }
    };
    for (int k = 0; k < 4; k++) {
        uint32_t d = s_->recent.dist[k];
        if (!d) continue;
        uint32_t len = h.RecentMatchLength(p, d, std::min(limit, MaxRecentLength(d)));
        if (len >= 2) consider(len, d);
    }
    uint32_t prev = 1;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t len = std::min(raw[i].len, limit);
        uint32_t d;
        if (!h.MapCandidate(p, p - raw[i].dist, &len, &d)) continue;
        len = std::min(len, MaxMatchLength(d));
        if (len <= prev) continue;
        prev = len;
        consider(len, d);
        if (d <= MaxShortDistance && len > 2) consider(2, d);
    }
    *score = bestScore;
    return best;
}

void GreedyLazyParser::Parse(uint32_t stop) {
    const uint32_t end = std::min(s_->entryEnd, s_->history->End());
    while (s_->pos < stop) {
        const uint32_t pos = s_->pos;
        uint32_t limit = end - pos;
        int64_t score;
        Token t = BestAt(pos, limit, &score);
        uint32_t entered = pos + 1;
        if (lazy_ && t.kind != TokLiteral && t.len < nice_ && limit > t.len) {
            // One step of lookahead: a better match one byte on wins over this one.
            int64_t nextScore;
            Token next = BestAt(pos + 1, limit - 1, &nextScore);
            entered = pos + 2;
            if (nextScore > score + s_->model->Get().sym[s_->history->Data(pos)[0]] / 2) {
                // A literal leaves the recent distances as they are, so the match found one byte
                // on is coded as BestAt chose.
                s_->Add(s_->Literal(pos));
                s_->Add(next);
                Skip(entered, s_->pos);
                continue;
            }
        }
        s_->Add(t);
        if (entered < s_->pos) Skip(entered, s_->pos);
    }
}

// ---- what the optimal parsers share ------------------------------------------------------

OptimalParserBase::OptimalParserBase(ParseState* state, uint32_t nice, uint32_t pathsPerPosition)
    : s_(state), nice_(nice), pathsPerPosition_(pathsPerPosition), path_(StretchReach) {}

bool OptimalParserBase::LongMatchWhole(const RecentState& st, const RecentMatches& recent,
                                       const MatchCandidate* found, uint32_t nm, Token* t, uint32_t* price) const {
    const uint32_t longRecent = recent.Longest();
    const uint32_t longest = nm ? found[nm - 1].len : 0;
    if (longRecent < nice_ && longest < nice_) return false;
    const Prices& prices = s_->model->Get();
    if (longRecent >= longest) {
        uint32_t d = st.dist[recent.longest];
        return prices.CodeMatch(st, std::min(longRecent, MaxRecentLength(d)), d, t, price);
    }
    return prices.CodeMatch(st, longest, found[nm - 1].dist, t, price);
}

uint32_t OptimalParserBase::Matches(const MatchCache& cache, uint32_t p, uint32_t limit, MatchCandidate* out,
                                    MatchCandidate* side, uint32_t* sideCount) const {
    const LzHistory& h = *s_->history;
    uint32_t n;
    const MatchCandidate* raw = cache.At(p, &n);
    uint32_t kept = 0, prev = 1;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t len = raw[i].len < limit ? raw[i].len : limit;
        uint32_t dist;
        if (!h.MapCandidate(p, p - raw[i].dist, &len, &dist)) continue;
        uint32_t top = MaxMatchLength(dist);
        if (len > top) len = top;
        if (len > prev) {
            out[kept++] = MatchCandidate{len, dist};
            prev = len;
        } else if (side && len >= MinMatchLength(dist)) {
            side[(*sideCount)++] = MatchCandidate{len, dist};
        }
    }
    return kept;
}

// ---- optimal, several paths per position ---------------------------------------------------

MultiPathParser::MultiPathParser(ParseState* state, const LevelSettings& settings)
    : OptimalParserBase(state, settings.finder.nice,
                        (uint32_t)std::min(std::max(settings.paths, 1), (int)MaxPaths)),
      passes_(settings.passes),
      rough_(settings.roughFirstPass ? new SinglePathParser(state, settings) : nullptr),
      chainLiterals_(settings.passes > 1 ? std::min(std::max(settings.chainLiterals, 0), (int)MaxChainLiterals) : 0),
      sideChains_(settings.finder.sideCandidates),
      paths_((uint32_t)std::min(std::max(settings.paths, 1), (int)MaxPaths)),
      nodes_(paths_ * StretchReach) {}

template <uint32_t P>
void MultiPathParser::RelaxChain(uint32_t from, uint32_t fromPrice, const RecentState& st, const Token& head,
                               uint32_t limit, uint32_t* last, bool headDistanceOnly) {
    const LzHistory& h = *s_->history;
    const Prices& prices = s_->model->Get();
    // Where the literals start, the price up to them, and the recent distances after the head.
    uint32_t litAt = from;
    uint32_t price = fromPrice;
    RecentState after = st;
    uint16_t headLen = 0;
    if (head.kind != TokLiteral) {
        litAt = from + head.len;
        price += prices.Of(head);
        after.Push(head.dist, head.len);
        headLen = head.len;
    }
    // After a literal alone, more literals before a recent distance buy nothing (measured).
    const int maxLits = head.kind == TokLiteral ? 1 : chainLiterals_;
    // The recent distances worth a tail, found once for every count of literals. With no stored
    // entry's gap in reach, a distance's source is simply that far back, and the first two bytes
    // turn almost every tail away before anything else is asked.
    uint32_t dists[4];
    int slots[4];
    int nd = 0;
    for (int k = 0; k < 4; k++) {
        if (!after.Distinct(k)) continue;
        if (headDistanceOnly && k > 0) break;
        if (noGaps_ && after.dist[k] > MaxMatchDistance) continue;
        dists[nd] = after.dist[k];
        slots[nd++] = k;
    }
    const uint8_t* const bytes = h.Data(s_->pos);
    // Which (count of literals, distance) may have a tail: bit 4 * j + lits - 1. Where every
    // tail's first two bytes lie in reach, one 8-byte compare a distance tells (most chains have
    // none); else each is asked below.
    uint32_t want = (1u << 4 * nd) - 1;
    if (noGaps_ && litAt + 9 <= limit) {
        const uint8_t* const b = bytes + litAt + 1;
        uint64_t y;
        memcpy(&y, b, 8);
        want = 0;
        for (int j = 0; j < nd; j++) {
            if (dists[j] > sinceBarrier_ + litAt + 1) {
                want |= 0xFu << 4 * j;   // (the test below sorts it out)
                continue;
            }
            uint64_t x;
            memcpy(&x, b - dists[j], 8);
            x ^= y;
            const uint64_t lo7 = 0x7F7F7F7F7F7F7F7Full;
            const uint64_t zero = ~(((x & lo7) + lo7) | x | lo7);   // high bit of each equal byte
            const uint32_t pair = (uint32_t)(zero & (zero >> 8));  // bit 8 * lits - 1: two bytes equal
            // The four bits gathered into bits 24 to 27 by one multiply (no carries reach them).
            want |= ((((pair >> 7) & 0x01010101u) * 0x01020408u) >> 24) << 4 * j;
        }
    }
    want &= ((1u << maxLits) - 1) * 0x1111u;
    for (int lits = 1; want; lits++, want = (want >> 1) & 0x7777u) {
        const uint32_t tailAt = litAt + lits;
        if (tailAt + 2 > limit) return;
        price += prices.sym[bytes[tailAt - 1]];
        const uint32_t p = s_->pos + tailAt;   // offsets count from the stretch's start
        const uint32_t room = limit - tailAt;
        const uint8_t* const b = bytes + tailAt;
        for (uint32_t row = want & 0x1111u; row; row &= row - 1) {
            const int j = __builtin_ctz(row) >> 2;
            const uint32_t d = dists[j];
            uint32_t len;
            if (noGaps_) {
                if (d > sinceBarrier_ + tailAt) continue;
                const uint8_t* a = b - d;
                if (a[0] != b[0] || a[1] != b[1]) continue;
                len = CommonLength(a, b, 2, std::min(room, MaxRecentLength(d)));
            } else {
                len = h.RecentMatchLength(p, d, std::min(room, MaxRecentLength(d)));
                if (len < 2) continue;
            }
            const int k = slots[j];
            Token tail;
            uint32_t tailPrice;
            // The whole length, and the last match's length again where that codes as one symbol.
            for (int pick = 0; pick < 2; pick++) {
                uint32_t l = len;
                if (pick == 1) {
                    if (k != 0 || after.lastLen < 2 || after.lastLen >= len) break;
                    l = after.lastLen;
                }
                // No way of coding it could beat the slots there (Relax would turn it away).
                if (tailBounds_ && tailAt + l <= *last && price + tailBound_[k] >= nodes_[P * (tailAt + l) + P - 1].price)
                    continue;
                if (!prices.CodeMatch(after, l, d, &tail, &tailPrice)) continue;
                uint32_t at = tailAt + l;
                if (Node* node = Relax<P>(at, price + tailPrice, from, tail, last)) {
                    Node& n = *node;
                    n.headLen = headLen;
                    n.headKind = head.kind;
                    n.headDist = head.dist;
                    n.chainLits = (uint8_t)lits;
                }
            }
        }
    }
}

void MultiPathParser::SetTailBounds() {
    const Prices& prices = s_->model->Get();
    const uint32_t minRecentLen = *std::min_element(prices.recentLen, prices.recentLen + MaxLengthValue + 1);
    const uint32_t minMatchLen = *std::min_element(prices.matchLen, prices.matchLen + MaxLengthValue + 1);
    const uint32_t minDist = *std::min_element(prices.dist, prices.dist + LzDistanceSymbols);
    const uint32_t minShort = *std::min_element(prices.shortDist + 1, prices.shortDist + MaxShortDistance + 1);
    const uint32_t anyDistance = std::min(minMatchLen + minDist, minShort);
    for (int k = 0; k < 4; k++)
        tailBound_[k] = std::min(anyDistance, prices.sym[LzSymbolRecentFirst + k] + minRecentLen);
    tailBound_[0] = std::min(tailBound_[0], prices.sym[LzSymbolRepeatLast]);
    tailBounds_ = true;
}

void MultiPathParser::Parse(const MatchCache& cache) {
    const uint32_t stop = cache.End();
    if (passes_ < 2) {
        while (s_->pos < stop) Stretch(cache, stop - s_->pos);
        return;
    }
    // First with the running prices, then again with the prices of what the parse before
    // chose, which come closer each time to the codes the block will get.
    const uint32_t start = s_->pos;
    const size_t firstToken = s_->tokens->size();
    const RecentState recentAtStart = s_->recent;
    const PriceModel::Snapshot statsAtStart = s_->model->Save();
    const uint64_t priceAtStart = s_->entryPrice;
    s_->model->Hold();
    if (rough_) rough_->Parse(cache);
    else
        while (s_->pos < stop) Stretch(cache, stop - s_->pos);
    for (int pass = 1; pass < passes_; pass++) {
        SymbolCounts counts;
        for (size_t t = firstToken; t < s_->tokens->size(); t++) counts.Add((*s_->tokens)[t]);
        s_->tokens->resize(firstToken);
        s_->pos = start;
        s_->recent = recentAtStart;
        s_->model->Restore(statsAtStart);
        s_->model->HoldChunkPrices(counts);
        SetTailBounds();
        while (s_->pos < stop) Stretch(cache, stop - s_->pos);
    }
    s_->model->Release();
    tailBounds_ = false;
    // Whether the entry pays is judged with the running prices: the chunk's own prices fit its
    // tokens too well (random bytes would seem to compress).
    s_->entryPrice = priceAtStart;
    const Prices& running = s_->model->Get();
    for (size_t t = firstToken; t < s_->tokens->size(); t++) s_->entryPrice += running.Of((*s_->tokens)[t]);
}

// One stretch of forward optimal parsing from pos: the cheapest path over the next positions,
// each position's recent distances taken from the path to it. Tokens end within limit. Where
// more paths are kept, a position also holds the cheapest paths to it whose most recent
// distances differ from the best one's and from each other's; they are carried on by literals
// and recent distances only (a new match costs the same from any path, so only the best one
// needs to try it).
template <uint32_t P>
void MultiPathParser::StretchOf(const MatchCache& cache, uint32_t span) {
    const LzHistory& h = *s_->history;
    const Prices& prices = s_->model->Get();
    const uint32_t p0 = s_->pos;
    MatchCandidate found[MaxCandidates], side[MaxCandidates];
    noGaps_ = p0 - h.GapsEnd() > MaxMatchDistance || h.Run().gaps.empty();
    sinceBarrier_ = p0 - h.Barrier();
    const uint8_t* const bytes = h.Data(p0);
    uint32_t last = 0;
    nodes_[0].price = 0;
    nodes_[0].state = s_->recent;
    for (uint32_t k = 1; k < P; k++) nodes_[k].price = kInfinitePrice;
    uint32_t cur = 0;
    uint32_t end = 0;
    bool forced = false;
    for (;;) {
        const uint32_t p = p0 + cur;
        const uint32_t limit = span - cur;
        for (uint32_t slot = 0; slot < P && !forced; slot++) {
            Node& self = nodes_[P * cur + slot];
            if (self.price == kInfinitePrice) break;   // (the best slot is always reached)
            if (cur > 0) {
                self.state = nodes_[P * self.from + self.fromSlot].state;
                if (self.headLen) self.state.Push(self.headDist, self.headLen);
                if (self.kind != TokLiteral) self.state.Push(self.dist, self.len);
            }
            const RecentState st = self.state;
            const uint32_t base = self.price;
            fromSlot_ = (uint8_t)slot;
            fromRep0_ = st.dist[0];
            uint32_t nside = 0;
            uint32_t nm = slot == 0 ? Matches(cache, p, limit, found, sideChains_ ? side : nullptr, &nside) : 0;

            const uint32_t recentLimit = std::min(limit, (uint32_t)MaxTokenLength);
            const RecentMatches recent =
                RecentMatchesHere(h, st, p, bytes + cur, sinceBarrier_ + cur, recentLimit, noGaps_);
            const uint32_t* recentLen = recent.len;

            // A long match ends the stretch: take it whole.
            if (slot == 0) {
                Token t;
                uint32_t price;
                if (LongMatchWhole(st, recent, found, nm, &t, &price)) {
                    Relax<P>(cur + t.len, base + price, cur, t, &last);
                    // Force the long match onto the path.
                    Node& n = nodes_[P * (cur + t.len)];
                    n.price = base + price;
                    n.from = cur;
                    n.fromSlot = 0;
                    n.dist = t.dist;
                    n.len = t.len;
                    n.kind = t.kind;
                    n.headLen = 0;
                    n.chainLits = 0;
                    end = cur + t.len;
                    forced = true;
                    break;
                }
            }

            // Literal.
            if (limit >= 1) {
                Token lit = s_->Literal(p);
                Relax<P>(cur + 1, base + prices.sym[lit.literal], cur, lit, &last);
            }
            // Recent distances, and the last match repeated.
            for (int k = 0; k < 4; k++) {
                uint32_t len = recentLen[k];
                if (len < 2) continue;
                uint32_t d = st.dist[k];
                if (k == 0 && st.lastLen >= 2 && st.lastLen <= len) {
                    Relax<P>(cur + st.lastLen, base + prices.sym[LzSymbolRepeatLast], cur,
                          Token{d, (uint16_t)st.lastLen, TokLast, 0}, &last);
                }
                uint32_t bonus = RecentLengthBonus(d);
                uint32_t symPrice = base + prices.sym[LzSymbolRecentFirst + k];
                uint32_t top = std::min(len, MaxRecentLength(d));
                for (uint32_t l = 2 + bonus; l <= top; l++) {
                    Relax<P>(cur + l, symPrice + prices.recentLen[l - 2 - bonus], cur,
                          Token{d, (uint16_t)l, (uint8_t)(TokRecent0 + k), 0}, &last);
                }
                if (chainLiterals_ && top >= 2 + bonus)
                    RelaxChain<P>(cur, base, st, Token{d, (uint16_t)top, (uint8_t)(TokRecent0 + k), 0}, limit, &last);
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
                            Relax<P>(cur + 2, base + prices.shortDist[d], cur, Token{d, 2, TokShort, 0}, &last);
                        continue;
                    }
                    if (l < 3 + bonus) continue;
                    // Past a few bytes, lengths within one length code cost the same: only the
                    // longest of each code, and the match's own length, are worth a node.
                    if (l > 18 + bonus && l < found[i].len && LengthCode(l - 3 - bonus) == LengthCode(l - 2 - bonus))
                        continue;
                    Relax<P>(cur + l, base + prices.matchLen[l - 3 - bonus] + distPrice, cur,
                          Token{d, (uint16_t)l, TokMatch, 0}, &last);
                }
                if (chainLiterals_ && found[i].len >= 3 + bonus)
                    RelaxChain<P>(cur, base, st, Token{d, (uint16_t)found[i].len, TokMatch, 0}, limit, &last);
                prevLen = found[i].len;
            }
            // Farther matches no longer than a nearer one: what may follow them after a few
            // literals at the same distance (only there: tails at the older distances from these
            // heads cost 8 % of level 9's instructions for 151 bytes on the benchmark payload).
            for (uint32_t i = 0; i < nside && chainLiterals_; i++)
                RelaxChain<P>(cur, base, st, Token{side[i].dist, (uint16_t)side[i].len, TokMatch, 0}, limit, &last,
                              true);
        }
        if (forced) break;
        // A literal, then a recent distance: only from the slots whose literal kept no slot at
        // cur + 1 (final now). One that did tries the same distances from there, at the same
        // price, with every length.
        if (chainLiterals_ && limit >= 1) {
            const Token lit = s_->Literal(p);
            for (uint32_t slot = 0; slot < P; slot++) {
                const Node& self = nodes_[P * cur + slot];
                if (self.price == kInfinitePrice) break;
                if (LiteralKept<P>(cur, slot)) continue;
                fromSlot_ = (uint8_t)slot;
                fromRep0_ = self.state.dist[0];
                RelaxChain<P>(cur, self.price, self.state, lit, limit, &last);
            }
        }

        cur++;
        if (cur >= last || cur >= StretchPositions) {
            end = cur >= last ? last : cur;
            break;
        }
    }

    EmitPath(
        end,
        [this](uint32_t* at, uint32_t* slot) {
            const Node& n = nodes_[P * *at + *slot];
            *at = n.from;
            *slot = n.fromSlot;
        },
        [this](uint32_t at, uint32_t slot) {
            const Node& n = nodes_[P * at + slot];
            if (n.headLen) s_->Add(Token{n.headDist, n.headLen, n.headKind, 0});
            for (int k = 0; k < n.chainLits; k++) s_->Add(s_->Literal(s_->pos));
            EmitToken(n.dist, n.len, n.kind);
        });
}

void MultiPathParser::Stretch(const MatchCache& cache, uint32_t span) {
    switch (paths_) {
    case 1: return StretchOf<1>(cache, span);
    case 2: return StretchOf<2>(cache, span);
    case 3: return StretchOf<3>(cache, span);
    default: return StretchOf<4>(cache, span);
    }
}

// ---- optimal, one path per position -------------------------------------------------------

SinglePathParser::SinglePathParser(ParseState* state, const LevelSettings& settings)
    : OptimalParserBase(state, settings.finder.nice, 1),
      price_(StretchPositions + 2 * MaxTokenLength + 4),
      step_(price_.size()),
      recentAt_(price_.size()) {}

void SinglePathParser::Parse(const MatchCache& cache) {
    const uint32_t stop = cache.End();
    while (s_->pos < stop) Stretch(cache, stop - s_->pos);
}

// MultiPathParser's stretch where each position keeps only its cheapest path: the same choices,
// ties going the same way, with a few words per position in place of a node that also carries
// chains and a second path.
void SinglePathParser::Stretch(const MatchCache& cache, uint32_t span) {
    const LzHistory& h = *s_->history;
    const Prices& prices = s_->model->Get();
    const uint32_t p0 = s_->pos;
    uint32_t* price = price_.data();
    Step* step = step_.data();
    RecentState* recentAt = recentAt_.data();
    MatchCandidate mapped[MaxCandidates];
    // With no stored entry's gap in reach, distances need no mapping: where the finder's limit
    // is also the parser's, its candidates are already what Matches gives, and a recent
    // distance's source is simply that far back.
    const uint32_t gapsEnd = h.GapsEnd();
    const bool noGaps = p0 - gapsEnd > MaxMatchDistance;
    const bool asFound = nice_ <= MaxLengthValue + 3;
    const uint8_t* const bytes = h.Data(p0);
    const uint32_t sinceBarrier = p0 - h.Barrier();
    price[0] = 0;
    recentAt[0] = s_->recent;
    uint32_t last = 0;
    // Positions up to `at` are in reach from now on, none of them reached yet.
    auto reach = [&](uint32_t at) {
        while (last < at) price[++last] = kInfinitePrice;
    };
    auto offer = [&](uint32_t at, uint32_t pr, uint32_t d, uint32_t len, uint8_t kind) {
        if (pr < price[at]) {
            price[at] = pr;
            step[at] = Step{d, (uint16_t)len, kind};
        }
    };
    uint32_t cur = 0;
    uint32_t end;
    for (;;) {
        const uint32_t p = p0 + cur;
        const uint32_t limit = span - cur;
        if (cur > 0) {
            const Step& in = step[cur];
            RecentState st = recentAt[cur - in.len];
            if (in.kind != TokLiteral) st.Push(in.dist, in.len);
            recentAt[cur] = st;
        }
        const RecentState& st = recentAt[cur];
        const uint32_t base = price[cur];
        uint32_t nm;
        const MatchCandidate* found = cache.At(p, &nm);
        bool direct = asFound && limit >= nice_;
        if (!noGaps)
            for (uint32_t i = 0; i < nm && direct; i++) direct = found[i].dist <= p - gapsEnd;
        if (!direct) {
            nm = Matches(cache, p, limit, mapped);
            found = mapped;
        }

        const uint32_t recentLimit = std::min(limit, (uint32_t)MaxTokenLength);
        const RecentMatches recent =
            RecentMatchesHere(h, st, p, bytes + cur, sinceBarrier + cur, recentLimit, noGaps);
        const uint32_t* recentLen = recent.len;

        // A long match ends the stretch: take it whole.
        {
            Token t;
            uint32_t pr;
            if (LongMatchWhole(st, recent, found, nm, &t, &pr)) {
                end = cur + t.len;
                price[end] = base + pr;
                step[end] = Step{t.dist, t.len, t.kind};
                break;
            }
        }

        // Literal.
        reach(cur + 1);
        offer(cur + 1, base + prices.sym[bytes[cur]], 0, 1, TokLiteral);
        // Recent distances, and the last match repeated.
        for (int k = 0; k < 4; k++) {
            const uint32_t len = recentLen[k];
            if (len < 2) continue;
            const uint32_t d = st.dist[k];
            if (k == 0 && st.lastLen >= 2 && st.lastLen <= len) {
                reach(cur + st.lastLen);
                offer(cur + st.lastLen, base + prices.sym[LzSymbolRepeatLast], d, st.lastLen, TokLast);
            }
            const uint32_t first = 2 + RecentLengthBonus(d);
            const uint32_t top = std::min(len, MaxRecentLength(d));
            if (top < first) continue;
            reach(cur + top);
            const uint32_t symPrice = base + prices.sym[LzSymbolRecentFirst + k];
            const uint8_t kind = (uint8_t)(TokRecent0 + k);
            for (uint32_t l = first; l <= top; l++) offer(cur + l, symPrice + prices.recentLen[l - first], d, l, kind);
        }
        // New distances: every length a candidate adds over the one before, at its distance; past
        // a few bytes, lengths within one length code cost the same, so only the longest of each
        // code and the match's own length are worth a step.
        uint32_t prevLen = 1;
        for (uint32_t i = 0; i < nm; i++) {
            const uint32_t d = found[i].dist;
            const uint32_t len = found[i].len;
            if (prevLen < 2 && d <= MaxShortDistance) {
                reach(cur + 2);
                offer(cur + 2, base + prices.shortDist[d], d, 2, TokShort);
            }
            const uint32_t first = MinMatchLength(d);   // 3 + bonus
            const uint32_t lo = std::max(prevLen + 1, first);
            prevLen = len;
            if (len < lo) continue;
            reach(cur + len);
            const uint32_t matchPrice = base + prices.Distance(d);
            const uint32_t* lenPrice = prices.matchLen;
            const uint32_t every = std::min(len, first + 15);
            uint32_t l = lo;
            for (; l <= every; l++) offer(cur + l, matchPrice + lenPrice[l - first], d, l, TokMatch);
            for (; l < len; l++) {
                if (LengthCode(l - first) != LengthCode(l + 1 - first))
                    offer(cur + l, matchPrice + lenPrice[l - first], d, l, TokMatch);
            }
            if (l == len) offer(cur + l, matchPrice + lenPrice[l - first], d, l, TokMatch);
        }

        cur++;
        if (cur >= last || cur >= StretchPositions) {
            end = cur >= last ? last : cur;
            break;
        }
    }

    EmitPath(
        end, [step](uint32_t* at, uint32_t*) { *at -= step[*at].len; },
        [this, step](uint32_t at, uint32_t) { EmitToken(step[at].dist, step[at].len, step[at].kind); });
}

}  // namespace pack
