// The decoder's cost per symbol of each kind, against libdeflate's for the nearest kind of deflate.
// Each stream is made here, from one plan of symbols, twice: in the product's format (one table
// block of fixed code lengths: every literal/length symbol 9 bits, distance codes 6, repeat
// lengths 5) and as one deflate block with the fixed codes (literals 0-143 8 bits, lengths 7,
// distances 5). Both give the same bytes, except that a length-2 match at a short distance, which
// deflate has not, is a length-3 match there; a match at a recent distance or a repeat of the
// last match is an explicit match in deflate. Every stream starts with 2048 literals (deflate may
// not reach before its output's start; the far matches' stream opens with 32 KB of output) and
// is decoded once a round by each decoder, output checked, and so is its opening alone; the figure
// is the best processor time of the rounds less the opening's, per symbol. The product decoder's
// window clearing at the start of an entry is left out of its time. The mixed stream draws the
// kinds at random in the benchmark payload's proportions, so that it also pays for the
// mispredicted decisions between kinds that the one-kind streams never make.
//
//   bench_symbols [ROUNDS]
//
// Output lines: symbols,KIND,symbols,bits per symbol ours,deflate,ns per symbol ours,libdeflate,ratio.
// Exits 1 when a decoder's output is not the plan's.
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "common.h"
#include "unpack/lz_decoder.h"

namespace {

enum Kind { Literal, Match, Recent, Short, Repeat, FarMatch, Kinds };

struct Op {
    Kind kind;
    uint32_t value;   // the byte of a literal, else the length
    uint32_t dist;
    uint32_t slot;    // Recent: 1 to 4, the place in the recent distances
};

uint32_t g_seed = 0x12345678;
uint32_t Random(uint32_t n) {
    g_seed ^= g_seed << 13;
    g_seed ^= g_seed >> 17;
    g_seed ^= g_seed << 5;
    return g_seed % n;
}

// ---- the plan -----------------------------------------------------------------------------------

enum { Opening = 2048, FarDistance = 32768 };

struct Plan {
    std::vector<Op> ops;
    uint32_t ring[4] = {0, 0, 0, 0};
    uint32_t cursor = 0;
    uint32_t priorLen = 0, priorDist = 0;
    std::vector<uint8_t> out;

