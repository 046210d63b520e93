// Match finding over the encoder's history: binary trees (every position sorted into a tree of
// its hash bucket, so that one walk yields the longest matches at the smallest distances) or
// hash chains (cheaper, for the fast levels). Direct tables of 2-byte and 3-byte strings add the
// nearest short matches, which the format codes cheaply.
//
// Positions are absolute 32-bit counters chosen by the owner (never below FirstPosition, so
// that an empty slot, 0, lies out of reach). The owner keeps the bytes of positions
// [pos - MaxMatchDistance, pos + avail) readable through Data().
#ifndef KSRN_PACK_MATCH_FINDER_H
#define KSRN_PACK_MATCH_FINDER_H

#include <stdint.h>
#include <string.h>

#include <vector>

#if defined(__linux__)
#include <stdlib.h>
#include <sys/mman.h>
#include <new>
#endif

namespace pack {

struct MatchCandidate {
    uint32_t len;
    uint32_t dist;   // pos - candidate position
};

enum {
    FirstPosition = 1u << 22,
    MaxCandidates = 64,
};

// The finder's tables are megabytes read at random, one node after another: on Linux they ask
// for 2 MB pages, so that the walks' address translations stay in the TLB. Where the system
// gives none the tables work as before.
template <class T>
struct LargeTableAllocator {
    using value_type = T;
    enum : size_t { PageBytes = 2u << 20 };
    LargeTableAllocator() = default;
    template <class U>
    LargeTableAllocator(const LargeTableAllocator<U>&) {}
    T* allocate(size_t n) {
#if defined(__linux__)
        if (n * sizeof(T) >= PageBytes) {
            void* p = nullptr;
            if (posix_memalign(&p, PageBytes, n * sizeof(T)) != 0) throw std::bad_alloc();
            madvise(p, n * sizeof(T), MADV_HUGEPAGE);
            return static_cast<T*>(p);
        }
#endif
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) {
#if defined(__linux__)
        if (n * sizeof(T) >= PageBytes) {
            free(p);
            return;
        }
#endif
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const LargeTableAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const LargeTableAllocator<U>&) const { return false; }
};

struct FinderSettings {
    bool tree;          // binary trees, else hash chains
    int hashBits;       // of the 4-byte buckets
    uint32_t depth;     // candidates visited per search
    uint32_t nice;      // a match this long ends the search
    // Trees: also report, among the others, up to eight candidates of at least 4 bytes that are
    // no longer than one before them (the walk meets them farther away): the same bytes at
    // another distance, which may run on where the nearer one stops after a changed byte or two.
    bool sideCandidates = false;
};

class MatchFinder {
public:
    // Starts over with empty tables.
    void Configure(const FinderSettings& settings);
    void SetData(const uint8_t* data, uint32_t base) { data_ = data; base_ = base; }

    // Finds matches at pos and enters pos. avail: readable bytes from pos on (at least 1);
    // minPos: the oldest position a match may start at. Writes candidates with strictly
    // increasing lengths, each at the smallest distance seen for that length (side candidates,
    // when asked for, come between them); returns the count.
    uint32_t Find(uint32_t pos, uint32_t avail, uint32_t minPos, MatchCandidate* out);
    // Enters pos without reporting.
    void Skip(uint32_t pos, uint32_t avail, uint32_t minPos);

    uint32_t NiceLength() const { return nice_; }

private:
    const uint8_t* Data(uint32_t pos) const { return data_ + (pos - base_); }
    template <bool Report>
    uint32_t Search(uint32_t pos, uint32_t avail, uint32_t minPos, MatchCandidate* out);

    bool tree_ = true;
    int hashBits_ = 20;
    uint32_t depth_ = 32;
    uint32_t nice_ = 128;
    bool side_ = false;
    const uint8_t* data_ = nullptr;
    uint32_t base_ = 0;
    std::vector<uint32_t> head2_, head3_;
    std::vector<uint32_t, LargeTableAllocator<uint32_t>> head4_, links_;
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
