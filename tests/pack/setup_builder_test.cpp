// Installers made by the builder, read back by the setup program's own reader and extraction
// driver; and every input the builder must refuse, with no output left behind.
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "extract/archive_reader.h"
#include "extract/context.h"
#include "extract/driver.h"
#include "extract/selection.h"
#include "pack/archive_writer.h"
#include "pack/entry_names.h"
#include "pack/setup_builder.h"
#include "pack/temp_folder.h"
#include "pack/test_data.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using packtest::ReadFile;
using packtest::TempFolder;
using packtest::TreeOf;
using packtest::WriteFile;

namespace {

// A stand-in for the setup program: bytes with no "R" in them, so nothing in it looks like an
// archive.
std::vector<uint8_t> PlainStub(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = (uint8_t)((i * 7 + 3) % 251 == 0x52 ? 0x53 : (i * 7 + 3) % 251);
    return v;
}

struct Built {
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
    pack::BuildReport report;
};

Built Build(const TempFolder& t, const std::string& input, pack::BuildOptions o) {
    Built b;
    o.inputDir = input;
    if (o.outputPath.empty()) o.outputPath = t / "Setup.exe";
    if (o.stubPath.empty()) {
        o.stubPath = t / "stub.bin";
        if (!fs::exists(fs::u8path(o.stubPath))) WriteFile(o.stubPath, PlainStub(40000));
    }
    o.warn = [&](const std::string& w) { b.warnings.push_back(w); };
    b.ok = pack::BuildSetup(o, &b.report, &b.error);
    return b;
}

// Extracts with the setup program's driver, every language selected.
int Extract(const std::string& installer, const std::string& folder) {
    fs::create_directories(fs::u8path(folder));
    CutProductFilePrefix();
    for (int i = 0; i < LanguageRows; i++) LanguageTable[i].count = 1;
    char buffer[PathBufferSize];
    snprintf(buffer, sizeof(buffer), "%s", folder.c_str());
    ExtractReporter quiet{nullptr, nullptr, nullptr};
    return ExtractPayload(&quiet, installer.c_str(), buffer);
}

// The headers of every file block, as the setup program's reader delivers them.
struct Listed {
    std::string name;
    FileHeader header;
    bool damaged;
};
std::vector<Listed> ListEntries(const std::string& installer, int* searchResult, int32_t* archiveStart,
                                bool* mainDamaged = nullptr) {
    std::vector<Listed> out;
    ExtractContext* ctx = (ExtractContext*)calloc(1, sizeof(ExtractContext));
    BuildCrcTable(ctx);
    ctx->archiveFile = fopen(installer.c_str(), "rb");
    *searchResult = ctx->archiveFile ? FindArchive(ctx) : NoArchive;
    *archiveStart = ctx->archiveStart;
    if (*searchResult != NoArchive) {
        if (mainDamaged) *mainDamaged = ctx->mainHeaderDamaged != 0;
        else EXPECT_FALSE(ctx->mainHeaderDamaged);
        FileSeek(ctx->archiveFile, (int32_t)ctx->mainHeader.headerSize - ctx->mainHeaderRead, SeekFromCurrent);
        while (ReadNextBlock(ctx, WantStopAtSubBlock | BlockFile) > 0) {
            NormaliseAttributes(ctx);
            out.push_back(Listed{ctx->entryName, ctx->fileHeader, ctx->fileHeaderDamaged != 0});
            FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
        }
    }
    if (ctx->archiveFile) fclose(ctx->archiveFile);
    free(ctx);
    return out;
}

// A product folder with the shapes that matter: text and binary files, an empty file, a file
// in a sub-subfolder, a name outside ASCII, an empty folder.
void MakeProduct(const std::string& root) {
    WriteFile(root + "/KSRN.EXE", packtest::Structured(200000, 1));
    WriteFile(root + "/README.TXT", packtest::TextLike(30000, 2));
    WriteFile(root + "/noise.bin", packtest::RandomBytes(50000, 3));
    WriteFile(root + "/empty.dat", {});
    WriteFile(root + "/docs/deep/more/notes.txt", packtest::TextLike(5000, 4));
    WriteFile(root + "/docs/Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt", packtest::TextLike(700, 5));
    WriteFile(root + "/KSRN_DE.HLP", packtest::TextLike(4000, 6));
    fs::create_directories(fs::u8path(root + "/Vorlagen/leer"));
}

TEST(SetupBuilder, InstallersExtractToTheSameTreeWithEveryOption) {
    TempFolder t;
    MakeProduct(t / "product");
    struct Variant {
        const char* what;
        int level;
        bool store, solid;
    } variants[] = {{"level 1", 1, false, true},  {"level 5", 5, false, true}, {"level 9", 9, false, true},
                    {"not solid", 5, false, false}, {"stored", 5, true, true}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        pack::BuildOptions o;
        o.level = v.level;
        o.store = v.store;
        o.solid = v.solid;
        Built b = Build(t, t / "product", o);
        ASSERT_TRUE(b.ok) << b.error;
        ASSERT_EQ(b.warnings.size(), 1u);
        EXPECT_NE(b.warnings[0].find("Vorlagen/leer"), std::string::npos) << b.warnings[0];
        EXPECT_EQ(b.report.files, 7u);
        EXPECT_EQ(b.report.folders, 1u);

        std::string out = t / (std::string("out-") + std::to_string(v.level) + (v.store ? "s" : "") + (v.solid ? "" : "n"));
        ASSERT_EQ(Extract(t / "Setup.exe", out), ExtractOk);
        auto expected = TreeOf(t / "product");
        // Empty folders are listed but not created by the setup program.
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](const auto& e) { return e.first.rfind("Vorlagen", 0) == 0; }),
                       expected.end());
        // Names come back as they went in (UTF-8 on Linux), not as the archive's code page 1252.
        EXPECT_TRUE(TreeOf(out) == expected);

        int result;
        int32_t start;
        std::vector<Listed> entries = ListEntries(t / "Setup.exe", &result, &start);
        EXPECT_EQ(result, SelfExtractingArchive);
        EXPECT_EQ(start, 40000);
        ASSERT_EQ(entries.size(), 8u);
        bool anySolid = false;
        for (const Listed& e : entries) {
            SCOPED_TRACE(e.name);
            EXPECT_FALSE(e.damaged);
            EXPECT_EQ(e.header.version, 20);
            EXPECT_EQ(e.header.hostSystem, 2);
            EXPECT_TRUE(e.header.flags & 0x8000);
            anySolid |= (e.header.flags & 0x10) != 0;
            bool dir = e.name == "Vorlagen\\leer";
            EXPECT_EQ(e.header.attributes & 0x10, dir ? 0x10u : 0u);
            if (dir) { EXPECT_EQ(e.header.flags & 0xE0, 0xE0); }
            if (v.store || dir || e.name == "empty.dat") { EXPECT_EQ(e.header.method, 0x30); }
            if (e.name == "noise.bin") { EXPECT_EQ(e.header.method, 0x30) << "random data must be stored"; }
            if (e.name == "README.TXT" && !v.store) { EXPECT_LT(e.header.packedSize, e.header.unpackedSize / 2); }
        }
        EXPECT_EQ(anySolid, v.solid && !v.store);
        EXPECT_EQ(entries[0].name, "docs\\deep\\more\\notes.txt");
        EXPECT_EQ(entries[1].name, "docs\\Gr\xFC\xDF" "e \x80.txt");   // code page 1252
    }
}

