// The damaged-installer sweep: a real installer made by the builder (solid, compressed, several
// entries, a folder entry, an empty file, the settings file) is cut at every byte offset, and a
// bit is flipped at a few thousand random positions of its archive. Each is run as the setup
// program runs it: the whole-installer check first, and the extraction only when the check lets
// it through. An installer with its archive record must be refused every time: nothing written,
// no cut reported as success. One made without the record (as before the record existed) takes
// the extraction's own defences. For every damaged copy the check, the extraction and the
// builder's test must end within a bound, the extraction must report as it should, and afterwards:
// - every file in the installation folder is an entry's exact content (failed files are gone,
//   and an ExtractOk run wrote nothing wrong);
// - nothing next to or above the folder changed, and nothing appeared there;
// - the user's existing KSRNZIP.SET kept its content, time and mode;
// - no file was left open;
// - what the builder's test passes, the setup program installs completely.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "extract/archive_check.h"
#include "extract/driver.h"
#include "extract/selection.h"
#include "harden/harden_support.h"
#include "support/sweep_share.h"
#include "support/tempdir.h"
#include "../tools/mksetup/commands.h"

using namespace harden;
using testsupport::FromString;

extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

// A hang detector, not a speed goal: a case runs in milliseconds.
const unsigned kCaseSeconds = 30;
const int kBitFlips = testsupport::SweepCases(3000);
const size_t kMaxReportedProblems = 10;

char g_case[128];

void SayCase() {
    const char head[] = "\n*** damaged-installer sweep died in case: ";
    ssize_t ignored = write(2, head, sizeof head - 1);
    ignored = write(2, g_case, strlen(g_case));
    ignored = write(2, "\n", 1);
    (void)ignored;
}

void OnAlarm(int) {
    const char msg[] = "\n*** a damaged-installer case did not end within the bound";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    SayCase();
    _exit(3);
}

void OnCrash(int sig) {
    SayCase();
    signal(sig, SIG_DFL);
    raise(sig);
}

Bytes Text(const char* seedWords, size_t size, uint32_t seed) {
    std::vector<std::string> words;
    std::string w;
    for (const char* p = seedWords;; p++) {
        if (*p == ' ' || *p == '\0') {
            if (!w.empty()) words.push_back(w + " ");
            w.clear();
            if (*p == '\0') break;
        } else {
            w += *p;
        }
    }
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < size) {
        const std::string& x = words[rng() % words.size()];
        b.insert(b.end(), x.begin(), x.end());
        if (rng() % 9 == 0) b.push_back('\n');
    }
    b.resize(size);
    return b;
}

// Names chosen so that no single flipped bit turns one into another (a flipped name must show as
// a name of no entry) or into KSRNZIP.SET; two of them turn into paths out of the folder with
// one bit: "LICENSE.TXT" into "\ICENSE.TXT" and "..Xtra" into "..\tra".
std::vector<PayloadFile> SweepPayload() {
    Bytes program;
    for (uint32_t i = 0; i < 300; i++) {
        const uint8_t rec[5] = {(uint8_t)i, (uint8_t)(i >> 8), 0x4B, (uint8_t)(i * 7), 0x90};
        program.insert(program.end(), rec, rec + 5);
    }
    return {
        {"LICENSE.TXT", Text("Kestrune licence the user may install and use copy of the program", 900, 1)},
        {"KSRN.EXE", program},
        {"KSRN_DE.HLP", Text("Hilfe Fenster Datei Ordner und der die das", 260, 2)},
        {"KSRN_US.HLP", Text("help window file folder and the of", 240, 3)},
        {"KSRNZIP.SET", FromString("[Zip]\r\nLevel=5\r\n")},
        {"..Xtra/notes.txt", Text("notes for the curious reader", 300, 4)},
        {"empty.dat", {}},
        {"docs/empty/", {}},
    };
}

int BitDistance(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return 99;
    int d = 0;
    for (size_t i = 0; i < a.size(); i++) d += __builtin_popcount((unsigned)(uint8_t)(a[i] ^ b[i]));
    return d;
}

// The result of a case the check refused: no extraction ran.
const int kRefused = -100;

struct Outcome {
    int check = -1;
    int result = 0;
    std::vector<std::string> failures;
    int testExit = -1;
};

void RecordFailure(void* owner, const char* caption) { static_cast<Outcome*>(owner)->failures.push_back(caption); }
void IgnoreStatus(void*, const char*) {}

