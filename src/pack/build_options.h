// What a build is asked to make, and what it reports having made.
#ifndef KSRN_PACK_BUILD_OPTIONS_H
#define KSRN_PACK_BUILD_OPTIONS_H

#include <stdint.h>

#include <functional>
#include <string>

#include "pack/work_watch.h"

namespace pack {

struct BuildOptions {
    std::string inputDir;
    std::string outputPath;
    std::string stubPath;          // any file (the setup program's image); may be empty (0 bytes)
    int level = 5;
    int threads = 0;               // the encoder's threads, any count; 0: one per processor.
                                   // The output is the same for every count
    bool store = false;            // every entry stored
    bool solid = true;
    bool record = true;            // the archive record (length and CRC-32); off only for tests
    bool haveSourceDateEpoch = false;
    int64_t sourceDateEpoch = 0;   // time stamps are clamped to it and written in UTC
    std::function<void(const std::string&)> warn;
    std::function<void(uint64_t done, uint64_t total)> progress;
    WorkWatch* watch = nullptr;    // the benchmarks' view of the encoder's parallel work
};

struct BuildReport {
    uint32_t files = 0;
    uint32_t folders = 0;          // directory entries (empty folders)
    uint32_t stored = 0;           // file entries stored
    uint64_t unpackedBytes = 0;
    uint64_t stubBytes = 0;
    uint64_t installerBytes = 0;
};

}  // namespace pack

#endif
