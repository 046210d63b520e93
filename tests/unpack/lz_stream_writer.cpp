/*
 * Encodes LZ streams bit by bit, either token by token against given codes or as a whole entry
 * from real data. BitWriter collects the bits, PrefixCode turns code lengths into codes, and a
 * table block sends those lengths as differences or runs. Each table block also updates the
 * caller's previousLengths, so blocks must be written in stream order with the same array.
 * CompressEntry first splits its input into tokens per block, then counts them, builds the codes
 * and writes tables and tokens. The token writers return false, with nothing written, when the
 * codes cannot express a token.
 */
#include "unpack/lz_stream_writer.h"

#include <assert.h>
#include <string.h>

#include <algorithm>
#include <queue>

#include "unpack/lz_format.h"

// Bits above the low n are ignored. On an empty writer, Put(5, 3) sets the bits 1, 0, 1 and leaves
// the byte 0xA0.
void BitWriter::Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; i--) {
        if ((bitCount_ & 7) == 0) bytes_.push_back(0);
        if ((value >> i) & 1) bytes_.back() |= (uint8_t)(0x80 >> (bitCount_ & 7));
        bitCount_++;
    }
}

// Lengths must be at most 15, because they index next directly. Lengths {2, 1, 3, 3} give the
// first codes 0, 2 and 6 for lengths 1 to 3, so the symbols get 10, 0, 110 and 111 in binary.
PrefixCode::PrefixCode(const std::vector<uint8_t>& l) : lengths(l), codes(l.size(), 0) {
    uint32_t count[16] = {0};
    for (uint8_t x : lengths) count[x & 15]++;
    // Symbols without a code must not push up the first code of length 1.
    count[0] = 0;
    uint32_t next[16] = {0};
    uint32_t code = 0;
    for (int L = 1; L <= 15; L++) {
        code = (code + count[L - 1]) << 1;
        next[L] = code;
    }
    // next[L] is the first code of length L: (first code of L-1 + count of L-1) * 2.
    for (size_t s = 0; s < lengths.size(); s++)
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
}

void PrefixCode::Put(BitWriter& w, uint32_t symbol) const {
    assert(Has(symbol));
    w.Put(codes[symbol], lengths[symbol]);
}

// Builds a Huffman tree and, when its deepest leaf exceeds maxLength, flattens the frequencies and
// builds again. Frequencies 1, 1, 2, 4 give lengths 3, 3, 2, 1; with maxLength 2 they become 1, 1,
// 1, 2 and the second tree gives each symbol 2. maxLength must leave room for a balanced tree over
// the used symbols, or the loop does not end.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint64_t>& freqsIn, int maxLength) {
    std::vector<uint64_t> freqs = freqsIn;
    size_t n = freqs.size();
    std::vector<uint8_t> lengths(n, 0);
    for (;;) {
        std::vector<size_t> used;
        for (size_t i = 0; i < n; i++)
            if (freqs[i] != 0) used.push_back(i);
        if (used.empty()) return lengths;
        // A tree of one leaf has depth 0, which would mean no code.
        if (used.size() == 1) {
            lengths[used[0]] = 1;
            return lengths;
        }
        // Nodes: leaves then internal; parent links give the depths.
        std::vector<int> parent(used.size() * 2, -1);
        typedef std::pair<uint64_t, int> Item;
        // Pairs compare by weight and then by node number, so equal weights merge in a fixed
        // order.
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
        for (size_t i = 0; i < used.size(); i++) q.push(Item(freqs[used[i]], (int)i));
        int nextNode = (int)used.size();
        while (q.size() > 1) {
            Item a = q.top();
            q.pop();
            Item b = q.top();
            q.pop();
            parent[a.second] = nextNode;
            parent[b.second] = nextNode;
            q.push(Item(a.first + b.first, nextNode));
            nextNode++;
        }
        int longest = 0;
        for (size_t i = 0; i < used.size(); i++) {
            int depth = 0;
            // The root keeps parent -1, which ends the climb.
            for (int p = (int)i; parent[p] != -1; p = parent[p]) depth++;
            lengths[used[i]] = (uint8_t)depth;
            longest = std::max(longest, depth);
        }
        if (longest <= maxLength) return lengths;
        // Rounding up keeps a used symbol at 1 or more, so it does not drop out of the code.
        for (size_t i : used) freqs[i] = (freqs[i] + 1) / 2;
    }
}