    void Put(const Op& op) {
        ops.push_back(op);
        if (op.kind == Literal) {
            out.push_back((uint8_t)op.value);
            return;
        }
        ring[cursor & 3] = op.dist;
        cursor++;
        priorLen = op.value;
        priorDist = op.dist;
        for (uint32_t i = 0; i < op.value; i++) out.push_back(out[out.size() - op.dist]);
    }
    void Add(Kind k) {
        switch (k) {
        case Literal: Put(Op{Literal, Random(144), 0, 0}); break;
        case Match: Put(Op{Match, 8, 1025 + Random(1024), 0}); break;
        case FarMatch: Put(Op{FarMatch, 32, 16385 + Random(16384), 0}); break;
        case Recent: {
            uint32_t slot = 1 + Random(4);
            Put(Op{Recent, 8, ring[(cursor - slot) & 3], slot});
            break;
        }
        case Short: Put(Op{Short, 2, 1 + Random(4), 0}); break;
        case Repeat:
            // deflate has no match of length 2 to repeat one of the short ones
            if (priorLen < 3) Add(Match);
            else Put(Op{Repeat, priorLen, priorDist, 0});
            break;
        default: break;
        }
    }
};

// The opening: literals, then matches until the output reaches farthest, so that every kind has
// distances to use (deflate may not reach before its output's start).
void Open(Plan* p, uint32_t farthest) {
    for (int i = 0; i < Opening; i++) p->Add(Literal);
    for (int i = 0; i < 4 || p->out.size() < farthest; i++) p->Put(Op{Match, 8, 1025 + Random(1024), 0});
}

// ---- the product's format -----------------------------------------------------------------------

struct MsbWriter {
    std::vector<uint8_t> bytes;
    uint64_t acc = 0;
    int n = 0;
    void Put(uint32_t v, int bits) {
        for (int i = bits - 1; i >= 0; i--) {
            acc = acc << 1 | ((v >> i) & 1);
            if (++n == 8) {
                bytes.push_back((uint8_t)acc);
                acc = 0;
                n = 0;
            }
        }
    }
    void Finish() {
        if (n) Put(0, 8 - n);
        for (int i = 0; i < 16; i++) bytes.push_back(0);   // room for the end-of-entry check
    }
};

enum { LiteralBits = 9, DistanceBits = 6, RepeatBits = 5, LengthCodeBits = 5 };

// The code of length base + extra = value among n codes of a base/extra table.
template <typename B, typename E>
uint32_t FindCode(const B* base, const E* extra, uint32_t n, uint32_t value) {
    for (uint32_t c = 0; c < n; c++)
        if (value >= base[c] && value < base[c] + (1u << extra[c])) return c;
    fprintf(stderr, "bench_symbols: no code for %u\n", value);
    exit(1);
}

uint32_t Far(uint32_t d) { return (d >= LzLongDistance2) + (d >= LzLongDistance1); }

std::vector<uint8_t> EncodeOurs(const Plan& p) {
    MsbWriter w;
    w.Put(0, 2);   // LZ block, previous lengths cleared
    for (int i = 0; i < LzBitLengthSymbols; i++) w.Put(LengthCodeBits, 4);
    // With every code-length symbol 5 bits long, symbol s has the code s; so do the symbols of
    // each table below, all of one length.
    for (int i = 0; i < LzLiteralSymbols; i++) w.Put(LiteralBits, LengthCodeBits);
    for (int i = 0; i < LzDistanceSymbols; i++) w.Put(DistanceBits, LengthCodeBits);
    for (int i = 0; i < LzRepeatSymbols; i++) w.Put(RepeatBits, LengthCodeBits);
    for (const Op& op : p.ops) {
        switch (op.kind) {
        case Literal: w.Put(op.value, LiteralBits); break;
        case Match:
        case FarMatch: {
            uint32_t k = FindCode(kLzLengthBase, kLzLengthBits, 28, op.value - 3 - Far(op.dist));
            w.Put(LzSymbolMatchFirst + k, LiteralBits);
            w.Put(op.value - 3 - Far(op.dist) - kLzLengthBase[k], kLzLengthBits[k]);
            uint32_t c = FindCode(kLzDistanceBase, kLzDistanceBits, 48, op.dist - 1);
            w.Put(c, DistanceBits);
            w.Put(op.dist - 1 - kLzDistanceBase[c], kLzDistanceBits[c]);
            break;
        }
        case Recent: {
            uint32_t adjusted = op.value - 2 - Far(op.dist) - (op.dist >= LzRecentDistance3);
            uint32_t k = FindCode(kLzLengthBase, kLzLengthBits, 28, adjusted);
            w.Put(LzSymbolRepeatLast + op.slot, LiteralBits);
            w.Put(k, RepeatBits);
            w.Put(adjusted - kLzLengthBase[k], kLzLengthBits[k]);
            break;
        }
        case Short: {
            uint32_t j = FindCode(kLzShortBase, kLzShortBits, 8, op.dist - 1);
            w.Put(LzSymbolShortFirst + j, LiteralBits);
            w.Put(op.dist - 1 - kLzShortBase[j], kLzShortBits[j]);
            break;
        }
        case Repeat: w.Put(LzSymbolRepeatLast, LiteralBits); break;
        default: break;
        }
    }
    w.Finish();
    return w.bytes;
}

// ---- deflate, one block with the fixed codes -------------------------------------------------------

struct LsbWriter {
    std::vector<uint8_t> bytes;
    uint64_t acc = 0;
    int n = 0;
    void Put(uint32_t v, int bits) {
        acc |= (uint64_t)v << n;
        n += bits;
        while (n >= 8) {
            bytes.push_back((uint8_t)acc);
            acc >>= 8;
            n -= 8;
        }
    }
    void PutCode(uint32_t code, int bits) {   // prefix codes go most significant bit first
        uint32_t r = 0;
        for (int i = 0; i < bits; i++) r |= ((code >> i) & 1) << (bits - 1 - i);
        Put(r, bits);
    }
    void Symbol(uint32_t s) {
        if (s < 144) PutCode(0x30 + s, 8);
        else if (s < 256) PutCode(0x190 + s - 144, 9);
        else if (s < 280) PutCode(s - 256, 7);
        else PutCode(0xC0 + s - 280, 8);
    }
};

const uint16_t kDeflateLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kDeflateLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDeflateDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                       193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDeflateDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

std::vector<uint8_t> EncodeDeflate(const Plan& p) {
    LsbWriter w;
    w.Put(1, 1);   // the last block
    w.Put(1, 2);   // fixed codes
    for (const Op& op : p.ops) {
        if (op.kind == Literal) {
            w.Symbol(op.value);
            continue;
        }
        uint32_t len = op.kind == Short ? 3 : op.value;
        uint32_t k = FindCode(kDeflateLengthBase, kDeflateLengthExtra, 29, len);
        w.Symbol(257 + k);
        w.Put(len - kDeflateLengthBase[k], kDeflateLengthExtra[k]);
        uint32_t c = FindCode(kDeflateDistBase, kDeflateDistExtra, 30, op.dist);
        w.PutCode(c, 5);
        w.Put(op.dist - kDeflateDistBase[c], kDeflateDistExtra[c]);
    }
    w.Symbol(256);
    w.Put(0, 7);
    return w.bytes;
}

// The same plan with length-3 matches in place of the short ones: what deflate's stream gives.
std::vector<uint8_t> DeflateOutput(const Plan& p) {
    std::vector<uint8_t> out;
    for (const Op& op : p.ops) {
        if (op.kind == Literal) {
            out.push_back((uint8_t)op.value);
            continue;
        }
        uint32_t len = op.kind == Short ? 3 : op.value;
        for (uint32_t i = 0; i < len; i++) out.push_back(out[out.size() - op.dist]);
    }
    return out;
}

// ---- the decoders ---------------------------------------------------------------------------------

struct Channel {
    MemoryInput input;   // first: ReadMemory takes the channel as its input
    std::vector<uint8_t>* keep;   // null: the output is counted only
    uint64_t produced;
};

int32_t Write(void* ch, const uint8_t* data, int32_t count) {
    Channel* c = (Channel*)ch;
    c->produced += (uint32_t)count;
    if (c->keep) c->keep->insert(c->keep->end(), data, data + count);
    return count;
}

struct Stream {
    const char* name;
    Plan plan;
    uint32_t symbols;   // behind the opening
    std::vector<uint8_t> ours, deflate, deflateOut;
};

void Encode(Stream* s) {
    s->ours = EncodeOurs(s->plan);
    s->deflate = EncodeDeflate(s->plan);
    s->deflateOut = DeflateOutput(s->plan);
}

// The stream's opening alone, timed beside it and taken off its time.
Stream OpeningOf(const Stream& s) {
    Stream o;
    o.name = s.name;
    o.symbols = 0;
    for (size_t i = 0; i < s.plan.ops.size() - s.symbols; i++) o.plan.Put(s.plan.ops[i]);
    Encode(&o);
    return o;
}

double DecodeOurs(LzDecoder* d, uint8_t* window, const Stream& s, std::vector<uint8_t>* keep) {
    Channel ch{{s.ours.data(), (int32_t)s.ours.size()}, keep, 0};
    d->channel = &ch;
    // The window's clearing, which a new entry starts with, is left out of the time.
    d->windowBuffer = window;
    ResetDecoderState(d, 0);
    d->remainingUnpacked = (int32_t)s.plan.out.size();
    double c0 = CpuSeconds();
    DecodeLzEntry(d, window, 0);
    double t = CpuSeconds() - c0;
    return ch.produced == s.plan.out.size() ? t : -1;
}

double DecodeDeflate(libdeflate_decompressor* ld, const Stream& s, std::vector<uint8_t>* out) {
    size_t actual = 0;
    double c0 = CpuSeconds();
    libdeflate_result r = libdeflate_deflate_decompress(ld, s.deflate.data(), s.deflate.size(), out->data(),
                                                        out->size(), &actual);
    double t = CpuSeconds() - c0;
    return r == LIBDEFLATE_SUCCESS && actual == out->size() ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 15;
    // About 1 MB of output a stream: the product decoder's window and libdeflate's output buffer
    // are then the same size.
    const struct {
        const char* name;
        Kind kind;
        uint32_t symbols;
    } kinds[] = {
        {"literal", Literal, 1 << 20},
        {"match length 8 distance 1025-2048", Match, 1 << 17},
        {"match length 32 distance 16K-32K", FarMatch, 1 << 15},
        {"recent distance length 8", Recent, 1 << 17},
        {"short length 2 (deflate 3) distance 1-4", Short, 1 << 18},
        {"repeat of the last match length 8", Repeat, 1 << 17},
    };
    std::vector<Stream> streams;
    for (const auto& k : kinds) {
        Stream s;
        s.name = k.name;
        Open(&s.plan, k.kind == FarMatch ? FarDistance : 0);
        for (uint32_t i = 0; i < k.symbols; i++) s.plan.Add(k.kind);
        s.symbols = k.symbols;
        streams.push_back(std::move(s));
    }
    {
        // The benchmark payload's level-5 installer, per pass: 4.177 M literals, 2.804 M matches
        // with a distance code, 1.111 M at a recent distance, 0.176 M short, 0.196 M repeats
        // (counted in the decoder's branches).
        Stream s;
        s.name = "mixed in the payload's proportions";
        Open(&s.plan, 0);
        const uint32_t n = 1 << 18;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t r = Random(8464);
            s.plan.Add(r < 4177 ? Literal : r < 6981 ? Match : r < 8092 ? Recent : r < 8268 ? Short : Repeat);
        }
        s.symbols = n;
        streams.push_back(std::move(s));
    }

