// What an extraction run returns and leaves when memory runs out: the run's state record, the
// archive search buffer, the 1 MB window and a stored entry's copy buffer. The allocator is
// replaced at link time (--wrap=calloc) so that one allocation of a chosen size fails while a
// run is armed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "extract/driver.h"
#include "extract/selection.h"
#include "support/archive_bytes.h"
#include "support/tempdir.h"

using namespace testsupport;

namespace {

// Armed: the next allocation of failSize bytes fails, once.
size_t failSize = 0;
int failedCount = 0;

}  // namespace

extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void* __wrap_calloc(size_t count, size_t size) {
    if (failSize != 0 && count * size == failSize) {
        failSize = 0;
        ++failedCount;
        return nullptr;
    }
    return __real_calloc(count, size);
}

namespace {

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

struct Recorder {
    std::vector<std::string> status, failures;
    static void Status(void* o, const char* t) { static_cast<Recorder*>(o)->status.push_back(t); }
    static void Failure(void* o, const char* t) { static_cast<Recorder*>(o)->failures.push_back(t); }
};

EntrySpec Entry(const std::string& name, const std::string& data) {
    EntrySpec e;
    e.name = name;
    e.data = FromString(data);
    return e;
}

struct AllocFailure : ::testing::Test {
    TempDir dir;
    std::string installer = dir / "Setup.exe";
    std::string target = dir / "target";
    Recorder rec;
    std::string folderAfter;
    LanguageChoice languages = AllLanguages;

    void SetUp() override { failedCount = 0; }
    void TearDown() override { failSize = 0; }
    // Runs the installer with the allocation of `size` bytes failing once.
    int RunFailing(const Bytes& archive, size_t size) {
        Bytes image(512, 0);
        image[0] = 'M';
        image[1] = 'Z';
        WriteFile(installer, Concat(image, archive));
        char folder[260];
        strcpy(folder, target.c_str());
        ExtractReporter r{&rec, Recorder::Status, Recorder::Failure};
        failSize = size;
        int result = ExtractPayload(&r, installer.c_str(), folder, languages);
        failSize = 0;
        folderAfter = folder;
        return result;
    }
    std::string In(const std::string& rel) const { return target + "/" + rel; }
};

TEST_F(AllocFailure, NoMemoryForTheRunStateStopsBeforeAnything) {
    int fds = OpenDescriptors();
    EXPECT_EQ(RunFailing(StoredArchive({Entry("A.TXT", "a")}), sizeof(ExtractContext)), ExtractStopped);
    EXPECT_EQ(failedCount, 1);
    EXPECT_TRUE(rec.status.empty());
    EXPECT_TRUE(rec.failures.empty());
    EXPECT_FALSE(Exists(In("A.TXT")));
    EXPECT_EQ(folderAfter, target);   // not even the backslash was appended
    EXPECT_EQ(OpenDescriptors(), fds);
}

TEST_F(AllocFailure, NoMemoryForTheWindowClosesTheInstallerAndWritesNothing) {
    int fds = OpenDescriptors();
    EXPECT_EQ(RunFailing(StoredArchive({Entry("A.TXT", "a")}), LzWindowSize), ExtractNoWindow);
    EXPECT_EQ(failedCount, 1);
    EXPECT_TRUE(rec.status.empty());
    EXPECT_TRUE(rec.failures.empty());
    EXPECT_FALSE(Exists(In("A.TXT")));
    EXPECT_EQ(folderAfter, target + "\\");
    EXPECT_EQ(OpenDescriptors(), fds);
}

// The archive behind the program image is searched for in a buffer of its own: without it no
// archive is found.
TEST_F(AllocFailure, NoMemoryForTheSearchBufferFindsNoArchive) {
    int fds = OpenDescriptors();
    EXPECT_EQ(RunFailing(StoredArchive({Entry("A.TXT", "a")}), SignatureSearchBuffer), ExtractNoArchive);
    EXPECT_EQ(failedCount, 1);
    EXPECT_TRUE(rec.status.empty());
    EXPECT_TRUE(rec.failures.empty());
    EXPECT_FALSE(Exists(In("A.TXT")));
    EXPECT_EQ(OpenDescriptors(), fds);
}

// The copy buffer of the first stored entry: the copy's own result, unless the checksum check
// that follows a written entry fails. Either way the run ends after that entry.
TEST_F(AllocFailure, NoMemoryForACopyBuffer) {
    struct Case {
        const char* what;
        EntrySpec first;
        bool usSelected;
        int result;
        std::vector<std::string> failures;
        bool firstExists;
    } cases[] = {
        {"written entry with data", Entry("DATA.BIN", "some data"), true, ExtractBadChecksum, {"DATA.BIN"}, false},
        {"written empty entry", Entry("EMPTY.BIN", ""), true, ExtractNoCopyBuffer, {}, true},
        {"skipped entry", Entry("KSRN_US.HLP", "english help"), false, ExtractNoCopyBuffer, {}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec = Recorder();
        failedCount = 0;
        target = dir / ("target" + std::to_string(n++));
        languages.count[1] = c.usSelected ? 1 : 0;
        int fds = OpenDescriptors();
        EXPECT_EQ(RunFailing(StoredArchive({c.first, Entry("AFTER.TXT", "never")}), CopyBufferSize), c.result);
        EXPECT_EQ(failedCount, 1);
        EXPECT_EQ(rec.failures, c.failures);
        EXPECT_EQ(rec.status, std::vector<std::string>{c.first.name});
        EXPECT_EQ(Exists(In(c.first.name)), c.firstExists);
        EXPECT_FALSE(Exists(In("AFTER.TXT")));
        EXPECT_EQ(OpenDescriptors(), fds);
    }
}

}  // namespace
