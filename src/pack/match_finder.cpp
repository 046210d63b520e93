#include "pack/match_finder.h"

#include "pack/lz_symbols.h"

namespace pack {

namespace {

enum { Hash2Size = 1 << 16, Hash3Bits = 16, MaxSideCandidates = 8 };

inline uint32_t Read32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline uint32_t Hash3(const uint8_t* p) {
    return (((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16) * 0x9E3779B1u) >> (32 - Hash3Bits);
}
inline uint32_t Hash4(const uint8_t* p, int bits) { return (Read32(p) * 0x9E3779B1u) >> (32 - bits); }
inline uint32_t Cyclic(uint32_t pos) { return pos & (LzWindowSize - 1); }

}  // namespace

void MatchFinder::Configure(const FinderSettings& settings) {
    tree_ = settings.tree;
    hashBits_ = settings.hashBits;
    depth_ = settings.depth;
    nice_ = settings.nice;
    side_ = settings.sideCandidates;
    head2_.assign(Hash2Size, 0);
    head3_.assign(1u << Hash3Bits, 0);
    head4_.assign(1u << hashBits_, 0);
    // Trees keep two links per position (the smaller and the larger subtree), chains one.
    links_.assign((size_t)LzWindowSize * (tree_ ? 2 : 1), 0);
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
    // The candidates of the 2- and 3-byte tables with their lengths, once compared: the tree
    // often holds them too, and their length is then known.
    uint32_t known2 = 0, len2 = 0, known3 = 0, len3 = 0;
    if (avail < 2) return 0;

    // The nearest earlier position with the same two bytes, then with the same three.
    uint32_t h2 = (uint32_t)cur[0] | (uint32_t)cur[1] << 8;
    uint32_t c2 = head2_[h2];
    head2_[h2] = pos;
    if (Report && pos - c2 <= maxDist) {
        best = CommonLength(Data(c2), cur, 2, lenLimit);
        out[count++] = MatchCandidate{best, pos - c2};
        known2 = c2;
        len2 = best;
    }
    if (avail < 3) return count;
    uint32_t h3 = Hash3(cur);
    uint32_t c3 = head3_[h3];
    head3_[h3] = pos;
    if (Report && c3 != c2 && pos - c3 <= maxDist) {
        const uint8_t* p3 = Data(c3);
        if (p3[0] == cur[0] && p3[1] == cur[1] && p3[2] == cur[2]) {
            uint32_t len = CommonLength(p3, cur, 3, lenLimit);
            known3 = c3;
            len3 = len;
            if (len > best) {
                best = len;
                out[count++] = MatchCandidate{len, pos - c3};
            }
        }
    }
    if (avail < 4) return count;

    uint32_t h4 = Hash4(cur, hashBits_);
    uint32_t candidate = head4_[h4];
    head4_[h4] = pos;
    // Positions come in order and the search waits on memory: fetch what the next positions
    // will read while this one is searched (three ahead the bucket, two ahead the root it holds,
    // one ahead the root's children).
    // (Chains are walked briefly or not at all: the next bucket is all they wait for.)
    if (!tree_) {
        if (avail >= 5) __builtin_prefetch(&head4_[Hash4(cur + 1, hashBits_)], 1);
    } else if (avail >= 7) {
        __builtin_prefetch(&head4_[Hash4(cur + 3, hashBits_)], 1);
        __builtin_prefetch(&head2_[(uint32_t)cur[1] | (uint32_t)cur[2] << 8], 1);
        __builtin_prefetch(&head3_[Hash3(cur + 1)], 1);
        uint32_t root2 = head4_[Hash4(cur + 2, hashBits_)];
        if (pos + 2 - root2 <= maxDist) {
            __builtin_prefetch(Data(root2));
            __builtin_prefetch(&links_[2 * Cyclic(root2)]);
        }
        uint32_t root1 = head4_[Hash4(cur + 1, hashBits_)];
        if (pos + 1 - root1 <= maxDist) {
            const uint32_t* pair = &links_[2 * Cyclic(root1)];
            for (int side = 0; side < 2; side++) {
                uint32_t child = pair[side];
                if (pos + 1 - child <= maxDist) {
                    __builtin_prefetch(Data(child));
                    __builtin_prefetch(&links_[2 * Cyclic(child)]);
                }
            }
        }
    }

    if (!tree_) {
        links_[Cyclic(pos)] = candidate;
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
            uint32_t next = links_[Cyclic(candidate)];
            if (next >= candidate) break;   // a link overwritten by a newer position
            candidate = next;
        }
        return count;
    }

    // Binary tree: the new position becomes the root of its bucket; the walk splits the old tree
    // into the part that sorts below the new string (hung on its left link) and the part above
    // (on its right link). len0/len1 are the lengths already known equal on either side.
    uint32_t* left = &links_[2 * Cyclic(pos)];
    uint32_t* right = left + 1;
    uint32_t len0 = 0, len1 = 0;
    uint32_t sides = 0;
    for (uint32_t steps = depth_;; steps--) {
        uint32_t delta = pos - candidate;
        if (steps == 0 || delta > maxDist) {
            *left = 0;
            *right = 0;
            break;
        }
        uint32_t* pair = &links_[2 * Cyclic(candidate)];
        const uint8_t* pb = Data(candidate);
        uint32_t len = len0 < len1 ? len0 : len1;
        if (pb[len] == cur[len]) {
            const uint32_t assumed = len;
            if (candidate == known2) len = len2;
            else if (candidate == known3) len = len3;
            else len = CommonLength(pb, cur, len + 1, lenLimit);
            // The walk takes the first min(len0, len1) bytes as equal, which holds only where the
            // tree is sorted that far: a position entered with fewer bytes in hand (at an entry's
            // end, or primed before a segment) replaced an equal node only that far. A candidate
            // to report is checked whole.
            if (Report && assumed > 0 && (len > best || (side_ && len >= 4)) && memcmp(pb, cur, assumed) != 0)
                len = CommonLength(pb, cur, 0, lenLimit);
            if (Report && len > best) {
                best = len;
                if (count < MaxCandidates) out[count++] = MatchCandidate{len, delta};
            } else if (Report && side_ && len >= 4 && sides < MaxSideCandidates && count < MaxCandidates) {
                sides++;
                out[count++] = MatchCandidate{len, delta};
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
