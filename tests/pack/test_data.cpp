/*
 * Produces input bytes for tests and reads and writes file trees. The generators draw from a small
 * seeded generator, so a size and seed give the same bytes on each run. They append whole words,
 * runs or copies until the size is reached, then cut the surplus, so the result has exactly n
 * bytes. Other input comes from the project's own source files.
 */
#include "pack/test_data.h"

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace packtest {

namespace {
// A xorshift generator. The + 1 gives seed 0 the state 1, since a state of 0 would stay 0 forever.
// Below needs a nonzero n.
struct Rng {
    uint64_t s;
    explicit Rng(uint32_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (uint32_t)(s >> 11);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};
}  // namespace

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    Rng r(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = (uint8_t)r.Next();
    return v;
}

std::vector<uint8_t> TextLike(size_t n, uint32_t seed) {
    static const char* words[] = {"the", "window", "match", "distance", "of", "a", "table", "block",
                                  "entry", "solid", "length", "code", "symbol", "and", "to", "in",
                                  "decoder", "Kestrune", "setup", "archive", "for", "with", "is"};
    Rng r(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const char* w = words[r.Below(sizeof(words) / sizeof(words[0]))];
        v.insert(v.end(), w, w + strlen(w));
        // Of 20 draws, one each gives a full stop, a comma or a newline; the other 17 give a
        // space.
        uint32_t p = r.Below(20);
        v.push_back(p == 0 ? '.' : p == 1 ? ',' : p == 2 ? '\n' : ' ');
    }
    v.resize(n);
    return v;
}

// Mixes random bytes, runs of one byte and copies from earlier output. The table's distances
// cluster around edges, such as 0x1FFF, 0x2000 and 0x2001, and the large ones are reached only
// once that much output exists.
std::vector<uint8_t> Structured(size_t n, uint32_t seed) {
    Rng r(seed);
    std::vector<uint8_t> v;
    v.reserve(n);
    static const uint32_t distances[] = {1, 2, 3, 4, 5, 200, 256, 257, 300, 0x1FFF, 0x2000, 0x2001,
                                         0x3FFFF, 0x40000, 0x40001, 0x80000, 0xFFFFF};
    while (v.size() < n) {
        uint32_t kind = r.Below(6);
        if (kind == 0 || v.size() < 16) {
            for (uint32_t k = r.Below(40) + 1; k--;) v.push_back((uint8_t)r.Next());
        } else if (kind == 1) {
            uint8_t b = (uint8_t)r.Next();
            for (uint32_t k = r.Below(300) + 2; k--;) v.push_back(b);
        } else {
            uint32_t d = distances[r.Below(sizeof(distances) / sizeof(distances[0]))];
            if (kind == 2) d = r.Below(64) + 1;
            // Before that, the copy starts at the first byte.
            if (d > v.size()) d = (uint32_t)v.size();
            uint32_t len = kind == 3 ? r.Below(300) + 2 : r.Below(12) + 2;
            size_t from = v.size() - d;
            // Reads bytes this loop has just appended when d is below len: "abc" with d 3 and len
            // 7 adds "abcabca".
            for (uint32_t k = 0; k < len; k++) v.push_back(v[from + k]);
            if (r.Below(3) == 0) v.push_back((uint8_t)r.Next());
        }
    }
    v.resize(n);
    return v;
}

// Imitates data that repeats an earlier stretch with small edits, so matches at one distance are
// interrupted and resume.
std::vector<uint8_t> PatchedCopies(size_t n, uint32_t seed) {
    Rng r(seed);
    std::vector<uint8_t> v;
    v.reserve(n);
    static const uint32_t distances[] = {1, 3, 16, 255, 256, 257, 300, 0x1FFF, 0x2000, 0x2001, 0x3FFFF, 0x40000, 0x50000};
    while (v.size() < n) {
        if (v.size() < 64 || r.Below(8) == 0) {
            // Few byte values, as opcodes are: short matches everywhere compete with the copy.
            for (uint32_t k = r.Below(24) + 1; k--;) v.push_back((uint8_t)(r.Below(12) * 21));
            continue;
        }
        uint32_t d = r.Below(2) ? distances[r.Below(sizeof(distances) / sizeof(distances[0]))] : r.Below(4096) + 1;
        if (d > v.size()) d = (uint32_t)v.size();
        // Pieces of the copy with a few changed bytes between them; the copy keeps its distance.
        for (uint32_t piece = r.Below(6) + 1; piece--;) {
            for (uint32_t k = r.Below(20) + 2; k--;) {
                // The source moves along as v grows, so d stays the same through all the pieces.
                uint8_t b = v[v.size() - d];
                v.push_back(b);
            }
            for (uint32_t k = r.Below(4) + 1; k--;) {
                // Adds 21 to 231, never a multiple of 256, so the byte always differs from its
                // source: 231 + 42 wraps to 17.
                uint8_t b = (uint8_t)(v[v.size() - d] + 21 * (r.Below(11) + 1));
                v.push_back(b);
            }
        }
    }
    v.resize(n);
    return v;
}

std::vector<std::vector<uint8_t>> ProjectSources(size_t maxFiles) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    fs::path root = fs::path(KSRN_SOURCE_DIR) / "src";
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) names.push_back(it->path().string());
    }
    // Sorted before the cut, so the same files are chosen whatever order the walk found them in. A
    // missing folder yields no files.
    std::sort(names.begin(), names.end());
    if (names.size() > maxFiles) names.resize(maxFiles);
    std::vector<std::vector<uint8_t>> files;
    for (const std::string& name : names) {
        std::ifstream in(name, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    fs::path p = fs::u8path(path);
    // Parent folders are created as needed; an existing file is overwritten.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> TreeOf(const std::string& root) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> tree;
    fs::path r = fs::u8path(root);
    for (auto it = fs::recursive_directory_iterator(r); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), r).generic_u8string();
        // The trailing slash tells an empty folder from an empty file.
        if (it->is_directory()) tree.emplace_back(rel + "/", std::vector<uint8_t>());
        else tree.emplace_back(rel, ReadFile(it->path().u8string()));
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

}  // namespace packtest