std::vector<uint8_t> RandomLengths(std::mt19937& rng, const std::vector<bool>& used) {
    std::vector<uint8_t> lengths(used.size(), 0);
    std::uniform_int_distribution<int> anyLength(1, 15);
    int shortest = 1 + (int)(rng() % 8);
    std::uniform_int_distribution<int> someLength(shortest, 15);
    for (size_t i = 0; i < used.size(); i++)
        if (used[i]) lengths[i] = (uint8_t)(rng() % 4 == 0 ? anyLength(rng) : someLength(rng));
    // Lengthen random codes until the Kraft sum (in units of 2^-15) fits.
    for (;;) {
        // A code of length l takes 2^(15-l) units. Three codes of length 1 take 49152, over the
        // limit of 32768; lengthening two of them to 2 brings the sum to exactly 32768.
        uint64_t kraft = 0;
        for (uint8_t l : lengths)
            if (l != 0) kraft += 1u << (15 - l);
        if (kraft <= (1u << 15)) break;
        size_t i = rng() % lengths.size();
        if (lengths[i] != 0 && lengths[i] < 15) lengths[i]++;
    }
    return lengths;
}

// The three parts are separate codes, so each must fit by itself: 298 of 512 codes of 9 bits, 48
// of 64 of 6 bits, 28 of 32 of 5 bits.
std::vector<uint8_t> FullLzLengths() {
    std::vector<uint8_t> l(LzTableLengths, 9);
    for (int i = 298; i < 346; i++) l[i] = 6;
    for (int i = 346; i < 374; i++) l[i] = 5;
    return l;
}

namespace {

// One code-length symbol with the raw bits that follow it; symbols 0 to 15 carry none.
struct LengthSymbol {
    uint8_t symbol;
    uint8_t extraBits;
    uint8_t extra;
};

// Runs and repeats stand for the lengths themselves; only single lengths are coded as a difference
// from previous.
void CodeLengthSymbols(const std::vector<uint8_t>& lengths, const uint8_t* previous, bool keep, bool useRuns,
                       std::vector<LengthSymbol>& out) {
    size_t total = lengths.size();
    size_t i = 0;
    while (i < total) {
        if (useRuns) {
            // 138 is 11 plus the largest 7-bit value. A run of 200 zeros becomes 138 with extra
            // 127, then 62 with extra 51.
            size_t run = 0;
            while (i + run < total && lengths[i + run] == 0 && run < 138) run++;
            if (run >= 11) {
                out.push_back({18, 7, (uint8_t)(run - 11)});
                i += run;
                continue;
            }
            if (run >= 3) {
                size_t r = std::min<size_t>(run, 10);
                out.push_back({17, 3, (uint8_t)(r - 3)});
                i += r;
                continue;
            }
            // A repeat copies the length just before it, so the first length cannot use one.
            if (i > 0) {
                size_t rep = 0;
                while (i + rep < total && lengths[i + rep] == lengths[i - 1] && rep < 6) rep++;
                if (rep >= 3) {
                    out.push_back({16, 2, (uint8_t)(rep - 3)});
                    i += rep;
                    continue;
                }
            }
        }
        uint8_t prev = keep ? previous[i] : 0;
        // The difference wraps modulo 16: from 9 to 7 it is 14, and 9 + 14 modulo 16 is 7 again.
        out.push_back({(uint8_t)((lengths[i] - prev) & 15), 0, 0});
        i++;
    }
}

void WriteTableBlock(BitWriter& w, bool multimedia, int channels, const std::vector<uint8_t>& lengths,
                     uint8_t previousLengths[1028], const TableBlockStyle& style) {
    w.Put(multimedia ? 1 : 0, 1);
    w.Put(style.keep ? 1 : 0, 1);
    if (multimedia) w.Put((uint32_t)(channels - 1), 2);
    std::vector<LengthSymbol> symbols;
    CodeLengthSymbols(lengths, previousLengths, style.keep, style.useRuns, symbols);
    std::vector<uint8_t> bitLengths = style.bitLengths;
    // Given lengths must hold a code for each symbol that turns up, or the assert in
    // PrefixCode::Put fails.
    if (bitLengths.empty()) {
        std::vector<uint64_t> freqs(19, 0);
        for (const LengthSymbol& s : symbols) freqs[s.symbol]++;
        bitLengths = HuffmanLengths(freqs, 15);
    }
    for (int i = 0; i < 19; i++) w.Put(bitLengths[i], 4);
    PrefixCode code(bitLengths);
    for (const LengthSymbol& s : symbols) {
        code.Put(w, s.symbol);
        w.Put(s.extra, s.extraBits);
    }
    // Clearing the whole array makes positions beyond a shorter table count as 0 for the next
    // block. This is done without keep too, as the next block may still be coded against this one.
    memset(previousLengths, 0, 1028);
    memcpy(previousLengths, lengths.data(), lengths.size());
}

}  // namespace

