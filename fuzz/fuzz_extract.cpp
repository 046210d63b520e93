// The whole extraction driver over whole installer bytes, on the memory file system behind the
// platform seam (no disk: many times the runs a second of real files). The run must end, and
// whatever it writes must stay inside the installation folder. The folder lies three levels
// down, with a sentinel at each level above it and an existing settings file in it.
//
//   /scratch/            Setup.exe  sentinel  up/
//   /scratch/up/         sentinel  in/
//   /scratch/up/in/      sentinel  target/
//   /scratch/up/in/target/KSRNZIP.SET   (the user's settings, read-only: never changed)
//
// Afterwards every file and folder outside the target is as it was, the settings file kept its
// bytes, time and read-only bit, and no stream is left open. The disk holds 32 MB of content, so
// an entry that unpacks to more fails as on a full disk. The language rows installed follow the
// input's length (all of them for most inputs), so that the deletion of unselected language
// files is reached too. Then mksetup test reads the same bytes: what it passes must not fail a
// checksum in the setup program. The large zero-filled blocks of a run (window, buffers,
// contexts) stay mapped from run to run (block_pool.cpp).
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>

#include "../tools/mksetup/commands.h"
#include "extract/driver.h"
#include "extract/selection.h"
#include "fuzz_support.h"
#include "platform/platform_memory.h"

using namespace fuzzsupport;

namespace {

const char kSentinel[] = "outside the installation folder";
const char kSettings[] = "[Kestrune]\r\nuser=settings\r\n";
const int64_t kSettingsTime = 1262304000;   // 2010-01-01
const size_t kDiskBytes = 32u << 20;

const std::string kScratch = "/scratch", kTarget = "/scratch/up/in/target";
const std::string kInstaller = kScratch + "/Setup.exe", kSettingsFile = kTarget + "/KSRNZIP.SET";

int devNull = -1;

}  // namespace

// Where a sanitizer reports (from the sanitizer runtime, when there is one).
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

namespace {

// The disk as each run starts: the installer, the sentinels, the target folder and its settings.
void PrepareDisk(const uint8_t* data, size_t size) {
    memoryfs::Reset(kDiskBytes + size);
    memoryfs::AddFile(kInstaller, std::string((const char*)data, size), false, kSettingsTime);
    for (const std::string& d : {kScratch, kScratch + "/up", kScratch + "/up/in"})
        memoryfs::AddFile(d + "/sentinel", kSentinel, false, kSettingsTime);
    memoryfs::AddFile(kSettingsFile, kSettings, true, kSettingsTime);
}

bool Inside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool KeptOutside(const std::string& path) { return !Inside(path, kTarget) || path == kSettingsFile; }

// Everything but the target's contents, to compare before and after a run.
std::map<std::string, memoryfs::Node> Outside() { return memoryfs::Snapshot(KeptOutside); }

std::string Describe(const std::map<std::string, memoryfs::Node>& before, const std::map<std::string, memoryfs::Node>& after) {
    std::string d;
    for (const auto& [path, node] : after) {
        auto it = before.find(path);
        if (it == before.end()) {
            d += " new:" + path;
        } else if (node != it->second) {
            d += " changed:" + path;
        }
    }
    for (const auto& entry : before)
        if (!after.count(entry.first)) d += " gone:" + entry.first;
    return d;
}

void Noop(void*, const char*) {}

// mksetup test with its console output sent nowhere.
int QuietTest(const std::string& path) {
    fflush(stdout);
    fflush(stderr);
    int out = dup(1), err = dup(2);
    dup2(devNull, 1);
    dup2(devNull, 2);
    int exitCode = TestInstaller(path);
    fflush(stdout);
    fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    return exitCode;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    devNull = open("/dev/null", O_WRONLY);
    // mksetup test's output goes nowhere (QuietTest); a sanitizer's report from within it must not.
    if (__sanitizer_set_report_fd) __sanitizer_set_report_fd((void*)(intptr_t)dup(2));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PrepareDisk(data, size);
    const std::map<std::string, memoryfs::Node> before = Outside();
    const unsigned skipRows = size % 8 == 5 ? 1 : size % 8 == 6 ? 2 : size % 8 == 7 ? 6 : 0;
    LanguageChoice languages;
    for (int k = 0; k < LanguageRows; k++) languages.count[k] = (skipRows >> k) & 1 ? 0 : 1;

    char folder[PathBufferSize];
    strcpy(folder, kTarget.c_str());
    ExtractReporter reporter = {nullptr, Noop, Noop};
    int result = ExtractPayload(&reporter, kInstaller.c_str(), folder, languages);
    FUZZ_CHECK(result == ExtractOk || result == ExtractStopped || result == ExtractNoArchive ||
                   result == ExtractBadChecksum || result == ExtractDamaged || result == ExtractNoCopyBuffer ||
                   result == ExtractIoError,
               std::to_string(result));
    // The archive record is checked before anything is created.
    if (result == ExtractDamaged) {
        size_t inTarget = 0;
        for (const auto& entry : memoryfs::Snapshot()) inTarget += Inside(entry.first, kTarget) ? 1 : 0;
        FUZZ_CHECK(inTarget == 1, "a damaged installer left " + std::to_string(inTarget - 1) + " new names in the folder");
    }
    FUZZ_CHECK(memoryfs::OpenStreams() == 0, "the extraction left a file open");
    int testExit = QuietTest(kInstaller);
    FUZZ_CHECK(testExit == 0 || testExit == 1, std::to_string(testExit));
    FUZZ_CHECK(testExit != 0 || result == ExtractOk || result == ExtractStopped,
               "mksetup test passed an installer whose extraction gave " + std::to_string(result));
    FUZZ_CHECK(memoryfs::OpenStreams() == 0, "mksetup test left a file open");

    const std::map<std::string, memoryfs::Node> after = Outside();
    FUZZ_CHECK(after == before, "outside the installation folder:" + Describe(before, after));
    // A run that ends with as many frees as allocations spares libFuzzer its leak search.
    memoryfs::Reset(0);
    return 0;
}
