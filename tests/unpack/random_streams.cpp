/*
 * Generates random LZ entries together with the number of bytes they should unpack to, and damages
 * finished entries. NextEntry picks token kinds by weight, draws symbols that the current tables
 * can code, and tracks match history and output size as it writes. WriteTables sends a new table
 * block and stores the codes that the following steps use. Tables, history and block type stay in
 * the generator between entries, so a solid entry depends on the calls before it.
 */
#include "unpack/random_streams.h"

#include <string.h>

#include "unpack/lz_format.h"

std::vector<uint8_t> StreamGenerator::RandomCodeLengths(size_t count, const std::vector<bool>& used) {
    if (rng_() % 2 == 0) return RandomLengths(rng_, used);
    // Skewed frequencies give the shapes real encoders make.
    std::vector<uint64_t> freqs(count, 0);
    // Adding 1 keeps each flagged symbol in the code. About a third draw weights up to 100000 and
    // the rest up to 50, so code lengths spread widely.
    for (size_t i = 0; i < count; i++)
        if (used[i]) freqs[i] = 1 + (rng_() % 3 == 0 ? rng_() % 100000 : rng_() % 50);
    return HuffmanLengths(freqs, 15);
}

// Sets multimedia_ and either channel0_ or codes_; the other keeps its old codes, so multimedia_
// tells which is current.
void StreamGenerator::WriteTables(BitWriter& w, const StreamShape& shape) {
    TableBlockStyle style;
    style.keep = rng_() % 2 == 0;
    style.useRuns = rng_() % 4 != 0;
    if (rng_() % 4 == 0) {
        // All 19 symbols get a code, because the ones the lengths will need are not known yet.
        std::vector<bool> used(19, true);
        style.bitLengths = RandomLengths(rng_, used);
    }
    if ((int)(rng_() % 100) < shape.multimediaPercent) {
        int channels = 1 + (int)(rng_() % 4);
        std::vector<bool> used(257 * channels, false);
        for (size_t i = 0; i < used.size(); i++) used[i] = rng_() % 3 == 0;
        // NextEntry writes symbol 256 of channel 0 to switch tables from a multimedia block.
        // Without it the generator stays in that block until a non-solid entry.
        used[256] = rng_() % 4 != 0;
        std::vector<uint8_t> lengths;
        for (int k = 0; k < channels; k++) {
            std::vector<bool> u(used.begin() + 257 * k, used.begin() + 257 * (k + 1));
            std::vector<uint8_t> l = RandomCodeLengths(257, u);
            lengths.insert(lengths.end(), l.begin(), l.end());
        }
        WriteMultimediaTableBlock(w, lengths, channels, previous_, style);
        multimedia_ = true;
        channel0_ = PrefixCode(std::vector<uint8_t>(lengths.begin(), lengths.begin() + 257));
        return;
    }
    std::vector<bool> used(LzTableLengths, false);
    int density = 1 + (int)(rng_() % 10);
    for (int i = 0; i < 256; i++) used[i] = (int)(rng_() % 10) < density;
    // Guarantees one coded literal, which NextEntry falls back on when the kind it picked has no
    // code.
    used[rng_() % 256] = true;
    for (int i = 256; i < 298; i++) used[i] = rng_() % 3 != 0;
    // Replaces the 2 in 3 chance from the loop above with 7 in 8, so most tables allow a switch.
    used[269] = rng_() % 8 != 0;
    for (int i = 298; i < 374; i++) used[i] = rng_() % 3 != 0;
    std::vector<uint8_t> lengths;
    const size_t parts[3][2] = {{0, 298}, {298, 346}, {346, 374}};
    for (const auto& part : parts) {
        std::vector<bool> u(used.begin() + part[0], used.begin() + part[1]);
        std::vector<uint8_t> l = RandomCodeLengths(part[1] - part[0], u);
        lengths.insert(lengths.end(), l.begin(), l.end());
    }
    WriteLzTableBlock(w, lengths, previous_, style);
    multimedia_ = false;
    codes_ = LzCodes(lengths);
}

