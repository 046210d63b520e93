// The whole extraction driver over whole installer bytes, writing into a scratch folder: the run
// must end, and whatever it writes must stay inside the installation folder. The folder lies
// three levels down, with a sentinel at each level above it and an existing settings file in it.
//
//   scratch/            Setup.exe  sentinel  up/
//   scratch/up/         sentinel  in/
//   scratch/up/in/      sentinel  target/
//   scratch/up/in/target/KSRNZIP.SET   (the user's settings: never changed)
//
// The language rows installed follow the input's length (all of them for most inputs), so that
// the deletion of unselected language files is reached too. Then mksetup test reads the same
// bytes: what it passes must not fail a checksum in the setup program.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../tools/mksetup/commands.h"
#include "extract/driver.h"
#include "extract/selection.h"
#include "fuzz_support.h"

using namespace fuzzsupport;

namespace {

const char kSentinel[] = "outside the installation folder";
const char kSettings[] = "[Kestrune]\r\nuser=settings\r\n";
const time_t kSettingsTime = 1262304000;   // 2010-01-01

std::string scratch, up, in, target, installer, settings;
int devNull = -1;

void Check(const std::string& folder, const std::vector<std::string>& expected) {
    std::vector<std::string> names = ListFolder(folder);
    std::string list;
    for (const auto& n : names) list += " [" + n + "]";
    FUZZ_CHECK(names == expected, folder + " holds" + list);
    std::vector<uint8_t> b;
    FUZZ_CHECK(ReadWholeFile(folder + "/sentinel", &b) && b == std::vector<uint8_t>(kSentinel, kSentinel + sizeof kSentinel - 1),
               folder + "/sentinel changed");
}

void PrepareTarget() {
    mkdir(target.c_str(), 0755);
    WriteWholeFile(settings, (const uint8_t*)kSettings, sizeof kSettings - 1);
    chmod(settings.c_str(), 0444);
    struct timespec t[2] = {{kSettingsTime, 0}, {kSettingsTime, 0}};
    utimensat(AT_FDCWD, settings.c_str(), t, 0);
}

void CheckSettingsUnchanged() {
    struct stat st;
    FUZZ_CHECK(stat(settings.c_str(), &st) == 0, "settings file removed");
    FUZZ_CHECK(st.st_mtime == kSettingsTime, "settings file time changed");
    FUZZ_CHECK((st.st_mode & 07777) == 0444, "settings file mode changed");
    std::vector<uint8_t> b;
    FUZZ_CHECK(ReadWholeFile(settings, &b) && b == std::vector<uint8_t>(kSettings, kSettings + sizeof kSettings - 1),
               "settings file content changed");
}

void RemoveScratch() {
    RemoveTree(scratch);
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

// The lowest free descriptor: a stream the run leaves open shows as a higher one afterwards.
int LowestFreeDescriptor() {
    int fd = dup(0);
    close(fd);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CutProductFilePrefix();
    devNull = open("/dev/null", O_WRONLY);
    scratch = MakeScratchFolder("fuzz-extract");
    up = scratch + "/up";
    in = up + "/in";
    target = in + "/target";
    installer = scratch + "/Setup.exe";
    settings = target + "/KSRNZIP.SET";
    mkdir(up.c_str(), 0755);
    mkdir(in.c_str(), 0755);
    for (const std::string& d : {scratch, up, in})
        WriteWholeFile(d + "/sentinel", (const uint8_t*)kSentinel, sizeof kSentinel - 1);
    atexit(RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!WriteWholeFile(installer, data, size)) Fail("cannot write the installer", installer);
    PrepareTarget();
    const unsigned skipRows = size % 8 == 5 ? 1 : size % 8 == 6 ? 2 : size % 8 == 7 ? 6 : 0;
    for (int k = 0; k < LanguageRows; k++) LanguageTable[k].count = (skipRows >> k) & 1 ? 0 : 1;

    const int freeBefore = LowestFreeDescriptor();
    char folder[PathBufferSize];
    strcpy(folder, target.c_str());
    ExtractReporter reporter = {nullptr, Noop, Noop};
    int result = ExtractPayload(&reporter, installer.c_str(), folder);
    FUZZ_CHECK(result == ExtractOk || result == ExtractStopped || result == ExtractNoArchive ||
                   result == ExtractBadChecksum || result == ExtractDamaged || result == ExtractNoCopyBuffer ||
                   result == ExtractIoError,
               std::to_string(result));
    if (result == ExtractDamaged) {
        // Refused before the first entry: the folder holds only what was there.
        std::vector<std::string> names = ListFolder(target);
        FUZZ_CHECK(names == std::vector<std::string>{"KSRNZIP.SET"}, "a damaged installer wrote into the folder");
    }
    int testExit = QuietTest(installer);
    FUZZ_CHECK(testExit == 0 || testExit == 1, std::to_string(testExit));
    FUZZ_CHECK(testExit != 0 || result == ExtractOk || result == ExtractStopped,
               "mksetup test passed an installer whose extraction gave " + std::to_string(result));
    FUZZ_CHECK(LowestFreeDescriptor() == freeBefore, "a file was left open");

    Check(scratch, {"Setup.exe", "sentinel", "up"});
    Check(up, {"in", "sentinel"});
    Check(in, {"sentinel", "target"});
    CheckSettingsUnchanged();
    if (!RemoveTree(target)) Fail("cannot clear the target folder", target);
    return 0;
}
