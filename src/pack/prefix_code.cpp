#include "pack/prefix_code.h"

#include <algorithm>
#include <vector>

namespace pack {

namespace {

// One item of a package-merge list: a leaf (a symbol) or a package of two items of the level
// below.
struct Item {
    uint64_t weight;
    int32_t leaf;     // index into the sorted leaves, or -1 for a package
    int32_t left;     // packages: the two items they were made of, in the node pool
    int32_t right;
};

}  // namespace

void BuildCodeLengths(const uint32_t* freq, size_t count, int maxLength, uint8_t* lengths) {
    std::vector<uint32_t> used;
    for (size_t s = 0; s < count; s++) {
        lengths[s] = 0;
        if (freq[s]) used.push_back((uint32_t)s);
    }
    if (used.empty()) return;
    if (used.size() <= 2) {
        for (uint32_t s : used) lengths[s] = 1;
        return;
    }
    // Leaves sorted by weight; ties by symbol number keep the result reproducible.
    std::stable_sort(used.begin(), used.end(), [&](uint32_t a, uint32_t b) { return freq[a] < freq[b]; });
    const size_t n = used.size();

    std::vector<Item> pool;
    pool.reserve(n * (size_t)maxLength * 2);
    std::vector<int32_t> leaves(n);
    for (size_t i = 0; i < n; i++) {
        leaves[i] = (int32_t)pool.size();
        pool.push_back(Item{freq[used[i]], (int32_t)i, -1, -1});
    }
    // Level by level: pair up the items of the current list and merge the packages with the
    // leaves. After maxLength - 1 rounds the cheapest 2n - 2 items of the list give the lengths.
    std::vector<int32_t> list = leaves, packages, merged;
    for (int level = 1; level < maxLength; level++) {
        packages.clear();
        for (size_t i = 0; i + 1 < list.size(); i += 2) {
            const Item& a = pool[list[i]];
            const Item& b = pool[list[i + 1]];
            packages.push_back((int32_t)pool.size());
            pool.push_back(Item{a.weight + b.weight, -1, list[i], list[i + 1]});
        }
        merged.clear();
        size_t i = 0, j = 0;
        while (i < leaves.size() || j < packages.size()) {
            // A leaf goes before a package of the same weight.
            if (j == packages.size() ||
                (i < leaves.size() && pool[leaves[i]].weight <= pool[packages[j]].weight)) {
                merged.push_back(leaves[i++]);
            } else {
                merged.push_back(packages[j++]);
            }
        }
        list.swap(merged);
    }
    std::vector<uint32_t> depth(n, 0);
    std::vector<int32_t> stack;
    const size_t take = 2 * n - 2;
    for (size_t k = 0; k < take && k < list.size(); k++) {
        stack.push_back(list[k]);
        while (!stack.empty()) {
            const Item& it = pool[stack.back()];
            stack.pop_back();
            if (it.leaf >= 0) {
                depth[it.leaf]++;
            } else {
                stack.push_back(it.left);
                stack.push_back(it.right);
            }
        }
    }
    for (size_t i = 0; i < n; i++) lengths[used[i]] = (uint8_t)depth[i];
}

void AssignCanonicalCodes(const uint8_t* lengths, size_t count, uint16_t* codes) {
    uint32_t perLength[16] = {0};
    for (size_t s = 0; s < count; s++) perLength[lengths[s] & 15]++;
    perLength[0] = 0;
    uint32_t next[16] = {0};
    uint32_t code = 0;
    for (int len = 1; len < 16; len++) {
        code = (code + perLength[len - 1]) << 1;
        next[len] = code;
    }
    for (size_t s = 0; s < count; s++) {
        if (lengths[s]) codes[s] = (uint16_t)next[lengths[s]]++;
        else codes[s] = 0;
    }
}

}  // namespace pack