// Searches down from the top code for a base not above the value, then checks that its extra bits
// reach that far.
int LengthCode(uint32_t base) {
    for (int k = 27; k >= 0; k--)
        if (base >= kLzLengthBase[k]) return base - kLzLengthBase[k] < (1u << kLzLengthBits[k]) ? k : -1;
    return -1;
}

int DistanceCode(uint32_t distance) {
    // Zero is caught first, since distance - 1 would wrap to the largest 32-bit value.
    if (distance == 0) return -1;
    for (int c = 47; c >= 0; c--)
        if (distance - 1 >= kLzDistanceBase[c]) return distance - 1 - kLzDistanceBase[c] < (1u << kLzDistanceBits[c]) ? c : -1;
    return -1;
}

void WriteLzTableBlock(BitWriter& w, const std::vector<uint8_t>& lengths, uint8_t previousLengths[1028],
                       const TableBlockStyle& style) {
    assert(lengths.size() == LzTableLengths);
    WriteTableBlock(w, false, 0, lengths, previousLengths, style);
}

void WriteMultimediaTableBlock(BitWriter& w, const std::vector<uint8_t>& lengths, int channels,
                               uint8_t previousLengths[1028], const TableBlockStyle& style) {
    assert(lengths.size() == (size_t)LzChannelSymbols * channels);
    WriteTableBlock(w, true, channels, lengths, previousLengths, style);
}

// Each part is numbered from 0 again: distance symbol 0 is entry 298, repeat symbol 0 is entry
// 346.
LzCodes::LzCodes(const std::vector<uint8_t>& l)
    : literal(std::vector<uint8_t>(l.begin(), l.begin() + 298)),
      distance(std::vector<uint8_t>(l.begin() + 298, l.begin() + 346)),
      repeat(std::vector<uint8_t>(l.begin() + 346, l.begin() + 374)) {}

// The bonus is implied by the distance, so writers subtract it. For length 10 at distance 0x50000
// it is 2, and PutMatch codes the base 10 - 2 - 3 = 5.
uint32_t LengthBonus(uint32_t d) { return (d >= LzLongDistance2) + (d >= LzLongDistance1); }
uint32_t RecentLengthBonus(uint32_t d) { return LengthBonus(d) + (d >= LzRecentDistance3); }

bool PutLiteral(BitWriter& w, const LzCodes& c, uint8_t byte) {
    if (!c.literal.Has(byte)) return false;
    c.literal.Put(w, byte);
    return true;
}

bool PutMatch(BitWriter& w, const LzCodes& c, uint32_t length, uint32_t distance) {
    uint32_t bonus = LengthBonus(distance);
    // Also keeps the unsigned subtractions below from wrapping.
    if (length < 3 + bonus) return false;
    int k = LengthCode(length - bonus - 3);
    int d = DistanceCode(distance);
    if (k < 0 || d < 0 || !c.literal.Has(270 + k) || !c.distance.Has(d)) return false;
    c.literal.Put(w, 270 + k);
    w.Put(length - bonus - 3 - kLzLengthBase[k], kLzLengthBits[k]);
    c.distance.Put(w, d);
    w.Put(distance - 1 - kLzDistanceBase[d], kLzDistanceBits[d]);
    return true;
}

// Only the slot is written, not the distance. The distance is passed because the bonus depends on
// it, and it must be the one MatchHistory gives for that slot.
bool PutRecent(BitWriter& w, const LzCodes& c, int slot, uint32_t length, uint32_t distance) {
    uint32_t bonus = RecentLengthBonus(distance);
    if (length < 2 + bonus) return false;
    int k = LengthCode(length - bonus - 2);
    if (k < 0 || !c.literal.Has(256 + slot) || !c.repeat.Has(k)) return false;
    c.literal.Put(w, 256 + slot);
    c.repeat.Put(w, k);
    w.Put(length - bonus - 2 - kLzLengthBase[k], kLzLengthBits[k]);
    return true;
}