// Entries that are not installed are still decoded, so the solid stream stays in step: with
// only German selected, every file after the skipped language files must still come out whole,
// and the skipped ones (and copies an earlier installation left) must be gone.
TEST(SetupBuilder, LanguageSelectionKeepsASolidRunInStep) {
    TempFolder t;
    const std::string product = t / "product";
    // Names sort so that skipped language files sit between installed ones in the solid run.
    WriteFile(product + "/A.TXT", packtest::TextLike(20000, 11));
    WriteFile(product + "/KSRN_DE.HLP", packtest::TextLike(9000, 12));
    WriteFile(product + "/KSRN_FR.HLP", packtest::TextLike(9000, 13));
    WriteFile(product + "/KSRN_US.HLP", packtest::TextLike(9000, 14));
    WriteFile(product + "/KSRN.EXE", packtest::Structured(60000, 15));
    WriteFile(product + "/Z.TXT", packtest::TextLike(20000, 16));
    pack::BuildOptions o;
    Built b = Build(t, product, o);
    ASSERT_TRUE(b.ok) << b.error;

    const std::string out = t / "out";
    fs::create_directories(fs::u8path(out));
    WriteFile(out + "/KSRN_US.HLP", packtest::TextLike(10, 17));   // left by an earlier installation
    CutProductFilePrefix();
    LanguageEntry saved[LanguageRows + 1];
    memcpy(saved, LanguageTable, sizeof saved);
    LanguageTable[0].count = 1;
    LanguageTable[1].count = 0;
    LanguageTable[2].count = 0;
    char buffer[PathBufferSize];
    snprintf(buffer, sizeof(buffer), "%s", out.c_str());
    ExtractReporter quiet{nullptr, nullptr, nullptr};
    int result = ExtractPayload(&quiet, (t / "Setup.exe").c_str(), buffer);
    memcpy(LanguageTable, saved, sizeof saved);
    ASSERT_EQ(result, ExtractOk);

    auto tree = TreeOf(out);
    std::vector<std::string> names;
    for (const auto& e : tree) names.push_back(e.first);
    EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "KSRN.EXE", "KSRN_DE.HLP", "Z.TXT"}));
    auto source = TreeOf(product);
    for (const auto& e : tree) {
        auto it = std::find_if(source.begin(), source.end(), [&](const auto& s) { return s.first == e.first; });
        ASSERT_NE(it, source.end());
        EXPECT_TRUE(it->second == e.second) << e.first;
    }
}

