#include "pack/stream_checker.h"

#include <string.h>

#include "unpack/lz_format.h"

namespace packtest {

StreamChecker::StreamChecker() : window_(LzWindowSize, 0) {
    memset(previous_, 0, sizeof(previous_));
    memset(recent_, 0, sizeof(recent_));
}

// Bytes past the packed data read as 0xA5: a stream that depends on them is caught by its
// output, since a real decoder sees whatever its buffer held.
uint32_t StreamChecker::Peek() {
    uint32_t v = 0;
    uint64_t byte = bitPos_ >> 3;
    for (int i = 0; i < 3; i++) {
        uint64_t at = byte + i;
        v = (v << 8) | (at < in_->size() ? (*in_)[at] : 0xA5);
    }
    return (v >> (8 - (bitPos_ & 7))) & 0xFFFF;
}

void StreamChecker::Consume(uint32_t n) { bitPos_ += n; }

uint32_t StreamChecker::Bits(uint32_t n) {
    if (n == 0) return 0;
    uint32_t v = Peek() >> (16 - n);
    Consume(n);
    return v;
}

void StreamChecker::Build(const uint8_t* lengths, uint32_t count, Table* t) {
    uint32_t perLength[16] = {0};
    for (uint32_t s = 0; s < count; s++) perLength[lengths[s] & 15]++;
    perLength[0] = 0;
    t->limits[0] = 0;
    t->firstIndex[0] = 0;
    uint32_t n = 0;
    for (int len = 1; len < 16; len++) {
        n = (n + perLength[len]) * 2;
        uint32_t limit = n << (15 - len);
        t->limits[len] = limit > 0xFFFF ? 0xFFFF : limit;
        t->firstIndex[len] = t->firstIndex[len - 1] + perLength[len - 1];
    }
    uint32_t cursor[16];
    memcpy(cursor, t->firstIndex, sizeof(cursor));
    for (uint32_t s = 0; s < count; s++)
        if (lengths[s]) t->symbols[cursor[lengths[s]]++] = s;
    t->count = count;
    memcpy(t->lengths, lengths, count);
}

uint32_t StreamChecker::Symbol(const Table& t) {
    uint32_t b = Peek() & 0xFFFE;
    uint32_t len = 15;
    for (uint32_t l = 1; l <= 14; l++) {
        if (b < t.limits[l]) {
            len = l;
            break;
        }
    }
    uint32_t index = ((b - t.limits[len - 1]) >> (16 - len)) + t.firstIndex[len];
    // A valid stream only reaches slots that hold a symbol of exactly this length.
    uint32_t coded = 0;
    for (uint32_t s = 0; s < t.count; s++) coded += t.lengths[s] != 0;
    if (index >= coded || t.lengths[t.symbols[index]] != len) {
        if (error_.empty()) error_ = "a code was read that the table does not define";
    }
    Consume(len);
    return index < t.count ? t.symbols[index] : t.symbols[0];
}

bool StreamChecker::LoadTables() {
    tableBlocks_++;
    uint32_t h = Peek();
    if (h & 0x8000) {
        error_ = "multimedia table block";
        return false;
    }
    if (!(h & 0x4000)) memset(previous_, 0, sizeof(previous_));
    else keptTableBlocks_++;
    Consume(2);
    uint8_t bl[19];
    for (int i = 0; i < 19; i++) bl[i] = (uint8_t)Bits(4);
    Build(bl, 19, &bitLengthTable_);
    uint8_t work[1028];
    memcpy(work, previous_, sizeof(work));
    int i = 0;
    const int n = LzTableLengths;
    while (i < n) {
        uint32_t s = Symbol(bitLengthTable_);
        if (s < 16) {
            work[i] = (uint8_t)((previous_[i] + s) & 15);
            i++;
        } else if (s == 16) {
            if (i == 0) {
                error_ = "a repeat code as the first length";
                return false;
            }
            uint32_t k = Bits(2) + 3;
            while (k-- && i < n) {
                work[i] = work[i - 1];
                i++;
            }
        } else {
            uint32_t k = s == 17 ? Bits(3) + 3 : Bits(7) + 11;
            while (k-- && i < n) work[i++] = 0;
        }
    }
    Build(work, LzLiteralSymbols, &literal_);
    Build(work + 298, LzDistanceSymbols, &distance_);
    Build(work + 346, LzRepeatSymbols, &repeat_);
    memcpy(previous_, work, sizeof(previous_));
    haveTables_ = true;
    return error_.empty();
}

void StreamChecker::Match(uint32_t len, uint32_t dist) {
    recent_[cursor_ & 3] = dist;
    cursor_++;
    lastDist_ = dist;
    lastLen_ = len;
    for (uint32_t k = 0; k < len; k++) {
        uint8_t b = window_[(windowPos_ - dist) & LzWindowMask];
        window_[windowPos_] = b;
        out_->push_back(b);
        windowPos_ = (windowPos_ + 1) & LzWindowMask;
    }
}

bool StreamChecker::DecodeEntry(const std::vector<uint8_t>& packed, uint32_t unpackedSize, bool solid,
                                std::vector<uint8_t>* out) {
    in_ = &packed;
    out_ = out;
    bitPos_ = 0;
    error_.clear();
    if (!solid) {
        memset(recent_, 0, sizeof(recent_));
        cursor_ = lastLen_ = lastDist_ = 0;
        std::fill(window_.begin(), window_.end(), 0);
        memset(previous_, 0, sizeof(previous_));
        windowPos_ = 0;
        if (!LoadTables()) return false;
    } else if (!haveTables_) {
        error_ = "a solid entry with no tables before it";
        return false;
    }
    int64_t remaining = (int64_t)unpackedSize;
    while (remaining > 0) {
        if (bitPos_ > packed.size() * 8) {
            error_ = "symbols consumed past the packed data";
            return false;
        }
        size_t before = out->size();
        uint32_t s = Symbol(literal_);
        if (s < 256) {
            window_[windowPos_] = (uint8_t)s;
            out->push_back((uint8_t)s);
            windowPos_ = (windowPos_ + 1) & LzWindowMask;
        } else if (s >= 270) {
            uint32_t c = s - 270;
            uint32_t len = kLzLengthBase[c] + 3 + Bits(kLzLengthBits[c]);
            uint32_t d = Symbol(distance_);
            uint32_t dist = kLzDistanceBase[d] + 1 + Bits(kLzDistanceBits[d]);
            if (dist >= 0x40000) len++;
            if (dist >= 0x2000) len++;
            Match(len, dist);
        } else if (s == 269) {
            if (!LoadTables()) return false;
        } else if (s == 256) {
            Match(lastLen_, lastDist_);
        } else if (s < 261) {
            uint32_t dist = recent_[(cursor_ - (s - 256)) & 3];
            uint32_t c = Symbol(repeat_);
            uint32_t len = kLzLengthBase[c] + 2 + Bits(kLzLengthBits[c]);
            if (dist >= 0x40000) len++;
            if (dist >= 0x2000) len++;
            if (dist >= 0x101) len++;
            Match(len, dist);
        } else {
            uint32_t j = s - 261;
            uint32_t dist = kLzShortBase[j] + 1 + Bits(kLzShortBits[j]);
            Match(2, dist);
        }
        remaining -= (int64_t)(out->size() - before);
        if (!error_.empty()) return false;
    }
    if (bitPos_ > packed.size() * 8) {
        error_ = "symbols consumed past the packed data";
        return false;
    }
    if (out->size() != unpackedSize) {
        error_ = "a match ran past the end of the entry";
        return false;
    }
    // The end-of-entry check: with five or more bytes left from the current byte the decoder
    // reads one more symbol. The encoder leaves at most the padded last byte.
    if (packed.size() >= (bitPos_ >> 3) + 5) {
        error_ = "five or more packed bytes left after the last symbol";
        return false;
    }
    return true;
}

}  // namespace packtest
