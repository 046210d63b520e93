#include "pack/match_finder.h"

#include "pack/lz_symbols.h"

namespace pack {

namespace {

enum { Hash2Size = 1 << 16, Hash3Bits = 16 };

inline uint32_t Read32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline uint32_t Hash3(const uint8_t* p) {
    return (((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16) * 0x9E3779B1u) >> (32 - Hash3Bits);
}
inline uint32_t Hash4(const uint8_t* p, int bits) { return (Read32(p) * 0x9E3779B1u) >> (32 - bits); }

}  // namespace

// Tree slots carry the class in their top bits: no two classes share a slot, and each class's
// slots lie together, which keeps a piece's tables in fewer cache lines.
uint32_t MatchFinder::Bucket2(const uint8_t* p) const {
    uint32_t two = (uint32_t)p[0] | (uint32_t)p[1] << 8;
    return tree_ ? Mix2(two) : two;
}

uint32_t MatchFinder::Bucket3(const uint8_t* p) const {
    if (!tree_) return Hash3(p);
    return ClassOfBytes(p[0], p[1]) << (Hash3Bits - FinderClassBits) | Hash3(p) >> FinderClassBits;
}

uint32_t MatchFinder::Bucket4(const uint8_t* p) const {
    if (!tree_) return Hash4(p, hashBits_);
    return ClassOfBytes(p[0], p[1]) << (hashBits_ - FinderClassBits) | Hash4(p, hashBits_ - FinderClassBits);
}

void MatchFinder::PrefetchBuckets(uint32_t pos, uint32_t avail) const {
    if (avail < 4) return;
    const uint8_t* p = Data(pos);
    __builtin_prefetch(&head2_[Bucket2(p)], 1);
    __builtin_prefetch(&head3_[Bucket3(p)], 1);
    __builtin_prefetch(&head4_[Bucket4(p)], 1);
}

void MatchFinder::PrefetchRoot(uint32_t pos, uint32_t avail, uint32_t minPos) const {
    if (avail < 4) return;
    uint32_t root = head4_[Bucket4(Data(pos))];
    uint32_t maxDist = pos - minPos;
    if (maxDist > MaxMatchDistance) maxDist = MaxMatchDistance;
    if (pos - root <= maxDist) {
        __builtin_prefetch(Data(root));
        if (tree_) __builtin_prefetch(&links_[2 * Slot(root)]);
    }
}

void MatchFinder::Configure(bool binaryTree, int hashBits, uint32_t depth, uint32_t niceLength) {
    tree_ = binaryTree;
    hashBits_ = hashBits;
    depth_ = depth;
    nice_ = niceLength;
    head2_.assign(Hash2Size, 0);
    head3_.assign(1u << Hash3Bits, 0);
    head4_.assign(1u << hashBits, 0);
    // Trees keep two links per position (the smaller and the larger subtree), chains one. A tree
    // slot serves a position of twice the window ago, never one in reach: classes entered on
    // other threads, some positions ahead, cannot overwrite what a walk still reads.
    linkMask_ = (tree_ ? 2 * LzWindowSize : LzWindowSize) - 1;
    links_.assign((size_t)(linkMask_ + 1) * (tree_ ? 2 : 1), 0);
}

uint32_t MatchFinder::Find(uint32_t pos, uint32_t avail, uint32_t minPos, MatchCandidate* out) {
    return Search<true>(pos, avail, minPos, out);
}

void MatchFinder::Skip(uint32_t pos, uint32_t avail, uint32_t minPos) { Search<false>(pos, avail, minPos, nullptr); }

template <bool Report>
uint32_t MatchFinder::Search(uint32_t pos, uint32_t avail, uint32_t minPos, MatchCandidate* out) {
    const uint8_t* cur = Data(pos);
    uint32_t maxDist = pos - minPos;
    if (maxDist > MaxMatchDistance) maxDist = MaxMatchDistance;
    uint32_t lenLimit = avail < nice_ ? avail : nice_;
    uint32_t count = 0;
    uint32_t best = 1;
    if (avail < 2) return 0;

    // The nearest earlier position with the same two bytes, then with the same three.
    uint32_t h2 = Bucket2(cur);
    uint32_t c2 = head2_[h2];
    head2_[h2] = pos;
    if (Report && pos - c2 <= maxDist) {
        best = CommonLength(Data(c2), cur, 2, lenLimit);
        out[count++] = MatchCandidate{best, pos - c2};
    }
    if (avail < 3) return count;
    uint32_t h3 = Bucket3(cur);
    uint32_t c3 = head3_[h3];
    head3_[h3] = pos;
    if (Report && c3 != c2 && pos - c3 <= maxDist) {
        const uint8_t* p3 = Data(c3);
        if (p3[0] == cur[0] && p3[1] == cur[1] && p3[2] == cur[2]) {
            uint32_t len = CommonLength(p3, cur, 3, lenLimit);
            if (len > best) {
                best = len;
                out[count++] = MatchCandidate{len, pos - c3};
            }
        }
    }
    if (avail < 4) return count;

    uint32_t h4 = Bucket4(cur);
    uint32_t candidate = head4_[h4];
    head4_[h4] = pos;

    if (!tree_) {
        // Positions come in order and the search waits on memory: fetch the next bucket while
        // this one is searched. (Trees are entered class by class: their owner fetches ahead.)
        if (avail >= 5) __builtin_prefetch(&head4_[Hash4(cur + 1, hashBits_)], 1);
        links_[Slot(pos)] = candidate;
        if (!Report || best >= lenLimit) return count;
        for (uint32_t steps = depth_; steps && pos - candidate <= maxDist; steps--) {
            const uint8_t* pb = Data(candidate);
            // Only a candidate that beats the best so far is worth comparing from the start.
            if (pb[best] == cur[best] && Read32(pb) == Read32(cur)) {
                uint32_t len = CommonLength(pb, cur, 4, lenLimit);
                if (len > best) {
                    best = len;
                    out[count++] = MatchCandidate{len, pos - candidate};
                    if (len >= lenLimit || count == MaxCandidates) break;
                }
            }
            uint32_t next = links_[Slot(candidate)];
            if (next >= candidate) break;   // a link overwritten by a newer position
            candidate = next;
        }
        return count;
    }

    // Binary tree: the new position becomes the root of its bucket; the walk splits the old tree
    // into the part that sorts below the new string (hung on its left link) and the part above
    // (on its right link). len0/len1 are the lengths already known equal on either side.
    uint32_t* left = &links_[2 * Slot(pos)];
    uint32_t* right = left + 1;
    uint32_t len0 = 0, len1 = 0;
    for (uint32_t steps = depth_;; steps--) {
        uint32_t delta = pos - candidate;
        if (steps == 0 || delta > maxDist) {
            *left = 0;
            *right = 0;
            break;
        }
        uint32_t* pair = &links_[2 * Slot(candidate)];
        const uint8_t* pb = Data(candidate);
        uint32_t len = len0 < len1 ? len0 : len1;
        if (pb[len] == cur[len]) {
            len = CommonLength(pb, cur, len + 1, lenLimit);
            if (Report && len > best) {
                best = len;
                if (count < MaxCandidates) out[count++] = MatchCandidate{len, delta};
            }
            if (len >= lenLimit) {
                // Equal up to the limit: the candidate's subtrees become the new node's.
                *left = pair[0];
                *right = pair[1];
                break;
            }
        }
        if (pb[len] < cur[len]) {
            *left = candidate;
            left = pair + 1;
            candidate = *left;
            len0 = len;
        } else {
            *right = candidate;
            right = pair;
            candidate = *right;
            len1 = len;
        }
    }
    return count;
}

}  // namespace pack