TEST(SetupBuilder, RealFilesInOneSolidRun) {
    TempFolder t;
    std::vector<std::vector<uint8_t>> files = packtest::ProjectSources(400);
    for (size_t i = 0; i < files.size(); i++) WriteFile(t / ("src/f" + std::to_string(i) + ".txt"), files[i]);
    Built b = Build(t, t / "src", pack::BuildOptions());
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(Extract(t / "Setup.exe", t / "out"), ExtractOk);
    EXPECT_TRUE(TreeOf(t / "out") == TreeOf(t / "src"));
}

TEST(SetupBuilder, SameFolderGivesTheSameBytes) {
    TempFolder t;
    MakeProduct(t / "product");
    pack::BuildOptions o;
    o.haveSourceDateEpoch = true;
    o.sourceDateEpoch = 1268641820;   // 2010-03-15 08:30:20 UTC
    o.outputPath = t / "a.exe";
    ASSERT_TRUE(Build(t, t / "product", o).ok);
    // Newer time stamps are capped by SOURCE_DATE_EPOCH.
    fs::last_write_time(fs::u8path(t / "product/README.TXT"), fs::file_time_type::clock::now());
    o.outputPath = t / "b.exe";
    ASSERT_TRUE(Build(t, t / "product", o).ok);
    EXPECT_TRUE(ReadFile(t / "a.exe") == ReadFile(t / "b.exe"));
    int result;
    int32_t start;
    for (const Listed& e : ListEntries(t / "a.exe", &result, &start)) EXPECT_EQ(e.header.dateTime, 0x3C6F43CAu) << e.name;
}

TEST(SetupBuilder, StubSizesAtTheEdgesOfTheSearch) {
    // The archive's marker block and main header type byte must lie within offsets 7..250005.
    TempFolder t;
    WriteFile(t / "in/a.txt", packtest::TextLike(3000, 1));
    struct Case {
        size_t stub;
        bool ok;
    } cases[] = {{0, true}, {3, false}, {6, false}, {7, true}, {249996, true}, {249997, false}, {400000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stub);
        pack::BuildOptions o;
        o.stubPath = t / ("stub" + std::to_string(c.stub));
        WriteFile(o.stubPath, PlainStub(c.stub));
        o.outputPath = t / "Setup.exe";
        fs::remove(fs::u8path(o.outputPath));
        Built b = Build(t, t / "in", o);
        EXPECT_EQ(b.ok, c.ok) << b.error;
        if (!c.ok) {
            EXPECT_FALSE(fs::exists(fs::u8path(o.outputPath)));
            continue;
        }
        int result;
        int32_t start;
        std::vector<Listed> entries = ListEntries(o.outputPath, &result, &start);
        EXPECT_EQ(result, c.stub == 0 ? PlainArchive : SelfExtractingArchive);
        EXPECT_EQ((size_t)start, c.stub);
        EXPECT_EQ(entries.size(), 1u);
        EXPECT_EQ(Extract(o.outputPath, t / "x"), ExtractOk);
    }
}

