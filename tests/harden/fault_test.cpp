// Faults around a run, natively: a full disk (a file size limit on the run's process, and a
// small tmpfs where mounting is allowed), files and folders in the way, an installation folder
// that cannot be written, and an installer file that shrinks while it is read. Each must end in
// the result and report that the extraction promises, remove what failed, and lose nothing that
// was there before except what the installation replaces.
#include <gtest/gtest.h>

#include <errno.h>
#include <linux/capability.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "extract/driver.h"
#include "extract/selection.h"
#include "harden/harden_support.h"
#include "support/tempdir.h"

using namespace harden;
using testsupport::FromString;

namespace {

namespace fs = std::filesystem;

const unsigned kChildSeconds = 60;   // a hang detector for the forked runs

struct Outcome {
    int result = -100;
    std::vector<std::string> failures;
    std::vector<std::string> shown;
};

void Record(void* owner, const char* caption) { static_cast<Outcome*>(owner)->failures.push_back(caption); }

Bytes Pattern(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)((rng() % 4 == 0) ? rng() : 'a' + i % 13);
    return b;
}

// Gives up, for the rest of the process, the rights by which the superuser reads, enters and
// writes what the file modes forbid it; an ordinary user holds none of them. The process stays
// the same user, so it still reaches the test's folders wherever they lie. False when the system
// refuses or the rights are still held afterwards.
bool DropFileModeOverride() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const int rights[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    for (int cap : rights) {
        const uint32_t bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    if (syscall(SYS_capset, &header, data) != 0) return false;
    __user_cap_data_struct now[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, now) != 0) return false;
    for (int cap : rights) {
        if (now[cap / 32].effective & (1u << (cap % 32))) return false;
    }
    return true;
}

// The installation folder of a test and the installer beside it.
struct FaultTest : ::testing::Test {
    testsupport::TempDir dir;
    std::string target = dir.path() + "/target";
    std::string installer;

    void SetUp() override { fs::create_directories(target); }

    void Build(const std::vector<PayloadFile>& files, bool store = false) {
        testsupport::TempDir work;
        size_t stub = 0;
        Bytes b = BuildInstaller(files, work.path(), &stub, true, store);
        ASSERT_FALSE(b.empty());
        installer = dir.path() + "/Setup.exe";
        testsupport::WriteFile(installer, b);
    }

    // The driver's own path text for an entry: the folder, a backslash, the name as stored.
    std::string OutputPath(const std::string& storedName) const { return target + "\\" + storedName; }

    Outcome Extract(void (*status)(void*, const char*) = nullptr, void* statusOwner = nullptr) {
        Outcome out;
        char folder[PathBufferSize];
        snprintf(folder, sizeof folder, "%s", target.c_str());
        statusHook = status;
        statusOwnerHook = statusOwner;
        ExtractReporter r{&out, Status, Record};
        out.result = ExtractPayload(&r, installer.c_str(), folder, AllLanguages);
        return out;
    }

    // Runs the extraction in a child process prepared by `prepare` (resource limits, fewer
    // rights), so that what is done to it does not reach the test.
    Outcome ExtractInChild(const std::function<void()>& prepare) {
        int fds[2];
        if (pipe(fds) != 0) return Outcome();
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            alarm(kChildSeconds);
            prepare();
            Outcome out = Extract();
            std::string text = std::to_string(out.result) + "\n";
            for (const auto& f : out.failures) text += f + "\n";
            ssize_t ignored = write(fds[1], text.data(), text.size());
            (void)ignored;
            _exit(0);
        }
        close(fds[1]);
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        Outcome out;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
            ADD_FAILURE() << "the extraction's process ended with status " << status;
            return out;
        }
        size_t at = text.find('\n');
        out.result = atoi(text.substr(0, at).c_str());
        for (size_t next; (next = text.find('\n', at + 1)) != std::string::npos; at = next)
            out.failures.push_back(text.substr(at + 1, next - at - 1));
        return out;
    }

    static void (*statusHook)(void*, const char*);
    static void* statusOwnerHook;
    static void Status(void* owner, const char* name) {
        static_cast<Outcome*>(owner)->shown.push_back(name);
        if (statusHook) statusHook(statusOwnerHook, name);
    }
};