int LowestFreeDescriptor() {
    int fd = dup(0);
    close(fd);
    return fd;
}

class DamagedInstallerSweep : public ::testing::Test {
protected:
    struct Variant {
        const char* name;
        bool record;
        Bytes installer;
        size_t archiveStart = 0;
        std::vector<Block> blocks;
        const std::vector<PayloadFile>* payload = nullptr;   // null: the sweep's own
    };

    const std::vector<PayloadFile>& Payload() const { return v_ && v_->payload ? *v_->payload : payload_; }

    static void SetUpTestSuite() {
        work_ = new testsupport::TempDir;
        payload_ = SweepPayload();
        variants_ = {{"with the record", true, {}, 0, {}}, {"without the record", false, {}, 0, {}}};
        for (Variant& v : variants_) {
            v.installer = BuildInstaller(payload_, work_->path(), &v.archiveStart, true, false, v.record);
            v.blocks = ParseBlocks(v.installer, v.archiveStart);
        }
    }
    static void TearDownTestSuite() {
        delete work_;
        work_ = nullptr;
    }

    void SetUp() override {
        for (const Variant& v : variants_) ASSERT_FALSE(v.installer.empty());
        around_.reset(new Surroundings(root_.path()));
        settings_ = {around_->target() + "/KSRNZIP.SET", FromString("[Zip]\r\nuser's own\r\n"), 1262304000, 0640};
        if (__sanitizer_set_death_callback) {
            __sanitizer_set_death_callback(SayCase);
        } else {
            for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, OnCrash);
        }
        signal(SIGALRM, OnAlarm);
    }
    void TearDown() override {
        alarm(0);
        signal(SIGALRM, SIG_DFL);
        if (!__sanitizer_set_death_callback) {
            for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, SIG_DFL);
        }
        g_case[0] = '\0';
    }

    // The entries as they must be installed: name -> content (files only, not the settings file
    // that the folder already holds).
    std::map<std::string, Bytes> Expected() const {
        std::map<std::string, Bytes> m;
        for (const auto& f : Payload())
            if (f.name.back() != '/' && f.name != "KSRNZIP.SET") m[f.name] = f.data;
        return m;
    }

    // Runs the extraction and the builder's test on one damaged copy and checks what holds for
    // every case. Returns what went wrong, or nothing.
    std::string RunCase(const Bytes& damaged, Outcome* out) {
        testsupport::WriteFile(around_->installer(), damaged);
        fs::remove_all(around_->target());
        fs::create_directories(around_->target());
        settings_.Create();

        const int freeBefore = LowestFreeDescriptor();
        char folder[PathBufferSize];
        snprintf(folder, sizeof folder, "%s", around_->target().c_str());
        ExtractReporter reporter{out, IgnoreStatus, RecordFailure};
        alarm(kCaseSeconds);
        out->check = CheckInstaller(around_->installer().c_str());
        const bool refused = out->check == InstallerDamaged || out->check == InstallerNoArchive;
        out->result = refused ? kRefused : ExtractPayload(&reporter, around_->installer().c_str(), folder, AllLanguages);
        {
            QuietOutput quiet;
            out->testExit = TestInstaller(around_->installer());
        }
        alarm(0);

        std::string r = std::to_string(out->result);
        if (out->result != ExtractOk && out->result != ExtractStopped && out->result != ExtractNoArchive &&
            out->result != ExtractBadChecksum && out->result != kRefused)
            return "result " + r;
        if (v_->record && out->check == InstallerNoRecord) return "the record was not found";
        if (LowestFreeDescriptor() != freeBefore) return "a file was left open";
        std::string problem = around_->Check() + settings_.Changed();
        if (!problem.empty()) return problem;

        std::map<std::string, Bytes> tree = ReadTree(around_->target());
        tree.erase("KSRNZIP.SET");
        const std::map<std::string, Bytes> expected = Expected();
        for (const auto& [name, content] : tree) {
            auto it = expected.find(name);
            if (it != expected.end()) {
                if (content != it->second) return name + " installed with wrong content (result " + r + ")";
                continue;
            }
            // A name damaged by the flip: the data must still be an entry's.
            bool known = false;
            for (const auto& f : Payload()) known = known || (f.name.back() != '/' && f.data == content);
            if (!known) return "unknown file " + name + " (result " + r + ")";
        }
        if (out->result == ExtractOk && !out->failures.empty()) return "ExtractOk with a failure reported";
        if (out->result == ExtractBadChecksum) {
            if (out->failures.size() != 1) return "bad checksum reported " + std::to_string(out->failures.size()) + " times";
            std::string failed = out->failures[0];
            for (char& c : failed)
                if (c == '\\') c = '/';
            if (tree.count(failed)) return "the failed file " + failed + " was left behind";
        }
        if ((out->result == ExtractNoArchive || out->result == kRefused) && (!out->failures.empty() || !tree.empty()))
            return "no archive or refused, yet something was reported or written";
        // What the check refuses, the builder's test must not pass.
        if (out->result == kRefused && out->testExit == 0) return "mksetup test passed a refused installer";
        if (out->result == ExtractStopped && out->failures.size() > 1) return "stopped with more than one report";
        if (out->testExit != 0 && out->testExit != 1) return "mksetup test returned " + std::to_string(out->testExit);
        return std::string();
    }

    // Files of the blocks that lie wholly within the first `size` bytes.
    std::map<std::string, Bytes> ExpectedWithin(size_t size) const {
        std::map<std::string, Bytes> m;
        const std::map<std::string, Bytes> all = Expected();
        for (const Block& b : v_->blocks) {
            if (b.type != 0x74 || b.end > size) continue;
            std::string n = b.name;
            for (char& c : n)
                if (c == '\\') c = '/';
            if (all.count(n)) m[n] = all.at(n);
        }
        return m;
    }

    const Block* BlockAt(size_t offset) const {
        for (const Block& b : v_->blocks)
            if (b.start < offset && offset < b.end) return &b;
        return nullptr;
    }

    static testsupport::TempDir* work_;
    static std::vector<PayloadFile> payload_;
    static std::vector<Variant> variants_;
    const Variant* v_ = nullptr;   // the installer of the cases being run

    void CutAtEveryOffset(const Variant& v);
    void FlipOneBit(const Variant& v);

    testsupport::TempDir root_;
    std::unique_ptr<Surroundings> around_;
    KnownFile settings_;
};