TEST(SetupBuilder, StubsThatLookLikeAnArchiveAreRefused) {
    // Whatever the reader would take for an archive before the real one: a marker block followed
    // by 0x73 nine bytes on, or the older signature with its tag at offsets 28..31. A marker
    // block without the 0x73 is harmless. Each case is also checked against the reader itself.
    TempFolder t;
    WriteFile(t / "in/a.txt", packtest::TextLike(3000, 1));
    auto withMarker = [](size_t at, uint8_t typeByte) {
        std::vector<uint8_t> s = PlainStub(5000);
        memcpy(s.data() + at, kMarkerBlock, 7);
        s[at + 9] = typeByte;
        return s;
    };
    std::vector<uint8_t> old = PlainStub(5000);
    memcpy(old.data() + 100, "RE~^", 4);
    memcpy(old.data() + 28, "RSFX", 4);
    std::vector<uint8_t> oldNoTag = PlainStub(5000);
    memcpy(oldNoTag.data() + 100, "RE~^", 4);
    std::vector<uint8_t> atStart = PlainStub(5000);
    memcpy(atStart.data(), kMarkerBlock, 7);
    struct Case {
        const char* what;
        std::vector<uint8_t> stub;
        bool ok;
    } cases[] = {{"marker and main header type", withMarker(3000, 0x73), false},
                 {"marker without the type byte", withMarker(3000, 0x74), true},
                 {"older signature with its tag", old, false},
                 {"older signature without its tag", oldNoTag, true},
                 {"marker at offset 0", atStart, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pack::BuildOptions o;
        o.stubPath = t / "odd-stub";
        WriteFile(o.stubPath, c.stub);
        o.outputPath = t / "Setup.exe";
        fs::remove(fs::u8path(o.outputPath));
        Built b = Build(t, t / "in", o);
        EXPECT_EQ(b.ok, c.ok) << b.error;
        if (!c.ok) {
            EXPECT_NE(b.error.find("would take for its archive"), std::string::npos) << b.error;
            EXPECT_FALSE(fs::exists(fs::u8path(o.outputPath)));
            // The reader does find the false archive first.
            std::vector<uint8_t> file = c.stub;
            std::vector<uint8_t> head = pack::ArchiveHead();
            file.insert(file.end(), head.begin(), head.end());
            WriteFile(t / "probe.exe", file);
            int result;
            int32_t start;
            bool damaged;
            ListEntries(t / "probe.exe", &result, &start, &damaged);
            EXPECT_NE(result, NoArchive);
            EXPECT_NE(start, (int32_t)c.stub.size());
            EXPECT_EQ(pack::LocateArchive(file.data(), file.size(), file.size()), start);
        } else {
            int result;
            int32_t start;
            ListEntries(o.outputPath, &result, &start);
            EXPECT_EQ(start, (int32_t)c.stub.size());
        }
    }
}

// ---- bad input ----

struct BadCase {
    const char* what;
    std::function<void(const TempFolder&)> make;   // prepares t/"in" (and anything else)
    const char* message;                           // part of the one-line error
};

TEST(SetupBuilder, BadInputIsRefusedWithNoOutput) {
    auto file = [](const char* rel) {
        return [rel](const TempFolder& t) {
            WriteFile(t / "in/ok.txt", {'o', 'k'});
            WriteFile(t / (std::string("in/") + rel), {'x'});
        };
    };
    std::vector<BadCase> cases = {
        {"missing folder", [](const TempFolder&) {}, "input folder"},
        {"folder without files", [](const TempFolder& t) { fs::create_directories(fs::u8path(t / "in/a/b")); }, "holds no files"},
        {"input is a file", [](const TempFolder& t) { WriteFile(t / "in", {'x'}); }, "is not a folder"},
        {"character outside code page 1252", file("\xE6\x97\xA5.txt"), "code page (1252)"},
        {"name over 259 bytes", [](const TempFolder& t) {
             std::string part(100, 'n');
             WriteFile(t / ("in/" + part + "/" + part + "/" + part.substr(0, 58)), {'a'});   // 258: fits
             WriteFile(t / ("in/" + part + "/" + part + "/" + part.substr(0, 60)), {'a'});   // 260
         }, "at most 259 fit"},
        {"missing stub", [](const TempFolder& t) {
             WriteFile(t / "in/a.txt", {'a'});
             WriteFile(t / "stub.bin", {});
             fs::remove(fs::u8path(t / "stub.bin"));
         }, "cannot read"},
#ifndef _WIN32
        // Names Windows itself cannot create; the Windows build meets them only on shares.
        {"reserved device name", file("sub/nul.txt"), "reserved device name NUL"},
        {"device name with superscript", file("COM\xC2\xB9"), "reserved device name"},
        {"forbidden character", file("a?b"), "'?'"},
        {"colon", file("a:b"), "':'"},
        {"trailing dot", file("name."), "trailing dot"},
        {"trailing space", file("sub /x"), "trailing space"},
        {"names equal but for case", [](const TempFolder& t) {
             WriteFile(t / "in/Readme.txt", {'a'});
             WriteFile(t / "in/README.TXT", {'b'});
         }, "differ only in case"},
        {"file and folder equal but for case", [](const TempFolder& t) {
             WriteFile(t / "in/Docs/a.txt", {'a'});
             WriteFile(t / "in/docs", {'b'});
         }, "differ only in case"},
        {"name that is not UTF-8", file("bad\xFF.txt"), "not UTF-8"},
        {"backslash in a name", file("a\\b"), "'\\'"},
        {"dangling link", [](const TempFolder& t) {
             WriteFile(t / "in/a.txt", {'a'});
             symlink("nowhere", (t / "in/link").c_str());
         }, "cannot read 'link'"},
        {"link to a folder", [](const TempFolder& t) {
             WriteFile(t / "in/sub/a.txt", {'a'});
             symlink("sub", (t / "in/again").c_str());
         }, "symbolic link to a folder"},
        {"pipe", [](const TempFolder& t) {
             WriteFile(t / "in/a.txt", {'a'});
             mkfifo((t / "in/fifo").c_str(), 0600);
         }, "neither a file nor a folder"},
        {"installer over the format's offsets", [](const TempFolder& t) {
             WriteFile(t / "in/a.txt", {'a'});
             WriteFile(t / "in/b.bin", {});
             fs::resize_file(fs::u8path(t / "in/b.bin"), 0x7FFFFFFFull - 1000);   // sparse, stored
         }, "would pass 2147483647 bytes at 'b.bin'"},
        {"file over the format's sizes", [](const TempFolder& t) {
             WriteFile(t / "in/a.txt", {'a'});
             WriteFile(t / "in/huge.bin", {});
             fs::resize_file(fs::u8path(t / "in/huge.bin"), 0x80000000ull);   // sparse
         }, "at most 2147483647"},
#endif
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder t;
        c.make(t);
        pack::BuildOptions o;
        if (std::string(c.what) == "missing stub") o.stubPath = t / "stub.bin";
        o.store = std::string(c.what) == "installer over the format's offsets";
        o.outputPath = t / "out/Setup.exe";
        fs::create_directories(fs::u8path(t / "out"));
        Built b = Build(t, t / "in", o);
        EXPECT_FALSE(b.ok);
        EXPECT_NE(b.error.find(c.message), std::string::npos) << b.error;
        EXPECT_EQ(b.error.find('\n'), std::string::npos);
        EXPECT_TRUE(fs::is_empty(fs::u8path(t / "out"))) << "output left behind";
    }
}

TEST(SetupBuilder, OutputInsideTheInputFolderIsNotPackedIntoItself) {
    TempFolder t;
    WriteFile(t / "in/a.txt", packtest::TextLike(2000, 1));
    pack::BuildOptions o;
    o.outputPath = t / "in/Setup.exe";
    ASSERT_TRUE(Build(t, t / "in", o).ok);
    ASSERT_TRUE(Build(t, t / "in", o).ok);   // now the old installer is in the folder
    int result;
    int32_t start;
    std::vector<Listed> entries = ListEntries(o.outputPath, &result, &start);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a.txt");
}

}  // namespace