bool PutShort(BitWriter& w, const LzCodes& c, uint32_t distance) {
    if (distance < 1 || distance > 256) return false;
    int j = 7;
    while (distance - 1 < kLzShortBase[j]) j--;
    if (!c.literal.Has(261 + j)) return false;
    c.literal.Put(w, 261 + j);
    w.Put(distance - 1 - kLzShortBase[j], kLzShortBits[j]);
    return true;
}

// Symbol 256 stands alone: length and distance both come from the match before.
bool PutRepeatLast(BitWriter& w, const LzCodes& c) {
    if (!c.literal.Has(256)) return false;
    c.literal.Put(w, 256);
    return true;
}

// The caller has to write a table block right after this symbol.
bool PutNewTablesSymbol(BitWriter& w, const LzCodes& c) {
    if (!c.literal.Has(269)) return false;
    c.literal.Put(w, 269);
    return true;
}

namespace {

// slotOrByte is the byte of a Literal or the slot of a Recent. length counts the input bytes
// covered, 1 for a literal, because CompressEntry advances by it.
struct Token {
    enum Kind : uint8_t { Literal, Match, Recent, Short, RepeatLast } kind;
    uint8_t slotOrByte;
    uint32_t length;
    uint32_t distance;
};

// Symbols a token needs: literal/length symbol, and a distance or repeat-length code.
void CountToken(const Token& t, std::vector<uint64_t>& lit, std::vector<uint64_t>& dist, std::vector<uint64_t>& rep) {
    // Each case must count the symbols that the matching Put function writes, or a token may later
    // find no code. The code numbers index without a check, so tokens must be encodable.
    switch (t.kind) {
    case Token::Literal: lit[t.slotOrByte]++; break;
    case Token::RepeatLast: lit[256]++; break;
    case Token::Short: {
        int j = 7;
        while (t.distance - 1 < kLzShortBase[j]) j--;
        lit[261 + j]++;
        break;
    }
    case Token::Recent:
        lit[256 + t.slotOrByte]++;
        rep[LengthCode(t.length - RecentLengthBonus(t.distance) - 2)]++;
        break;
    case Token::Match:
        lit[270 + LengthCode(t.length - LengthBonus(t.distance) - 3)]++;
        dist[DistanceCode(t.distance)]++;
        break;
    }
}

}  // namespace

