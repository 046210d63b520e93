/*
 * Keeps a uniquely named folder under the system's temp directory for as long as an object lives,
 * and moves files between disk and byte vectors. String paths are UTF-8 and files are opened in
 * binary mode, so bytes survive a round trip unchanged.
 */
#include "pack/temp_folder.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace packtest {

TempFolder::TempFolder() {
    static std::atomic<int> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The counter separates folders created by one process within the same clock tick.
    path_ = fs::temp_directory_path() / ("ksrn-pack-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(path_);
}

TempFolder::~TempFolder() {
    // The error_code overloads keep filesystem errors from throwing out of the destructor. Each
    // folder gets its permission before increment descends into it.
    std::error_code ec;
    // Folders made unwritable by a test get their permission back first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    fs::path p = fs::u8path(path);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
}

// A file that can't be opened reads as empty.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> TreeOf(const std::string& root) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> tree;
    fs::path r = fs::u8path(root);
    for (auto it = fs::recursive_directory_iterator(r); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), r).generic_u8string();
        if (it->is_directory()) tree.emplace_back(rel + "/", std::vector<uint8_t>());
        else tree.emplace_back(rel, ReadFile(it->path().u8string()));
    }
    // Directory iteration order is unspecified; sorting lets two trees be compared with ==.
    std::sort(tree.begin(), tree.end());
    return tree;
}

}  // namespace packtest