testsupport::TempDir* DamagedInstallerSweep::work_ = nullptr;
std::vector<PayloadFile> DamagedInstallerSweep::payload_;
std::vector<DamagedInstallerSweep::Variant> DamagedInstallerSweep::variants_;

TEST_F(DamagedInstallerSweep, TheUndamagedInstallerInstallsEverything) {
    for (const Variant& v : variants_) {
        SCOPED_TRACE(v.name);
        v_ = &v;
        // The premises of the sweep: a solid compressed archive with every entry, names that one
        // bit cannot turn into each other.
        std::set<std::string> names;
        int solid = 0, compressed = 0;
        for (const Block& b : v.blocks) {
            if (b.type != 0x74) continue;
            names.insert(b.name);
            if (b.flags & 0x0010) solid++;
            if (v.installer[b.start + 25] != 0x30) compressed++;
        }
        EXPECT_EQ(names.size(), payload_.size());
        EXPECT_GE(solid, 3);
        EXPECT_GE(compressed, 4);
        EXPECT_EQ(v.blocks.back().end, v.installer.size());
        for (const auto& a : payload_) {
            for (const auto& b : payload_) {
                if (&a == &b) continue;
                EXPECT_GE(BitDistance(a.name, b.name), 2) << a.name << " " << b.name;
            }
            if (a.name != "KSRNZIP.SET") {
                EXPECT_GE(BitDistance(a.name, "KSRNZIP.SET"), 2) << a.name;
            }
        }

        Outcome out;
        EXPECT_EQ(RunCase(v.installer, &out), "");
        EXPECT_EQ(out.check, v.record ? InstallerChecked : InstallerNoRecord);
        EXPECT_EQ(out.result, ExtractOk);
        EXPECT_EQ(out.testExit, 0);
        std::map<std::string, Bytes> tree = ReadTree(around_->target());
        tree.erase("KSRNZIP.SET");
        EXPECT_EQ(tree, Expected());
    }
}

