// The command line as people use it: conventions (help, version, usage errors, exit codes), and
// build, list, test and extract on real installers, damaged ones included.
#ifndef _WIN32
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "pack/archive_writer.h"
#include "pack/host_files.h"
#include "pack/test_data.h"
#include "support/tempdir.h"

using packtest::ReadFile;
using testsupport::TempDir;
using packtest::TreeOf;
using packtest::WriteFile;

#ifndef KSRN_MKSETUP_RUNNER
#define KSRN_MKSETUP_RUNNER ""
#endif

namespace {

struct Outcome {
    int code;
    std::string out;   // stdout and stderr together
};

Outcome Mksetup(const std::string& args) {
    std::string cmd = std::string(KSRN_MKSETUP_RUNNER) + "'" + KSRN_MKSETUP + "' " + args + " 2>&1";
    Outcome r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string Q(const std::string& s) { return "'" + s + "'"; }

size_t Lines(const std::string& s) { return (size_t)std::count(s.begin(), s.end(), '\n'); }

void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

// The headers of a Windows GUI program, padded to size bytes.
std::vector<uint8_t> PeStub(size_t size = 2048) {
    std::vector<uint8_t> b(size, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Set32(b, 0x3C, 0x80);
    memcpy(&b[0x80], "PE\0\0", 4);
    b[0x80 + 4 + 16] = 224;   // SizeOfOptionalHeader
    b[0x80 + 24] = 0x0B;
    b[0x80 + 25] = 0x01;
    b[0x80 + 24 + 68] = 2;   // Subsystem: GUI
    Set32(b, 0x80 + 24 + 92, 16);
    return b;
}

TEST(MksetupCli, Conventions) {
    Outcome help = Mksetup("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: mksetup build"), std::string::npos);
    Outcome version = Mksetup("--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "mksetup 3.87\n");
    struct Case {
        const char* args;
        const char* message;
    } usage[] = {{"", "no command given"},
                 {"frobnicate", "unknown command 'frobnicate'"},
                 {"build somewhere", "-o SETUP.EXE"},
                 {"build a b -o x", "one folder"},
                 {"build a -o x --level 10", "--level takes a number from 1 to 9"},
                 {"build a -o x --level=fast", "--level takes"},
                 {"build a -o x --threads 0", "--threads takes a number of threads from 1 up, not '0'"},
                 {"build a -o x --threads=-2", "--threads takes a number of threads from 1 up, not '-2'"},
                 {"build a -o x --threads 2x", "not '2x'"},
                 {"build a -o x --threads ' 2'", "not ' 2'"},
                 {"build a -o x --threads=", "not ''"},
                 {"build a -o x --frobnicate", "unknown option --frobnicate"},
                 {"build a -o", "needs a value"},
                 {"list", "one installer"},
                 {"test a b", "one installer"},
                 {"extract a", "an installer and a folder"},
                 {"extract a b --languages FR", "DE, US and other"}};
    for (const Case& c : usage) {
        SCOPED_TRACE(c.args);
        Outcome r = Mksetup(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out.rfind("mksetup: ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

TEST(MksetupCli, BuildListTestExtract) {
    TempDir t;
    WriteFile(t / "in/KSRN.EXE", packtest::Structured(300000, 1));
    WriteFile(t / "in/KSRN_DE.HLP", packtest::TextLike(9000, 2));
    WriteFile(t / "in/KSRN_US.HLP", packtest::TextLike(9000, 3));
    WriteFile(t / "in/KSRN_FR.HLP", packtest::TextLike(9000, 4));
    WriteFile(t / "in/sub/data.bin", packtest::RandomBytes(20000, 5));
    WriteFile(t / "stub", PeStub(12345));
    std::string exe = t / "Setup.exe";

    Outcome build = Mksetup("build " + Q(t / "in") + " -o " + Q(exe) + " --stub " + Q(t / "stub"));
    EXPECT_EQ(build.code, 0) << build.out;
    EXPECT_EQ(build.out, "");   // quiet when all is well and no terminal is attached

    Outcome list = Mksetup("list " + Q(exe));
    EXPECT_EQ(list.code, 0) << list.out;
    EXPECT_NE(list.out.find("at offset 12345"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("stored"), std::string::npos);   // the random file
    EXPECT_NE(list.out.find("lz-3 solid"), std::string::npos);
    EXPECT_NE(list.out.find("sub\\data.bin"), std::string::npos);
    EXPECT_NE(list.out.find("5 entries"), std::string::npos);

    Outcome test = Mksetup("test " + Q(exe));
    EXPECT_EQ(test.code, 0) << test.out;
    EXPECT_NE(test.out.find("every checksum correct"), std::string::npos);

    Outcome extract = Mksetup("extract " + Q(exe) + " " + Q(t / "all"));
    EXPECT_EQ(extract.code, 0) << extract.out;
    EXPECT_TRUE(TreeOf(t / "all") == TreeOf(t / "in"));

    // Language rows as the dialog's boxes: only German, so KSRN_US and KSRN_FR stay out.
    Outcome german = Mksetup("extract " + Q(exe) + " " + Q(t / "de") + " --languages=de");
    EXPECT_EQ(german.code, 0) << german.out;
    auto tree = TreeOf(t / "de");
    std::vector<std::string> names;
    for (auto& e : tree) names.push_back(e.first);
    EXPECT_EQ(names, (std::vector<std::string>{"KSRN.EXE", "KSRN_DE.HLP", "sub/", "sub/data.bin"}));

    // Every level and mode gives an installer that tests clean.
    for (const char* opts : {"--level 1", "--level 9", "--no-solid", "--store", "--level=2 --no-solid"}) {
        SCOPED_TRACE(opts);
        Outcome b = Mksetup("build " + Q(t / "in") + " -o " + Q(t / "v.exe") + " --stub " + Q(t / "stub") + " " + opts);
        EXPECT_EQ(b.code, 0) << b.out;
        Outcome tt = Mksetup("test " + Q(t / "v.exe"));
        EXPECT_EQ(tt.code, 0) << tt.out;
    }

    // The installer is the same byte for byte on one thread, on two, on every processor (the
    // default), and when asked for more than there are (said in one line, and all of them used).
    const std::string processors = std::to_string(pack::ProcessorCount());
    for (const char* threads : {"1", "2", "", "100000", "99999999999999999999"}) {
        SCOPED_TRACE(threads);
        Outcome b = Mksetup("build " + Q(t / "in") + " -o " + Q(t / "threads.exe") + " --stub " + Q(t / "stub") +
                            (*threads ? std::string(" --threads ") + threads : ""));
        EXPECT_EQ(b.code, 0) << b.out;
        if (strlen(threads) > 2) {
            EXPECT_EQ(b.out, "mksetup: warning: --threads " + std::string(threads) + " is more than the " + processors +
                                 " processors here; using " + processors + "\n");
        } else {
            EXPECT_EQ(b.out, "");
        }
        EXPECT_TRUE(ReadFile(t / "threads.exe") == ReadFile(exe));
    }
}

// An installer made without the record, as before it existed: the test's own walk must find
// what is wrong.
TEST(MksetupCli, TestNamesDamagedEntriesAndFails) {
    TempDir t;
    WriteFile(t / "in/a.txt", packtest::TextLike(40000, 1));
    WriteFile(t / "in/b.txt", packtest::TextLike(40000, 2));
    WriteFile(t / "in/c.bin", packtest::RandomBytes(3000, 3));
    WriteFile(t / "stub", std::vector<uint8_t>(1000, 0x90));
    std::string exe = t / "Setup.exe";
    ASSERT_EQ(Mksetup("build " + Q(t / "in") + " -o " + Q(exe) + " --stub " + Q(t / "stub") + " --no-record").code, 0);
    std::vector<uint8_t> good = ReadFile(exe);

    // A flipped bit in the stored entry's data (the last 3000 bytes of the file).
    std::vector<uint8_t> bad = good;
    bad[bad.size() - 10] ^= 0x20;
    WriteFile(t / "stored-bad.exe", bad);
    Outcome r = Mksetup("test " + Q(t / "stored-bad.exe"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("mksetup: c.bin: checksum does not match"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("a.txt"), std::string::npos) << r.out;

    // Damage in the first compressed entry: it fails.
    bad = good;
    bad[1000 + 20 + 32 + 5 + 200] ^= 0xFF;
    WriteFile(t / "lz-bad.exe", bad);
    r = Mksetup("test " + Q(t / "lz-bad.exe"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("a.txt: "), std::string::npos) << r.out;

    // Cut short: the last entry's data is missing.
    bad.assign(good.begin(), good.end() - 100);
    WriteFile(t / "short.exe", bad);
    r = Mksetup("test " + Q(t / "short.exe"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("c.bin"), std::string::npos) << r.out;

    // Cut inside a header: the walk would end quietly, the test must not.
    std::vector<uint8_t> head(good.begin(), good.begin() + 1000 + 20 + 10);
    WriteFile(t / "cut.exe", head);
    r = Mksetup("test " + Q(t / "cut.exe"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("not a complete block"), std::string::npos) << r.out;

    // Not an installer at all.
    WriteFile(t / "plain.exe", std::vector<uint8_t>(5000, 0x90));
    for (const char* cmd : {"test", "list"}) {
        r = Mksetup(std::string(cmd) + " " + Q(t / "plain.exe"));
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find("no archive found"), std::string::npos) << r.out;
        EXPECT_EQ(Lines(r.out), 1u);
    }
    r = Mksetup("test " + Q(t / "missing.exe"));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Lines(r.out), 1u) << r.out;
}


// A stub with a PE32 header whose data directory has room for the security entry.

// Appends a certificate table as a signer does (aligned to 8), points the security entry at it
// and puts the file's new PE checksum in place.
std::vector<uint8_t> SignLike(std::vector<uint8_t> file, size_t tableSize) {
    while (file.size() % 8) file.push_back(0);
    Set32(file, 0x80 + 24 + 96 + 32, (uint32_t)file.size());
    Set32(file, 0x80 + 24 + 96 + 36, (uint32_t)tableSize);
    for (size_t i = 0; i < tableSize; i++) file.push_back((uint8_t)(i * 37 + 1));
    Set32(file, 0x80 + 24 + 64, 0);
    pack::PeChecksum sum;
    sum.Add(0, file.data(), file.size());
    Set32(file, 0x80 + 24 + 64, sum.Finish(file.size()));
    return file;
}

TEST(MksetupCli, TheWholeArchiveIsCheckedSignaturesAreNotDamage) {
    TempDir t;
    WriteFile(t / "in/KSRN.EXE", packtest::Structured(60000, 1));
    WriteFile(t / "in/README.TXT", packtest::TextLike(5000, 2));
    WriteFile(t / "stub", PeStub());
    const std::string exe = t / "Setup.exe", old = t / "Old.exe";
    ASSERT_EQ(Mksetup("build " + Q(t / "in") + " -o " + Q(exe) + " --stub " + Q(t / "stub")).code, 0);
    ASSERT_EQ(Mksetup("build " + Q(t / "in") + " -o " + Q(old) + " --stub " + Q(t / "stub") + " --no-record").code, 0);
    const std::vector<uint8_t> good = ReadFile(exe);
    // The record alone makes the difference: 20 bytes.
    EXPECT_EQ(good.size(), ReadFile(old).size() + 20);

    Outcome r = Mksetup("test " + Q(exe));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("whole archive: checked"), std::string::npos) << r.out;
    r = Mksetup("list " + Q(exe));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("whole archive: checked"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("signature: none"), std::string::npos) << r.out;

    r = Mksetup("test " + Q(old));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("whole archive: no record"), std::string::npos) << r.out;
    EXPECT_NE(Mksetup("list " + Q(old)).out.find("whole archive: no record"), std::string::npos);

    // Signed: the signature is named and is no damage, with the record and without.
    for (const std::string& base : {exe, old}) {
        SCOPED_TRACE(base);
        const std::string signedExe = base + ".signed.exe";
        WriteFile(signedExe, SignLike(ReadFile(base), 1500));
        r = Mksetup("test " + Q(signedExe));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("signature: Authenticode certificate table, 1500 bytes"), std::string::npos) << r.out;
        r = Mksetup("list " + Q(signedExe));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("signature: Authenticode"), std::string::npos) << r.out;
        r = Mksetup("extract " + Q(signedExe) + " " + Q(t / "signed-out"));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(TreeOf(t / "signed-out") == TreeOf(t / "in"));
        std::filesystem::remove_all(t / "signed-out");
    }

    // Damaged: a flipped payload byte, a cut, bytes appended. test says so, extract writes nothing.
    std::vector<uint8_t> flipped = good;
    flipped[good.size() / 2 + 1024] ^= 0x04;
    std::vector<uint8_t> cut(good.begin(), good.end() - 1000);
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {{"flipped", flipped}, {"cut", cut}, {"longer", longer}, {"signed-then-flipped", SignLike(flipped, 800)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bad = t / (std::string(c.name) + ".exe");
        WriteFile(bad, c.bytes);
        r = Mksetup("test " + Q(bad));
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("whole archive: damaged"), std::string::npos) << r.out;
        r = Mksetup("list " + Q(bad));
        EXPECT_NE(r.out.find("whole archive: damaged"), std::string::npos) << r.out;
        r = Mksetup("extract " + Q(bad) + " " + Q(t / ("out/" + std::string(c.name))));
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("damaged"), std::string::npos) << r.out;
        EXPECT_EQ(Lines(r.out), 1u) << r.out;
        EXPECT_FALSE(std::filesystem::exists(t / ("out/" + std::string(c.name))));
    }
}

TEST(MksetupCli, ReproducibleBuildsStayByteIdenticalWithTheRecord) {
    TempDir t;
    WriteFile(t / "in/KSRN.EXE", packtest::Structured(30000, 3));
    WriteFile(t / "in/sub/notes.txt", packtest::TextLike(3000, 4));
    WriteFile(t / "stub", PeStub());
    std::string cmd = "build " + Q(t / "in") + " --stub " + Q(t / "stub") + " -o ";
    ASSERT_EQ(Mksetup(cmd + Q(t / "one.exe")).code, 0);
    ASSERT_EQ(Mksetup(cmd + Q(t / "two.exe")).code, 0);
    EXPECT_TRUE(ReadFile(t / "one.exe") == ReadFile(t / "two.exe"));
}

TEST(MksetupCli, FailuresAreOneLineAndLeaveNothing) {
    TempDir t;
    WriteFile(t / "in/ok.txt", {'o', 'k'});
    WriteFile(t / "in/CON.txt", {'x'});
    WriteFile(t / "stub", PeStub(100 + 2048));
    Outcome r = Mksetup("build " + Q(t / "in") + " -o " + Q(t / "out/Setup.exe") + " --stub " + Q(t / "stub"));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Lines(r.out), 1u) << r.out;
    EXPECT_NE(r.out.find("reserved device name CON"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(t / "out"));
    // An empty folder is a warning, not a failure.
    WriteFile(t / "in2/ok.txt", {'o', 'k'});
    std::filesystem::create_directories(t / "in2/empty");
    r = Mksetup("build " + Q(t / "in2") + " -o " + Q(t / "Setup.exe") + " --stub " + Q(t / "stub"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "mksetup: warning: folder 'empty' is empty; the setup program does not create empty folders\n");
}

// Links already in the target, as an attacker sharing the folder would plant them: nothing is
// written, removed or created through one, the one line names the link, and nothing outside the
// target changes.
TEST(MksetupCli, ExtractNeverWritesThroughALinkInTheTarget) {
    TempDir t;
    WriteFile(t / "in/KSRN.EXE", packtest::Structured(30000, 1));
    WriteFile(t / "in/ORDER.HTM", packtest::TextLike(2000, 2));
    WriteFile(t / "in/data/file.txt", packtest::TextLike(3000, 3));
    WriteFile(t / "stub", PeStub());
    const std::string exe = t / "Setup.exe";
    ASSERT_EQ(Mksetup("build " + Q(t / "in") + " -o " + Q(exe) + " --stub " + Q(t / "stub")).code, 0);
    WriteFile(t / "outside/existing", {'k', 'e', 'e', 'p'});
    WriteFile(t / "outside/dir/file.txt", {'o', 'l', 'd'});
    struct Case {
        const char* what;
        const char* link;     // below the target
        std::string to;
        const char* named;    // the link the error names, below the target
    } cases[] = {
        {"dangling link named like an entry", "ORDER.HTM", "../../outside/x", "ORDER.HTM"},
        {"link to an existing file outside", "ORDER.HTM", t / "outside/existing", "ORDER.HTM"},
        {"linked subfolder", "data", t / "outside/dir", "data"},
        {"linked subfolder, relative", "data", "../../outside/dir", "data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = t / (std::string("targets/") + c.what);
        std::filesystem::create_directories(std::filesystem::u8path(target));
        ASSERT_EQ(symlink(c.to.c_str(), (target + "/" + c.link).c_str()), 0);
        const auto outside = TreeOf(t / "outside");
        Outcome r = Mksetup("extract " + Q(exe) + " " + Q(target));
        EXPECT_EQ(r.code, 1);
        const std::string line = r.out.substr(0, r.out.find('\n'));
        EXPECT_NE(line.find("'" + target + "/" + c.named + "' is a symbolic link"), std::string::npos) << r.out;
        EXPECT_TRUE(TreeOf(t / "outside") == outside) << "a file outside the target changed";
        EXPECT_FALSE(std::filesystem::exists(t / "outside/x"));
        EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(target + "/" + c.link)))
            << "the link itself was replaced";
    }
}

}  // namespace
#endif