// Empty input still gives one table block, and no symbol marks the end of the entry. Positions are
// int32_t, which limits the input to less than 2^31 bytes.
std::vector<uint8_t> CompressEntry(const std::vector<uint8_t>& data, uint32_t blockBytes) {
    const size_t n = data.size();
    const int HashBits = 16;
    const uint32_t MaxDistance = LzWindowSize;
    const int MaxChain = 24;
    std::vector<int32_t> head(1 << HashBits, -1);
    std::vector<int32_t> prev(n, -1);
    // Reads three bytes, so callers check that i + 2 is below n.
    auto hash = [&](size_t i) {
        uint32_t v = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16);
        return (v * 2654435761u) >> (32 - HashBits);
    };
    auto matchLength = [&](size_t i, size_t j, size_t limit) {
        size_t l = 0;
        while (l < limit && data[i + l] == data[j + l]) l++;
        return (uint32_t)l;
    };

    MatchHistory history;
    std::vector<std::vector<Token>> blocks(1);
    size_t blockStart = 0;
    size_t i = 0;
    std::vector<int32_t> lastPair(1 << 16, -1);
    // head holds the newest position for a hash and prev links it to older ones; lastPair keeps
    // just the newest position of each byte pair.
    auto insert = [&](size_t p) {
        if (p + 1 < n) lastPair[data[p] | (data[p + 1] << 8)] = (int32_t)p;
        if (p + 2 < n) {
            uint32_t h = hash(p);
            prev[p] = head[h];
            head[h] = (int32_t)p;
        }
    };
    while (i < n) {
        // Blocks are cut between tokens, so one can run over blockBytes by part of a match. The
        // history carries on across the cut.
        if (i - blockStart >= blockBytes) {
            blocks.emplace_back();
            blockStart = i;
        }
        std::vector<Token>& tokens = blocks.back();
        // 260 is the longest codable length: 257 plus a bonus of 3 for a recent distance, or 258
        // plus 2 for a new one.
        size_t limit = std::min<size_t>(n - i, 260);
        // Recent distances first: they cost no distance code.
        uint32_t bestLen = 0, bestDist = 0;
        int bestSlot = 0;
        for (int slot = 1; slot <= 4; slot++) {
            uint32_t d = history.Recent(slot);
            if (d == 0 || d > i) continue;
            uint32_t l = matchLength(i, i - d, limit);
            uint32_t bonus = RecentLengthBonus(d);
            if (l > 257 + bonus) l = 257 + bonus;
            // Two bytes are left to the short match below. On a tie the lowest slot stays.
            if (l >= 2 + bonus && l >= 3 && l > bestLen) {
                bestLen = l;
                bestDist = d;
                bestSlot = slot;
            }
        }
        uint32_t farLen = 0, farDist = 0;
        if (i + 2 < n) {
            int chain = 0;
            for (int32_t j = head[hash(i)]; j >= 0 && chain < MaxChain; j = prev[j], chain++) {
                uint32_t d = (uint32_t)(i - j);
                // The chain runs from new to old, so the remaining positions are farther still.
                if (d > MaxDistance) break;
                uint32_t l = matchLength(i, j, limit);
                uint32_t bonus = LengthBonus(d);
                if (l > 258 + bonus) l = 258 + bonus;
                if (l < 3 + bonus) continue;
                if (l > farLen) {
                    farLen = l;
                    farDist = d;
                }
            }
        }
        Token t;
        // A recent distance wins even when one byte shorter: 5 against 6 takes the recent one, 5
        // against 7 the new match.
        if (bestSlot != 0 && bestLen + 1 >= farLen) {
            if (bestLen == history.priorLength && bestDist == history.priorDistance && bestSlot == 1)
                t = Token{Token::RepeatLast, 0, bestLen, bestDist};
            else
                t = Token{Token::Recent, (uint8_t)bestSlot, bestLen, bestDist};
        } else if (farLen >= 3) {
            t = Token{Token::Match, 0, farLen, farDist};
        } else {
            uint32_t shortDist = 0;
            if (i + 1 < n) {
                int32_t j = lastPair[data[i] | (data[i + 1] << 8)];
                if (j >= 0 && i - j <= 256) shortDist = (uint32_t)(i - j);
            }
            if (shortDist != 0)
                t = Token{Token::Short, 0, 2, shortDist};
            else
                t = Token{Token::Literal, data[i], 1, 0};
        }
        tokens.push_back(t);
        if (t.kind != Token::Literal) history.Record(t.length, t.distance);
        // Positions go in after the token is chosen, otherwise the search would find i itself at
        // distance 0. Covered bytes are added too, so later matches can start inside this one.
        for (uint32_t k = 0; k < t.length; k++) insert(i + k);
        i += t.length;
    }

    BitWriter w;
    uint8_t previous[1028] = {0};
    for (size_t b = 0; b < blocks.size(); b++) {
        std::vector<uint64_t> lit(298, 0), dist(48, 0), rep(28, 0);
        for (const Token& t : blocks[b]) CountToken(t, lit, dist, rep);
        // Counted before the codes are built, so that symbol 269 has a code for the switch after
        // this block.
        if (b + 1 < blocks.size()) lit[269]++;
        std::vector<uint8_t> lengths = HuffmanLengths(lit, 15);
        std::vector<uint8_t> d = HuffmanLengths(dist, 15);
        std::vector<uint8_t> r = HuffmanLengths(rep, 15);
        // This order gives the offsets 0, 298 and 346 at which LzCodes cuts.
        lengths.insert(lengths.end(), d.begin(), d.end());
        lengths.insert(lengths.end(), r.begin(), r.end());
        TableBlockStyle style;
        style.keep = b > 0;
        WriteLzTableBlock(w, lengths, previous, style);
        LzCodes codes(lengths);
        for (const Token& t : blocks[b]) {
            bool ok = false;
            switch (t.kind) {
            case Token::Literal: ok = PutLiteral(w, codes, t.slotOrByte); break;
            case Token::RepeatLast: ok = PutRepeatLast(w, codes); break;
            case Token::Short: ok = PutShort(w, codes, t.distance); break;
            case Token::Recent: ok = PutRecent(w, codes, t.slotOrByte, t.length, t.distance); break;
            case Token::Match: ok = PutMatch(w, codes, t.length, t.distance); break;
            }
            // Holds because the codes were built from the counts of these same tokens.
            assert(ok);
            (void)ok;
        }
        if (b + 1 < blocks.size()) PutNewTablesSymbol(w, codes);
    }
    return w.Bytes();
}