void DamagedInstallerSweep::CutAtEveryOffset(const Variant& v) {
    v_ = &v;
    const Bytes& installer = v.installer;
    const size_t headEnd = v.archiveStart + 7 + 13;   // marker block and main header complete
    std::map<int, int> results;
    std::vector<std::string> problems;
    int success = 0;
    for (size_t cut = 0; cut < installer.size() && problems.size() < kMaxReportedProblems; cut++) {
        snprintf(g_case, sizeof g_case, "%s: cut at %zu of %zu", v.name, cut, installer.size());
        Bytes damaged(installer.begin(), installer.begin() + (ptrdiff_t)cut);
        Outcome out;
        std::string problem = RunCase(damaged, &out);
        results[out.result]++;
        if (out.result == ExtractOk) success++;
        const std::map<std::string, Bytes> whole = ExpectedWithin(cut);
        std::map<std::string, Bytes> tree = ReadTree(around_->target());
        tree.erase("KSRNZIP.SET");
        if (v.record) {
            // The record knows the archive's length: every cut is refused, nothing written.
            if (problem.empty() && out.result != kRefused) problem = "not refused: result " + std::to_string(out.result);
            if (problem.empty() && !tree.empty()) problem = "refused, yet files were written";
            if (!problem.empty()) problems.push_back(std::string(g_case) + ": " + problem);
            continue;
        }
        if (problem.empty() && cut < headEnd && out.result != kRefused) problem = "archive found in a cut head";
        // A cut before the first entry's header and name is complete leaves a walk that finds
        // no entry: never a success, refused before anything is written.
        const Block& first = v.blocks.front();
        const bool noEntry = cut < first.start + 32 + first.name.size();
        if (problem.empty() && cut >= headEnd && noEntry && out.result != kRefused)
            problem = "a cut before the first entry not refused: result " + std::to_string(out.result);
        if (problem.empty() && !noEntry && out.result != ExtractOk && out.result != ExtractBadChecksum)
            problem = "result " + std::to_string(out.result);
        // Entries that lie wholly before the cut are installed; a cut never loses them.
        for (const auto& [name, content] : whole)
            if (problem.empty() && (!tree.count(name) || tree[name] != content)) problem = name + " lost";
        if (problem.empty() && out.result == ExtractBadChecksum) {
            const Block* cutBlock = BlockAt(cut);
            if (!cutBlock || out.failures[0] != cutBlock->name) problem = "the failure names " + out.failures[0];
        }
        // Without the record the format has no end mark: an archive cut right behind a block
        // is a whole archive of fewer entries. Any other cut the builder's test must report.
        bool atBlockEnd = false;
        for (const Block& b : v.blocks) atBlockEnd = atBlockEnd || b.end == cut;
        if (problem.empty() && out.testExit == 0 && (!atBlockEnd || out.result != ExtractOk || tree != whole))
            problem = "mksetup test passed a cut installer";
        if (!problem.empty()) problems.push_back(std::string(g_case) + ": " + problem);
    }
    for (const auto& p : problems) ADD_FAILURE() << p;
    if (v.record) {
        EXPECT_EQ(success, 0);
    }
    printf("%s: cuts: %zu; reported success: %d; results:", v.name, installer.size(), success);
    for (const auto& [r, n] : results) printf(" %s:%d", r == kRefused ? "refused" : std::to_string(r).c_str(), n);
    printf("\n");
}

// Each installer on its own test, so that each keeps the sweep's bound on time.
TEST_F(DamagedInstallerSweep, CutAtEveryOffsetWithTheRecord) {
    CutAtEveryOffset(variants_[0]);
}

TEST_F(DamagedInstallerSweep, CutAtEveryOffsetWithoutTheRecord) {
    CutAtEveryOffset(variants_[1]);
}

