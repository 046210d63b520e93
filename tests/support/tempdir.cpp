/*
 * Creates a uniquely named scratch folder, hands out paths below it with native separators, and
 * deletes the tree when the object goes. The free functions are small helpers over streams and
 * std::filesystem. Those that take an error_code report trouble through their result or not at
 * all, instead of throwing.
 */
#include "support/tempdir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace testsupport {

char NativeSeparator() {
#ifdef _WIN32
    return '\\';
#else
    return '/';
#endif
}

static std::string Native(std::string p) {
    for (auto& c : p) {
        if (c == '/' || c == '\\') c = NativeSeparator();
    }
    return p;
}

TempDir::TempDir(const std::string& parent) {
    // The counter separates folders made within one clock tick of the same process; the clock
    // value separates runs. A name looks like ksrn-test-123456-0.
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path p = (parent.empty() ? fs::temp_directory_path() : fs::path(parent)) /
                 ("ksrn-test-" + std::to_string(stamp % 1000000007) + "-" + std::to_string(counter++));
    fs::create_directories(p);
    path_ = Native(p.string());
    while (path_.size() > 1 && path_.back() == NativeSeparator()) path_.pop_back();
}

TempDir::~TempDir() {
    // The error_code overloads keep exceptions from leaving the destructor, so cleanup is best
    // effort.
    std::error_code ec;
    // Read-only files and unwritable folders from attribute tests must not keep the folder alive.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Rights are added before the iterator steps on, because stepping on is what opens a
        // subfolder; the other order would fail on an unreadable one.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& relative) const {
    return path_ + NativeSeparator() + Native(relative);
}

// Replaces earlier content. The parent folder must exist already; MakeDirs can create it.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

void WriteFile(const std::string& path, const std::string& text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// On failure to open, the caller's vector keeps its old content; on success it is replaced.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    bytes->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// A missing file and an empty one both give an empty string; Exists tells them apart.
std::string ReadText(const std::string& path) {
    std::vector<uint8_t> b;
    if (!ReadFile(path, &b)) return std::string();
    return std::string(b.begin(), b.end());
}

// Links are followed, so a dangling link counts as absent, as does a path whose status cannot be
// read.
bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

void MakeDirs(const std::string& path) {
    std::error_code ec;
    fs::create_directories(fs::path(path), ec);
}

// Adds the owner's write bit and keeps the other permissions.
void MakeWritable(const std::string& path) {
    std::error_code ec;
    fs::permissions(fs::path(path), fs::perms::owner_write, fs::perm_options::add, ec);
}

}  // namespace testsupport
