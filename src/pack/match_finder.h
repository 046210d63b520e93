// Match finding over the encoder's history: binary trees (every position sorted into a tree of
// its hash bucket, so that one walk yields the longest matches at the smallest distances) or
// hash chains (cheaper, for the fast levels). Direct tables of 2-byte and 3-byte strings add the
// nearest short matches, which the format codes cheaply.
//
// Positions are absolute 32-bit counters chosen by the owner (never below FirstPosition, so
// that an empty slot, 0, lies out of reach). The owner keeps the bytes of positions
// [pos - MaxMatchDistance, pos + avail) readable through Data().
//
// Trees are split into classes by the first two bytes of a position: every table slot and every
// tree belongs to one class, so the positions of different classes may be entered on different
// threads, each class in position order, and every search finds what it would find alone.
#ifndef KSRN_PACK_MATCH_FINDER_H
#define KSRN_PACK_MATCH_FINDER_H

#include <stdint.h>
#include <string.h>

#include <vector>

namespace pack {

struct MatchCandidate {
    uint32_t len;
    uint32_t dist;   // pos - candidate position
};

enum {
    FirstPosition = 1u << 22,
    MaxCandidates = 64,
    FinderClassBits = 4,
    FinderClasses = 1 << FinderClassBits,
};

class MatchFinder {
public:
    // binaryTree: trees, else chains. depth: candidates visited per search. niceLength: a match
    // this long ends the search.
    void Configure(bool binaryTree, int hashBits, uint32_t depth, uint32_t niceLength);
    void SetData(const uint8_t* data, uint32_t base) { data_ = data; base_ = base; }

    // Finds matches at pos and enters pos. avail: readable bytes from pos on (at least 1);
    // minPos: the oldest position a match may start at. Writes candidates with strictly
    // increasing lengths, each at the smallest distance seen for that length; returns the count.
    uint32_t Find(uint32_t pos, uint32_t avail, uint32_t minPos, MatchCandidate* out);
    // Enters pos without reporting.
    void Skip(uint32_t pos, uint32_t avail, uint32_t minPos);

    uint32_t NiceLength() const { return nice_; }

    // The class of position pos (trees only; chains have one class).
    uint32_t ClassOf(uint32_t pos) const {
        const uint8_t* p = Data(pos);
        return tree_ ? ClassOfBytes(p[0], p[1]) : 0;
    }
    // Fetches what entering pos will read first: its bucket slots, and the root they hold.
    void PrefetchBuckets(uint32_t pos, uint32_t avail) const;
    void PrefetchRoot(uint32_t pos, uint32_t avail, uint32_t minPos) const;

private:
    // The two bytes mixed one to one (an odd multiplier is invertible modulo 2^16); the class is
    // the top bits of the mix.
    static uint32_t Mix2(uint32_t two) { return (two * 0x9E37u) & 0xFFFF; }
    static uint32_t ClassOfBytes(uint32_t a, uint32_t b) { return Mix2(a | b << 8) >> (16 - FinderClassBits); }
    uint32_t Bucket2(const uint8_t* p) const;
    uint32_t Bucket3(const uint8_t* p) const;
    uint32_t Bucket4(const uint8_t* p) const;
    uint32_t Slot(uint32_t pos) const { return pos & linkMask_; }
    const uint8_t* Data(uint32_t pos) const { return data_ + (pos - base_); }
    template <bool Report>
    uint32_t Search(uint32_t pos, uint32_t avail, uint32_t minPos, MatchCandidate* out);

    bool tree_ = true;
    int hashBits_ = 20;
    uint32_t depth_ = 32;
    uint32_t nice_ = 128;
    const uint8_t* data_ = nullptr;
    uint32_t base_ = 0;
    uint32_t linkMask_ = 0;
    std::vector<uint32_t> head2_, head3_, head4_, links_;
};

// Length of the common run of a and b, from `start` up to `limit` bytes.
inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t start, uint32_t limit) {
    uint32_t len = start;
    while (len + 8 <= limit) {
        uint64_t x, y;
        memcpy(&x, a + len, 8);
        memcpy(&y, b + len, 8);
        if (x != y) return len + ((uint32_t)__builtin_ctzll(x ^ y) >> 3);
        len += 8;
    }
    while (len < limit && a[len] == b[len]) len++;
    return len;
}

}  // namespace pack

#endif