// Random positions over the whole archive, and every bit of every entry's name, where one bit
// makes a path that leaves the folder ("\ICENSE.TXT", "..\tra\notes.txt") or a name
// of no entry.
void DamagedInstallerSweep::FlipOneBit(const Variant& v) {
    v_ = &v;
    const Bytes& installer = v.installer;
    std::vector<std::pair<size_t, int>> flips;
    std::mt19937 rng(20240611);
    for (int i = 0; i < kBitFlips; i++) {
        size_t at = v.archiveStart + rng() % (installer.size() - v.archiveStart);
        flips.push_back({at, (int)(rng() % 8)});
    }
    for (const Block& b : v.blocks) {
        if (b.type != 0x74) continue;
        for (size_t at = b.start + 32; at < b.start + 32 + b.name.size(); at++)
            for (int bit = 0; bit < 8; bit++) flips.push_back({at, bit});
    }
    std::map<int, int> results;
    std::vector<std::string> problems;
    int testPassed = 0;
    for (size_t i = 0; i < flips.size() && problems.size() < kMaxReportedProblems; i++) {
        const auto [at, bit] = flips[i];
        snprintf(g_case, sizeof g_case, "%s: flip bit %d at %zu (case %zu)", v.name, bit, at, i);
        Bytes damaged = installer;
        damaged[at] ^= (uint8_t)(1u << bit);
        Outcome out;
        std::string problem = RunCase(damaged, &out);
        results[out.result]++;
        // With the record every flip inside the archive is refused and nothing is written.
        if (problem.empty() && v.record && out.result != kRefused)
            problem = "not refused: result " + std::to_string(out.result);
        if (problem.empty() && out.testExit == 0) {
            testPassed++;
            std::map<std::string, Bytes> tree = ReadTree(around_->target());
            tree.erase("KSRNZIP.SET");
            if (out.result != ExtractOk || tree != Expected())
                problem = "mksetup test passed what the setup program does not install";
        }
        if (!problem.empty()) problems.push_back(std::string(g_case) + ": " + problem);
    }
    for (const auto& p : problems) ADD_FAILURE() << p;
    printf("%s: flips: %zu; passed by mksetup test: %d; results:", v.name, flips.size(), testPassed);
    for (const auto& [r, n] : results) printf(" %s:%d", r == kRefused ? "refused" : std::to_string(r).c_str(), n);
    printf("\n");
}

TEST_F(DamagedInstallerSweep, FlipOneBitAtRandomPositionsAndInEveryNameWithTheRecord) {
    FlipOneBit(variants_[0]);
}

TEST_F(DamagedInstallerSweep, FlipOneBitAtRandomPositionsAndInEveryNameWithoutTheRecord) {
    FlipOneBit(variants_[1]);
}

// ---- the real program images ---------------------------------------------------------------
// The i686 and win64 Setup.exe as built (scripts/build.sh win32 and win64), each the stub of an
// installer: the damage lands in the program the user runs.

struct ProgramImage {
    const char* name;
    const char* path;
};
const ProgramImage kImages[] = {{"i686 Setup.exe", KSRN_I686_SETUP}, {"win64 Setup.exe", KSRN_WIN64_SETUP}};

// The bytes the search tests at a candidate: the marker block, and the main header's type 9 on.
int BitsFromACandidate(const Bytes& b, size_t at) {
    int d = 0;
    for (int k = 0; k < 7; k++) d += __builtin_popcount((unsigned)(b[at + k] ^ kMarkerBlock[k]));
    return d + __builtin_popcount((unsigned)(b[at + 9] ^ 0x73));
}

bool ReadImage(const ProgramImage& image, Bytes* bytes) {
    return testsupport::ReadFile(image.path, bytes) && bytes->size() > 1024;
}

#define REQUIRE_IMAGE(image, bytes)                                                                        \
    if (!ReadImage(image, &bytes)) GTEST_SKIP() << image.path << " is not built (scripts/build.sh win32 win64)"

TEST_F(DamagedInstallerSweep, TheProgramImagesHoldNoMarkerAndNoWindowOneBitFromACandidate) {
    for (const ProgramImage& image : kImages) {
        SCOPED_TRACE(image.name);
        Bytes b;
        REQUIRE_IMAGE(image, b);
        int nearest = 99;
        for (size_t at = 0; at + 10 <= b.size(); at++) nearest = std::min(nearest, BitsFromACandidate(b, at));
        EXPECT_EQ(std::search(b.begin(), b.end(), kMarkerBlock, kMarkerBlock + 7), b.end());
        EXPECT_GE(nearest, 2);
        printf("%s: %zu bytes; fewest bits from a candidate: %d\n", image.name, b.size(), nearest);
    }
}

