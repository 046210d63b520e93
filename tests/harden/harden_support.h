// Shared by the damaged-installer sweep and the fault tests: real installers made by the
// builder, the blocks of an installer, the files below a folder, and the surroundings of an
// installation folder that no run may touch.
#ifndef KSRN_TESTS_HARDEN_HARDEN_SUPPORT_H
#define KSRN_TESTS_HARDEN_HARDEN_SUPPORT_H

#include <stdint.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "support/archive_bytes.h"

namespace harden {

using testsupport::Bytes;

struct PayloadFile {
    std::string name;   // "/" between folders
    Bytes data;
};

// Writes the files below work/payload and packs them with the builder behind a small program
// image into work/Setup.exe: compressed (solid unless told otherwise) or stored. Returns the
// installer's bytes; *stubSize gets the offset of the archive.
// record: the installer record that installers carry; off for one made before it existed.
// stubPath: a real program image in place of the small one.
Bytes BuildInstaller(const std::vector<PayloadFile>& files, const std::string& work, size_t* stubSize,
                     bool solid = true, bool store = false, bool record = true, const std::string& stubPath = "");

// The blocks behind the main header, by their own sizes.
struct Block {
    size_t start = 0, end = 0;
    uint8_t type = 0;
    uint16_t flags = 0;
    std::string name;   // file blocks: the name as stored
};
std::vector<Block> ParseBlocks(const Bytes& installer, size_t archiveStart);

// Regular files below a folder: path relative to it ("/" separators) -> content.
std::map<std::string, Bytes> ReadTree(const std::string& folder);
// Every path below a folder, folders included, relative, sorted.
std::vector<std::string> ListTree(const std::string& folder);

// A file whose content, time and mode are known, to show that a run left it alone.
struct KnownFile {
    std::string path;
    Bytes content;
    time_t mtime = 0;
    unsigned mode = 0;
    void Create() const;
    // Empty when unchanged, else what changed.
    std::string Changed() const;
};

// The folders around an installation folder root/up/target: a sentinel in root and in up, and
// nothing else but the installer (in root) and target. Check() tells what a run changed there.
class Surroundings {
public:
    explicit Surroundings(const std::string& root);
    const std::string& target() const { return target_; }
    const std::string& installer() const { return installer_; }
    std::string Check() const;

private:
    std::string root_, up_, target_, installer_;
    KnownFile rootSentinel_, upSentinel_;
};

// Sends stdout and stderr to /dev/null while alive (the builder's commands report there). A
// sanitizer's report still reaches the real stderr, so a death in between is explained.
class QuietOutput {
public:
    QuietOutput();
    ~QuietOutput();

private:
    int savedOut_, savedErr_;
};

}  // namespace harden

#endif