void (*FaultTest::statusHook)(void*, const char*) = nullptr;
void* FaultTest::statusOwnerHook = nullptr;

// Three entries, the middle one large: a full disk meets it.
std::vector<PayloadFile> ThreeFiles() {
    return {{"a-first.txt", Pattern(3000, 1)}, {"b-large.bin", Pattern(150000, 2)}, {"c-last.txt", Pattern(2000, 3)}};
}

// What was in the folder before the run: an older copy of the large file (which the installation
// replaces), a file of the user's, and the user's settings.
struct Before {
    KnownFile userFile, settings;
    explicit Before(const std::string& target)
        : userFile{target + "/user.doc", FromString("the user's own document"), 1262304000, 0644},
          settings{target + "/KSRNZIP.SET", FromString("[Zip]\r\nuser\r\n"), 1262304000, 0640} {
        userFile.Create();
        settings.Create();
    }
    std::string Changed() const { return userFile.Changed() + settings.Changed(); }
};

TEST_F(FaultTest, FullDiskAsAFileSizeLimitFailsTheEntryThatMeetsItAndRemovesIt) {
    Build(ThreeFiles(), false);
    // Limits around the sizes of the files: none fits, the first fits exactly or not quite, the
    // first and last would fit but the large one does not, the large one just fails.
    struct Case {
        rlim_t limit;
        int result;
        std::vector<std::string> installed;
        const char* failed;
    };
    const Case cases[] = {
        {0, ExtractBadChecksum, {}, "a-first.txt"},
        {2999, ExtractBadChecksum, {}, "a-first.txt"},
        {3000, ExtractBadChecksum, {"a-first.txt"}, "b-large.bin"},
        {4096, ExtractBadChecksum, {"a-first.txt"}, "b-large.bin"},
        {149999, ExtractBadChecksum, {"a-first.txt"}, "b-large.bin"},
        {150000, ExtractOk, {"a-first.txt", "b-large.bin", "c-last.txt"}, nullptr},
    };
    const std::map<std::string, Bytes> content = {
        {"a-first.txt", Pattern(3000, 1)}, {"b-large.bin", Pattern(150000, 2)}, {"c-last.txt", Pattern(2000, 3)}};
    for (const Case& c : cases) {
        fs::remove_all(target);
        fs::create_directories(target);
        Before before(target);
        KnownFile older{target + "/b-large.bin", FromString("older version"), 1262304000, 0644};
        older.Create();
        Outcome out = ExtractInChild([&] {
            signal(SIGXFSZ, SIG_IGN);   // a write past the limit then fails with EFBIG
            struct rlimit lim = {c.limit, c.limit};
            setrlimit(RLIMIT_FSIZE, &lim);
        });
        EXPECT_EQ(out.result, c.result) << "limit " << c.limit;
        if (c.failed) {
            EXPECT_EQ(out.failures, std::vector<std::string>{c.failed}) << "limit " << c.limit;
        } else {
            EXPECT_TRUE(out.failures.empty());
        }
        std::map<std::string, Bytes> tree = ReadTree(target);
        EXPECT_EQ(before.Changed(), "") << "limit " << c.limit;
        tree.erase("user.doc");
        tree.erase("KSRNZIP.SET");
        std::map<std::string, Bytes> expected;
        for (const auto& n : c.installed) expected[n] = content.at(n);
        // The older copy of the large file goes only when the run reaches its entry.
        if (c.failed && strcmp(c.failed, "a-first.txt") == 0) {
            EXPECT_EQ(older.Changed(), "");
            tree.erase("b-large.bin");
        }
        EXPECT_EQ(tree, expected) << "limit " << c.limit;
    }
}