// Every bit of every byte within 64 bytes of each marker-like window of the image (at most 15
// bits from a candidate), every bit of its first 1024 bytes (DOS header and stamp, PE header,
// checksum field, certificate-table entry, section table), and 3000 random bits of the rest.
// Flipping every bit of both images (over a million cases) would take the better part of an
// hour here; these cover where a flip can make the search stop or the headers lie.
std::vector<std::pair<size_t, int>> ImageFlips(const Bytes& installer, size_t imageSize, size_t* nearMarkers) {
    std::set<size_t> bytes;
    *nearMarkers = 0;
    for (size_t at = 0; at + 10 <= imageSize; at++) {
        if (BitsFromACandidate(installer, at) > 15) continue;
        (*nearMarkers)++;
        for (size_t i = at >= 64 ? at - 64 : 0; i < at + 10 + 64 && i < imageSize; i++) bytes.insert(i);
    }
    for (size_t i = 0; i < 1024; i++) bytes.insert(i);
    std::vector<std::pair<size_t, int>> flips;
    for (size_t at : bytes)
        for (int bit = 0; bit < 8; bit++) flips.push_back({at, bit});
    std::mt19937 rng(20240612);
    for (int i = 0; i < testsupport::SweepCases(3000); i++) flips.push_back({rng() % imageSize, (int)(rng() % 8)});
    return flips;
}

TEST_F(DamagedInstallerSweep, FlipOneBitInTheRealProgramImages) {
    for (const ProgramImage& image : kImages) {
        SCOPED_TRACE(image.name);
        Bytes b;
        REQUIRE_IMAGE(image, b);
        Variant v{image.name, true, {}, 0, {}, nullptr};
        v.installer = BuildInstaller(payload_, work_->path(), &v.archiveStart, true, false, true, image.path);
        ASSERT_FALSE(v.installer.empty());
        v_ = &v;
        Outcome intact;
        ASSERT_EQ(RunCase(v.installer, &intact), "");
        ASSERT_EQ(intact.check, InstallerChecked);
        size_t nearMarkers = 0;
        const auto flips = ImageFlips(v.installer, v.archiveStart, &nearMarkers);
        std::vector<std::string> problems;
        std::map<int, int> results;
        for (size_t i = 0; i < flips.size() && problems.size() < kMaxReportedProblems; i++) {
            const auto [at, bit] = flips[i];
            snprintf(g_case, sizeof g_case, "%s: flip bit %d at %zu (case %zu)", image.name, bit, at, i);
            Bytes damaged = v.installer;
            damaged[at] ^= (uint8_t)(1u << bit);
            Outcome out;
            std::string problem = RunCase(damaged, &out);
            results[out.result]++;
            if (problem.empty() && out.result != kRefused) problem = "not refused: result " + std::to_string(out.result);
            if (problem.empty() && out.testExit == 0) problem = "mksetup test passed it";
            if (!problem.empty()) problems.push_back(std::string(g_case) + ": " + problem);
        }
        for (const auto& p : problems) ADD_FAILURE() << p;
        printf("%s: image %zu bytes, %zu marker-like windows; flips: %zu; results:", image.name, v.archiveStart,
               nearMarkers, flips.size());
        for (const auto& [r, n] : results) printf(" %s:%d", r == kRefused ? "refused" : std::to_string(r).c_str(), n);
        printf("\n");
    }
}

// A product that ships an archive: a stored file near the front that is itself an archive made
// without a record. Damage of the real archive's marker block or main header must not make the
// search's next find, the inner archive, pass as the installer.
std::vector<PayloadFile> NestedPayload() {
    testsupport::EntrySpec a, b;
    a.name = "INNER1.TXT";
    a.data = testsupport::FromString("the inner archive's first file");
    b.name = "INNER2.TXT";
    b.data = testsupport::FromString("and its second");
    std::vector<PayloadFile> files = {{"-INNER.ARC", testsupport::StoredArchive({a, b})}};
    for (const PayloadFile& f : SweepPayload()) files.push_back(f);
    return files;
}

