/*
 * Makes installers for damage tests and inspects what a run leaves on disk. A test packs a payload
 * into bytes, uses the archive offset that comes with them to split the archive into blocks, and
 * after a run compares the folder's files with what was packed. Files with a fixed time and mode
 * act as tripwires: they are created before a run and compared after it, and the surroundings
 * check combines two of them with folder listings. Silencing swaps descriptors 1 and 2, so it
 * affects the whole process until its object is destroyed.
 */
#include "harden/harden_support.h"

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "pack/setup_builder.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

// Defined only in sanitized builds.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace harden {

// Returns empty bytes on failure and then leaves *stubSize unset, so callers must test the result
// first. The payload folder is wiped on entry, otherwise files of an earlier call with the same
// work folder would be packed too.
Bytes BuildInstaller(const std::vector<PayloadFile>& files, const std::string& work, size_t* stubSize, bool solid,
                     bool store, bool record, const std::string& stubPath) {
    const std::string payload = work + "/payload";
    fs::remove_all(payload);
    fs::create_directories(payload);
    for (const auto& f : files) {
        fs::path p = fs::path(payload) / f.name;
        // A trailing slash marks a folder entry, which is made even if no file lies in it. Names
        // must not be empty, since back() needs a character.
        if (f.name.back() == '/') {
            fs::create_directories(p);
            continue;
        }
        fs::create_directories(p.parent_path());
        testsupport::WriteFile(p.string(), f.data);
    }
    // A program image of 512 bytes: "MZ" and bytes that hold no 0x52, so nothing in it looks
    // like the start of an archive.
    Bytes stub(512);
    // The remainder is at most 0x4F, which stays below 0x52.
    for (size_t i = 0; i < stub.size(); i++) stub[i] = (uint8_t)(i % 0x50);
    stub[0] = 'M';
    stub[1] = 'Z';
    testsupport::WriteFile(work + "/stub.bin", stub);
    if (!stubPath.empty() && !testsupport::ReadFile(stubPath, &stub)) {
        fprintf(stderr, "BuildInstaller: cannot read %s\n", stubPath.c_str());
        return Bytes();
    }

    pack::BuildOptions o;
    o.inputDir = payload;
    o.outputPath = work + "/Setup.exe";
    o.stubPath = stubPath.empty() ? work + "/stub.bin" : stubPath;
    o.solid = solid;
    o.store = store;
    o.record = record;
    o.haveSourceDateEpoch = true;
    o.sourceDateEpoch = 1268641820;   // 2010-03-15 08:30:20 UTC
    pack::BuildReport report;
    std::string error;
    Bytes out;
    if (!pack::BuildSetup(o, &report, &error) || !testsupport::ReadFile(o.outputPath, &out)) {
        fprintf(stderr, "BuildInstaller: %s\n", error.c_str());
        return Bytes();
    }
    *stubSize = stub.size();
    return out;
}

// Walks from block to block by the sizes in the headers, all little-endian. The 20 bytes required
// are the 7-byte marker and a 13-byte main header; with a main header size of 13 the first block
// starts at archiveStart + 20. A block that runs past the end is dropped and ends the walk.
std::vector<Block> ParseBlocks(const Bytes& b, size_t archiveStart) {
    std::vector<Block> blocks;
    if (archiveStart + 20 > b.size()) return blocks;
    size_t mainSize = b[archiveStart + 7 + 5] | b[archiveStart + 7 + 6] << 8;
    size_t at = archiveStart + 7 + mainSize;
    while (at + 7 <= b.size()) {
        Block k;
        k.start = at;
        k.type = b[at + 2];
        k.flags = (uint16_t)(b[at + 3] | b[at + 4] << 8);
        size_t headerSize = b[at + 5] | b[at + 6] << 8;
        uint64_t dataSize = 0;
        // This flag says that a four-byte data size follows the 7 common header bytes. A header of
        // 43 bytes with 100 bytes of data at offset 20 therefore ends at 163.
        if (k.flags & 0x8000) {
            if (at + 11 > b.size()) break;
            dataSize = (uint64_t)b[at + 7] | (uint64_t)b[at + 8] << 8 | (uint64_t)b[at + 9] << 16 | (uint64_t)b[at + 10] << 24;
        }
        if (k.type == 0x74 && at + 32 <= b.size()) {
            size_t nameLength = b[at + 26] | b[at + 27] << 8;
            if (at + 32 + nameLength <= b.size()) k.name.assign(b.begin() + at + 32, b.begin() + at + 32 + nameLength);
        }
        k.end = at + headerSize + dataSize;
        // A header size below 7 must stop the walk: with size 0 and no data, k.end would equal at
        // and the loop would never advance.
        if (headerSize < 7 || k.end > b.size()) break;
        blocks.push_back(k);
        at = k.end;
    }
    return blocks;
}