    LzDecoder* d = (LzDecoder*)calloc(1, sizeof(LzDecoder));
    uint8_t* window = (uint8_t*)calloc(1, LzWindowSize);
    BindChannelTables(d);
    d->readPacked = ReadMemory;
    d->writeOutput = Write;
    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();

    int failures = 0;
    std::vector<Stream> all;
    for (Stream& s : streams) {
        Encode(&s);
        Stream o = OpeningOf(s);
        all.push_back(std::move(s));
        all.push_back(std::move(o));
    }
    for (const Stream& s : all) {
        std::vector<uint8_t> got;
        std::vector<uint8_t> out(s.deflateOut.size());
        if (DecodeOurs(d, window, s, &got) < 0 || got != s.plan.out) {
            fprintf(stderr, "bench_symbols: %s: the product decoder's output is not the plan's\n", s.name);
            failures++;
        }
        if (DecodeDeflate(ld, s, &out) < 0 || out != s.deflateOut) {
            fprintf(stderr, "bench_symbols: %s: libdeflate's output is not the plan's\n", s.name);
            failures++;
        }
    }
    if (failures) return 1;

    std::vector<double> bestOurs(all.size(), 1e30), bestDeflate(all.size(), 1e30);
    for (int r = 0; r < rounds; r++) {
        for (size_t i = 0; i < all.size(); i++) {
            std::vector<uint8_t> out(all[i].deflateOut.size());
            for (int turn = 0; turn < 2; turn++) {
                // The order alternates every round.
                if ((turn ^ r) & 1) {
                    double t = DecodeDeflate(ld, all[i], &out);
                    if (t >= 0 && t < bestDeflate[i]) bestDeflate[i] = t;
                } else {
                    double t = DecodeOurs(d, window, all[i], nullptr);
                    if (t >= 0 && t < bestOurs[i]) bestOurs[i] = t;
                }
            }
        }
    }
    printf("# fields: symbols,kind,symbols,bits per symbol ours,deflate,ns per symbol ours,libdeflate,ratio "
           "(best of %d rounds, processor time)\n", rounds);
    for (size_t i = 0; i < all.size(); i += 2) {
        const Stream& s = all[i];
        const Stream& o = all[i + 1];
        const double n = s.symbols;
        const double ours = (bestOurs[i] - bestOurs[i + 1]) / n * 1e9;
        const double deflate = (bestDeflate[i] - bestDeflate[i + 1]) / n * 1e9;
        printf("symbols,%s,%u,%.2f,%.2f,%.2f,%.2f,%.2f\n", s.name, s.symbols,
               (double)(s.ours.size() - o.ours.size()) * 8.0 / n, (double)(s.deflate.size() - o.deflate.size()) * 8.0 / n,
               ours, deflate, ours / deflate);
    }
    libdeflate_free_decompressor(ld);
    free(window);
    free(d);
    return 0;
}