TEST_F(DamagedInstallerSweep, DamagedMarkerOrMainHeaderOfAProductThatShipsAnArchive) {
    const std::vector<PayloadFile> nested = NestedPayload();
    for (const ProgramImage& image : kImages) {
        SCOPED_TRACE(image.name);
        Bytes b;
        REQUIRE_IMAGE(image, b);
        Variant v{image.name, true, {}, 0, {}, &nested};
        v.installer = BuildInstaller(nested, work_->path(), &v.archiveStart, true, true, true, image.path);
        ASSERT_FALSE(v.installer.empty());
        v_ = &v;
        v.blocks = ParseBlocks(v.installer, v.archiveStart);
        ASSERT_GE(v.blocks.size(), 2u);
        ASSERT_EQ(v.blocks[0].name, "-INNER.ARC");
        Outcome intact;
        ASSERT_EQ(RunCase(v.installer, &intact), "");
        ASSERT_EQ(intact.result, ExtractOk);
        // The premise: the inner archive is there to be found.
        const Bytes inner = nested[0].data;
        ASSERT_NE(std::search(v.installer.begin() + (ptrdiff_t)v.archiveStart + 1, v.installer.end(), inner.begin(),
                              inner.end()),
                  v.installer.end());
        const size_t headSize = 7 + (v.installer[v.archiveStart + 12] | v.installer[v.archiveStart + 13] << 8);
        std::vector<std::string> problems;
        std::map<int, int> results;
        int cases = 0;
        for (size_t at = v.archiveStart; at < v.archiveStart + headSize; at++) {
            for (int damage = 0; damage < 9 && problems.size() < kMaxReportedProblems; damage++) {
                const uint8_t mask = damage < 8 ? (uint8_t)(1u << damage) : 0xFF;
                snprintf(g_case, sizeof g_case, "%s: nested, byte %zu ^ 0x%02X", image.name, at, mask);
                Bytes damaged = v.installer;
                damaged[at] ^= mask;
                Outcome out;
                std::string problem = RunCase(damaged, &out);
                cases++;
                results[out.result]++;
                if (problem.empty() && out.result != kRefused) problem = "not refused: result " + std::to_string(out.result);
                if (problem.empty() && out.testExit == 0) problem = "mksetup test passed it";
                if (!problem.empty()) problems.push_back(std::string(g_case) + ": " + problem);
            }
        }
        for (const auto& p : problems) ADD_FAILURE() << p;
        printf("%s, a product that ships an archive: %d cases over %zu head bytes; results:", image.name, cases, headSize);
        for (const auto& [r, n] : results) printf(" %s:%d", r == kRefused ? "refused" : std::to_string(r).c_str(), n);
        printf("\n");
    }
}

// Two damaged bytes: a byte of the record's magic, and the main header size set to every value
// (which moves the first block anywhere in the first 255 bytes behind the main header's start).
TEST_F(DamagedInstallerSweep, DamagedMagicAndMainHeaderSize) {
    std::vector<Variant> installers;
    // The small program image has no section table and no stamp: nothing outside the main header
    // says that a record belongs there, so the damaged header reads as another writer's, without
    // a record. The walk from the moved first block must never report success; it may meet a
    // later block and write files before it fails (the failed one removed). With a real image
    // the stamp says a record belongs there: refused, nothing written.
    installers.push_back(variants_[0]);
    installers.back().record = false;
    for (const ProgramImage& image : kImages) {
        Bytes b;
        if (!ReadImage(image, &b)) continue;
        Variant v{image.name, true, {}, 0, {}, nullptr};
        v.installer = BuildInstaller(payload_, work_->path(), &v.archiveStart, true, false, true, image.path);
        ASSERT_FALSE(v.installer.empty());
        installers.push_back(v);
    }
    for (const Variant& v : installers) {
        SCOPED_TRACE(v.name);
        v_ = &v;
        std::vector<std::string> problems;
        std::map<int, int> results;
        const size_t main = v.archiveStart + 7;
        for (int magic = 0; magic < 4; magic++) {
            for (int size = 0; size < 256 && problems.size() < kMaxReportedProblems; size++) {
                snprintf(g_case, sizeof g_case, "%s: magic byte %d, header size %d", v.name, magic, size);
                Bytes damaged = v.installer;
                damaged[main + 13 + magic] ^= 0x01;
                damaged[main + 5] = (uint8_t)size;
                Outcome out;
                std::string problem = RunCase(damaged, &out);
                results[out.result]++;
                std::map<std::string, Bytes> tree = ReadTree(around_->target());
                tree.erase("KSRNZIP.SET");
                if (problem.empty() && (out.result == ExtractOk || out.testExit == 0))
                    problem = "reported success: result " + std::to_string(out.result);
                if (problem.empty() && v.record && out.result != kRefused) problem = "not refused";
                if (problem.empty() && v.record && !tree.empty()) problem = "a file was written";
                if (!problem.empty()) problems.push_back(std::string(g_case) + ": " + problem);
            }
        }
        for (const auto& p : problems) ADD_FAILURE() << p;
        printf("%s: magic and header size: 1024 cases; results:", v.name);
        for (const auto& [r, n] : results) printf(" %s:%d", r == kRefused ? "refused" : std::to_string(r).c_str(), n);
        printf("\n");
    }
}

}  // namespace