// Both ends of the range are included. With favourHigh, about half of the picks come from the top
// three: with 10 coded symbols the index is then 7, 8 or 9.
bool StreamGenerator::PickCoded(const PrefixCode& code, uint32_t first, uint32_t last, bool favourHigh,
                                uint32_t* symbol) {
    std::vector<uint32_t> coded;
    for (uint32_t s = first; s <= last; s++)
        if (code.Has(s)) coded.push_back(s);
    if (coded.empty()) return false;
    size_t i = rng_() % coded.size();
    if (favourHigh && rng_() % 2 == 0) i = coded.size() - 1 - (rng_() % (coded.size() < 3 ? coded.size() : 3));
    *symbol = coded[i];
    return true;
}

PackedEntry StreamGenerator::NextEntry(bool solid, const StreamShape& shape) {
    BitWriter w;
    uint64_t produced = 0;
    // A solid entry writes no tables at its start and goes on with the codes and history left by
    // the one before. A fresh one clears previous_ first, so a block with the keep bit is coded
    // against zeros.
    if (!solid) {
        memset(previous_, 0, sizeof(previous_));
        history_ = MatchHistory();
        WriteTables(w, shape);
    }
    // Must not be 0 when steps are run, because pick is taken modulo this sum.
    const int total = shape.literals + shape.matches + shape.shorts + shape.recents + shape.repeats + shape.tables;
    // Read after WriteTables, so it also covers a fresh entry whose first block is multimedia.
    const bool startsInMultimedia = multimedia_;
    bool lastStepEmpty = false;   // a step without output after the last byte would not run
    for (int step = 0; step < shape.steps && !multimedia_; step++) {
        int pick = (int)(rng_() % total);
        uint32_t s = 0;
        const PrefixCode& lit = codes_.literal;
        uint64_t before = produced;
        // Weights are subtracted in turn until pick goes negative. With literals 5 and matches 3,
        // a pick of 6 becomes 1 and then -2, a match. A kind without usable codes ends at the
        // literal below the chain, as this empty branch does.
        if ((pick -= shape.literals) < 0) {
        } else if ((pick -= shape.matches) < 0) {
            uint32_t d;
            if (PickCoded(lit, 270, 297, shape.longMatches, &s) &&
                PickCoded(codes_.distance, 0, 47, shape.farDistances, &d)) {
                uint32_t k = s - 270;
                uint32_t lengthExtra = rng_() & ((1u << kLzLengthBits[k]) - 1);
                uint32_t distanceExtra = rng_() & ((1u << kLzDistanceBits[d]) - 1);
                // The window's far edge: distances within a few bytes of 2^20.
                if (shape.farDistances && d == 47 && rng_() % 2 == 0) distanceExtra = 0xFFFF - rng_() % 12;
                uint32_t distance = kLzDistanceBase[d] + 1 + distanceExtra;
                // The reverse of PutMatch: the bonus is added, so history_ and produced follow the
                // real length. A base of 5 at distance 0x2000 with no extra gives 5 + 3 + 1 = 9.
                uint32_t length = kLzLengthBase[k] + 3 + lengthExtra + LengthBonus(distance);
                lit.Put(w, s);
                w.Put(lengthExtra, kLzLengthBits[k]);
                codes_.distance.Put(w, d);
                w.Put(distanceExtra, kLzDistanceBits[d]);
                history_.Record(length, distance);
                produced += length;
                lastStepEmpty = false;
                continue;
            }
        } else if ((pick -= shape.shorts) < 0) {
            if (PickCoded(lit, 261, 268, false, &s)) {
                uint32_t j = s - 261;
                uint32_t extra = rng_() & ((1u << kLzShortBits[j]) - 1);
                lit.Put(w, s);
                w.Put(extra, kLzShortBits[j]);
                history_.Record(2, kLzShortBase[j] + 1 + extra);
                produced += 2;
                lastStepEmpty = false;
                continue;
            }
        } else if ((pick -= shape.recents) < 0) {
            uint32_t k;
            if (PickCoded(lit, 257, 260, false, &s) && PickCoded(codes_.repeat, 0, 27, shape.longMatches, &k)) {
                // Read before Record, which shifts the slots. An unfilled slot gives 0, and then
                // the bonus is 0.
                uint32_t distance = history_.Recent((int)(s - 256));
                uint32_t extra = rng_() & ((1u << kLzLengthBits[k]) - 1);
                uint32_t length = kLzLengthBase[k] + 2 + extra + RecentLengthBonus(distance);
                lit.Put(w, s);
                codes_.repeat.Put(w, k);
                w.Put(extra, kLzLengthBits[k]);
                history_.Record(length, distance);
                produced += length;
                lastStepEmpty = false;
                continue;
            }
        } else if ((pick -= shape.repeats) < 0) {
            if (lit.Has(256)) {
                lit.Put(w, 256);
                history_.Record(history_.priorLength, history_.priorDistance);
                produced += history_.priorLength;
                // Before any match the prior length is 0, so the symbol adds no output.
                lastStepEmpty = produced == before;
                continue;
            }
        } else if (lit.Has(269)) {
            lit.Put(w, 269);
            // This may replace the code that lit refers to, or set multimedia_, which ends the
            // loop.
            WriteTables(w, shape);
            lastStepEmpty = true;
            continue;
        }
        if (PickCoded(lit, 0, 255, false, &s)) {
            lit.Put(w, s);
            produced += 1;
            lastStepEmpty = false;
        }
    }
    // Taken before the trailing tables below, which can change multimedia_ again.
    const bool switchedToMultimedia = multimedia_ && !startsInMultimedia;
    uint32_t s;
    // One more literal puts output after the empty step, so that the step does run.
    if (lastStepEmpty && !multimedia_ && PickCoded(codes_.literal, 0, 255, false, &s)) {
        codes_.literal.Put(w, s);
        produced += 1;
    }
    // Trailing tables add no output; they set the state in which a following solid entry begins.
    if ((int)(rng_() % 100) < shape.trailingPercent) {
        if (multimedia_) {
            if (channel0_.Has(256)) {
                channel0_.Put(w, 256);
                WriteTables(w, shape);
            }
        } else if (codes_.literal.Has(269)) {
            codes_.literal.Put(w, 269);
            WriteTables(w, shape);
        }
    }
    PackedEntry e;
    e.packed = w.Bytes();
    e.solid = solid ? 1 : 0;
    // A step that would begin in a multimedia block ends the loop instead. An entry that switches
    // to one on the way asks for a byte more, so that the loop runs the switch and then stops;
    // one that starts in one may ask for 0 or 1 bytes and delivers none.
    e.expectedOutput = (int64_t)produced;
    e.unpackedSize = (int32_t)produced;
    if (switchedToMultimedia) e.unpackedSize += 1;
    if (startsInMultimedia) e.unpackedSize = (int32_t)(rng_() % 2);
    return e;
}