// An iteration error ends the loop, so a missing folder gives an empty map.
std::map<std::string, Bytes> ReadTree(const std::string& folder) {
    std::map<std::string, Bytes> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        Bytes b;
        testsupport::ReadFile(it->path().string(), &b);
        files[fs::relative(it->path(), folder).generic_string()] = b;
    }
    return files;
}

std::vector<std::string> ListTree(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        names.push_back(fs::relative(it->path(), folder).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

void KnownFile::Create() const {
    // Lets an existing read-only file be rewritten; if there is none yet, the call just fails.
    chmod(path.c_str(), 0600);
    testsupport::WriteFile(path, content);
    chmod(path.c_str(), mode);
    // The time is set after the write, which would otherwise replace it with the current time.
    struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), t, 0);
}

std::string KnownFile::Changed() const {
    struct stat st;
    // lstat does not follow links, so a symbolic link put in the file's place is reported even if
    // it leads to equal content.
    if (lstat(path.c_str(), &st) != 0) return path + " is gone";
    if (!S_ISREG(st.st_mode)) return path + " is no longer a file";
    if (st.st_mtime != mtime) return path + ": time changed";
    // The mask drops the file type bits: 0100644 becomes 0644.
    if ((st.st_mode & 07777) != mode) return path + ": mode changed";
    Bytes b;
    if (!testsupport::ReadFile(path, &b) || b != content) return path + ": content changed";
    return std::string();
}

Surroundings::Surroundings(const std::string& root)
    : root_(root), up_(root + "/up"), target_(root + "/up/target"), installer_(root + "/Setup.exe") {
    fs::create_directories(target_);
    rootSentinel_ = {root_ + "/sentinel", testsupport::FromString("above the folder"), 1000000000, 0644};
    upSentinel_ = {up_ + "/sentinel", testsupport::FromString("next to the folder"), 1000000000, 0600};
    rootSentinel_.Create();
    upSentinel_.Create();
}

std::string Surroundings::Check() const {
    // Sentinels go first: if a folder has vanished, its missing sentinel is reported before
    // directory_iterator could throw on it.
    std::string problem = rootSentinel_.Changed() + upSentinel_.Changed();
    if (!problem.empty()) return problem;
    std::vector<std::string> root, up;
    for (const auto& e : fs::directory_iterator(root_)) root.push_back(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(up_)) up.push_back(e.path().filename().string());
    std::sort(root.begin(), root.end());
    std::sort(up.begin(), up.end());
    std::string list;
    // The expected names are in byte order, capital S before small s. Setup.exe is among them, so
    // the installer must have been written before the check.
    if (root != std::vector<std::string>{"Setup.exe", "sentinel", "up"}) {
        for (const auto& n : root) list += " " + n;
        return "the installer's folder now holds" + list;
    }
    if (up != std::vector<std::string>{"sentinel", "target"}) {
        for (const auto& n : up) list += " " + n;
        return "the folder above the target now holds" + list;
    }
    return std::string();
}

QuietOutput::QuietOutput() {
    // Text still buffered belongs to the real output, so it is flushed before the descriptors
    // change.
    fflush(stdout);
    fflush(stderr);
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
    // The weak symbol is null when no sanitizer is linked in. The descriptor number travels as a
    // pointer value.
    if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(savedErr_)));
}

QuietOutput::~QuietOutput() {
    // Flushed while 1 and 2 still lead to /dev/null, so buffered text cannot appear after the
    // restore.
    fflush(stdout);
    fflush(stderr);
    if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(2)));
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    // Left open, these would make the sweep's descriptor comparison report a leak.
    close(savedOut_);
    close(savedErr_);
}

}  // namespace harden
