// Making an installer: packs a folder into the payload archive and joins it to the setup stub.
// Every failure is one line of text for the user; the output file appears only when the whole
// installer has been written (it is written beside the target and renamed at the end).
#ifndef KSRN_PACK_SETUP_BUILDER_H
#define KSRN_PACK_SETUP_BUILDER_H

#include <stdint.h>

#include <functional>
#include <string>

namespace pack {

struct BuildOptions {
    std::string inputDir;
    std::string outputPath;
    std::string stubPath;          // any file (the setup program's image); may be empty (0 bytes)
    int level = 5;
    bool store = false;            // every entry stored
    bool solid = true;
    bool record = true;            // the archive record (length and CRC-32); off only for tests
    bool haveSourceDateEpoch = false;
    int64_t sourceDateEpoch = 0;   // time stamps are clamped to it and written in UTC
    std::function<void(const std::string&)> warn;
    std::function<void(uint64_t done, uint64_t total)> progress;
};

struct BuildReport {
    uint32_t files = 0;
    uint32_t folders = 0;          // directory entries (empty folders)
    uint32_t stored = 0;           // file entries stored
    uint64_t unpackedBytes = 0;
    uint64_t stubBytes = 0;
    uint64_t installerBytes = 0;
};

// Returns false with *error set (one line, no trailing period) on failure; no output remains.
bool BuildSetup(const BuildOptions& options, BuildReport* report, std::string* error);

// The partly written output of a build in progress (empty when none), for a signal handler
// that must remove it: call RemovePendingOutput from the handler.
void RemovePendingOutput();

}  // namespace pack

#endif