// Applies one kind of damage and leaves expectedOutput as it was.
void DamageEntry(std::mt19937& rng, PackedEntry& e) {
    switch (rng() % 6) {
    case 0:
    case 1: {
        int flips = 1 + (int)(rng() % 4);
        // Two flips can hit the same bit and cancel out.
        for (int i = 0; i < flips && !e.packed.empty(); i++) e.packed[rng() % e.packed.size()] ^= (uint8_t)(1u << (rng() % 8));
        break;
    }
    case 2:
        // The new size is below the old one, so at least one byte is lost.
        if (!e.packed.empty()) e.packed.resize(rng() % e.packed.size());
        break;
    case 3:
        // Here packed stays complete and only available is set, to less than its size.
        e.available = e.packed.empty() ? 0 : (int64_t)(rng() % e.packed.size());
        break;
    case 4: {
        static const int32_t sizes[] = {0, 1, 0x7FFFFFFF, -1};
        // Half the time a fixed size, otherwise the current one moved by -300 to 300.
        e.unpackedSize = rng() % 2 ? sizes[rng() % 4] : e.unpackedSize + (int32_t)(rng() % 601) - 300;
        break;
    }
    default:
        // Overwrites from a random position to the end; drawing the full size changes nothing.
        for (size_t i = rng() % (e.packed.size() + 1); i < e.packed.size(); i++) e.packed[i] = (uint8_t)rng();
        break;
    }
}