TEST_F(FaultTest, FullDiskOnASmallTmpfsFailsTheEntryThatMeetsIt) {
    // 64 KB of tmpfs: the first file fits, the large one does not.
    if (mount("tmpfs", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << strerror(errno)
                     << "); the file size limit test covers a full disk";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{target};
    Build(ThreeFiles(), false);
    Before before(target);
    Outcome out = Extract();
    EXPECT_EQ(out.result, ExtractBadChecksum);
    EXPECT_EQ(out.failures, std::vector<std::string>{"b-large.bin"});
    EXPECT_EQ(before.Changed(), "");
    std::map<std::string, Bytes> tree = ReadTree(target);
    EXPECT_EQ(tree.count("b-large.bin"), 0u);
    EXPECT_EQ(tree.count("c-last.txt"), 0u);
    EXPECT_EQ(tree["a-first.txt"], Pattern(3000, 1));
}

TEST_F(FaultTest, FileOrFolderInTheWayStopsTheRunAtThatEntry) {
    // "data" is a file where the entry needs a folder; "b-here" is a folder where it needs a file.
    Build({{"a-first.txt", FromString("first")}, {"b-here", FromString("file")}, {"c-last.txt", FromString("last")}});
    fs::create_directories(target + "/b-here/inside");
    Before before(target);
    Outcome out = Extract();
    EXPECT_EQ(out.result, ExtractStopped);
    EXPECT_EQ(out.failures, std::vector<std::string>{OutputPath("b-here")});
    EXPECT_TRUE(fs::is_directory(target + "/b-here/inside"));
    EXPECT_TRUE(fs::exists(target + "/a-first.txt"));
    EXPECT_FALSE(fs::exists(target + "/c-last.txt"));
    EXPECT_EQ(before.Changed(), "");

    Build({{"a-first.txt", FromString("first")}, {"data/sub/b.txt", FromString("deep")}, {"z-last.txt", FromString("last")}});
    fs::remove_all(target);
    fs::create_directories(target);
    KnownFile blocker{target + "/data", FromString("a file named like the folder"), 1262304000, 0644};
    blocker.Create();
    out = Extract();
    EXPECT_EQ(out.result, ExtractStopped);
    EXPECT_EQ(out.failures, std::vector<std::string>{OutputPath("data\\sub\\b.txt")});
    EXPECT_EQ(blocker.Changed(), "");
    EXPECT_TRUE(fs::exists(target + "/a-first.txt"));
    EXPECT_FALSE(fs::exists(target + "/z-last.txt"));
}

TEST_F(FaultTest, InstallationFolderThatCannotBeCreated) {
    // The extraction creates a missing installation folder with the first entry's folder; where
    // a file stands in the way of one of its parents, the first entry cannot be written.
    Build({{"a-first.txt", FromString("first")}, {"z-last.txt", FromString("last")}});
    fs::remove_all(target);
    target = dir.path() + "/fresh";
    EXPECT_EQ(Extract().result, ExtractOk);
    EXPECT_EQ(testsupport::ReadText(target + "/a-first.txt"), "first");

    KnownFile blocker{dir.path() + "/file", FromString("a file where a folder should be"), 1262304000, 0644};
    blocker.Create();
    target = blocker.path + "/target";
    Outcome out = Extract();
    EXPECT_EQ(out.result, ExtractStopped);
    EXPECT_EQ(out.failures, std::vector<std::string>{OutputPath("a-first.txt")});
    EXPECT_EQ(blocker.Changed(), "");
}

TEST_F(FaultTest, ReadOnlyFilesAndFolders) {
    // POSIX lets a read-only file in a writable folder be removed, so it is replaced like any
    // older copy; one in a folder the user may not write cannot be, and stops the run with its
    // full path. The superuser's run gives up the rights that let it write anything, and stays
    // the same user, so the test does not depend on who may reach the folder it runs in.
    Build({{"a-first.txt", FromString("first")}, {"locked/KSRN.DLL", FromString("new library")},
           {"m-readonly.txt", FromString("new text")}, {"z-last.txt", FromString("last")}});
    KnownFile oldLibrary{target + "/locked/KSRN.DLL", FromString("old library"), 1262304000, 0444};
    KnownFile oldText{target + "/m-readonly.txt", FromString("old text"), 1262304000, 0444};
    fs::create_directories(target + "/locked");
    oldLibrary.Create();
    oldText.Create();
    chmod((target + "/locked").c_str(), 0555);
    Outcome out = ExtractInChild([] {
        if (!DropFileModeOverride()) _exit(5);
    });
    chmod((target + "/locked").c_str(), 0755);
    EXPECT_EQ(out.result, ExtractStopped);
    EXPECT_EQ(out.failures, std::vector<std::string>{OutputPath("locked\\KSRN.DLL")});
    EXPECT_EQ(oldLibrary.Changed(), "");
    EXPECT_EQ(testsupport::ReadText(target + "/a-first.txt"), "first");
    EXPECT_FALSE(fs::exists(target + "/m-readonly.txt.tmp"));
    EXPECT_FALSE(fs::exists(target + "/z-last.txt"));
    // Behind the stop nothing more was touched: the read-only text is still the old one.
    EXPECT_EQ(oldText.Changed(), "");

    // Without the locked folder in the way the read-only file is replaced.
    fs::remove_all(target + "/locked");
    Build({{"m-readonly.txt", FromString("new text")}});
    EXPECT_EQ(Extract().result, ExtractOk);
    EXPECT_EQ(testsupport::ReadText(target + "/m-readonly.txt"), "new text");
}

// The installer loses its tail while the run reads it: cut from the status callback when the
// named entry starts.
struct Shrink {
    std::string installer;
    std::string atEntry;
    off_t newSize;
    bool done = false;
};

void ShrinkInstaller(void* owner, const char* name) {
    Shrink* s = static_cast<Shrink*>(owner);
    if (s->done || s->atEntry != name) return;
    s->done = true;
    if (truncate(s->installer.c_str(), s->newSize) != 0) ADD_FAILURE() << "truncate: " << strerror(errno);
}

TEST_F(FaultTest, InstallerThatShrinksWhileReadFailsTheEntryItCuts) {
    const std::vector<PayloadFile> files = {{"a-first.txt", Pattern(5000, 1)}, {"b-large.bin", Pattern(300000, 2)},
                                            {"c-last.txt", Pattern(4000, 3)}};
    for (bool store : {true, false}) {
        Build(files, store);
        Bytes bytes;
        testsupport::ReadFile(installer, &bytes);
        std::vector<Block> blocks = ParseBlocks(bytes, 512);
        ASSERT_EQ(blocks.size(), 3u);
        const Block& large = blocks[1];
        struct Case {
            off_t size;
            int result;
            std::vector<std::string> installed;
            std::vector<std::string> failures;
        };
        const Case cases[] = {
            // Into the large entry's data: it fails and is removed.
            {(off_t)(large.start + (large.end - large.start) / 2), ExtractBadChecksum, {"a-first.txt"}, {"b-large.bin"}},
            // To nothing at all.
            {0, ExtractBadChecksum, {"a-first.txt"}, {"b-large.bin"}},
            // Right behind the large entry: it is whole, and the walk ends there as at the end
            // of an archive (the format has no end mark), so the last entry is missing unreported.
            {(off_t)large.end, ExtractOk, {"a-first.txt", "b-large.bin"}, {}},
        };
        for (const Case& c : cases) {
            const std::string what = std::string(store ? "stored" : "compressed") + ", cut to " + std::to_string(c.size);
            testsupport::WriteFile(installer, bytes);
            fs::remove_all(target);
            fs::create_directories(target);
            Before before(target);
            Shrink shrink{installer, "b-large.bin", c.size};
            Outcome out = Extract(ShrinkInstaller, &shrink);
            EXPECT_TRUE(shrink.done) << what;
            EXPECT_EQ(out.result, c.result) << what;
            EXPECT_EQ(out.failures, c.failures) << what;
            EXPECT_EQ(before.Changed(), "") << what;
            std::map<std::string, Bytes> tree = ReadTree(target);
            tree.erase("user.doc");
            tree.erase("KSRNZIP.SET");
            std::map<std::string, Bytes> expected;
            for (const auto& n : c.installed)
                for (const auto& f : files)
                    if (f.name == n) expected[n] = f.data;
            EXPECT_EQ(tree, expected) << what;
        }
    }
}

}  // namespace
