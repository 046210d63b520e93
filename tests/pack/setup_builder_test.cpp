// Installers made by the builder, read back by the setup program's own reader and extraction
// driver; and every input the builder must refuse, with no output left behind.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "extract/archive_reader.h"
#include "extract/context.h"
#include "extract/driver.h"
#include "extract/selection.h"
#include "pack/archive_assembly.h"
#include "pack/archive_writer.h"
#include "pack/entry_names.h"
#include "pack/lz_levels.h"
#include "pack/setup_builder.h"
#include "pack/test_data.h"
#include "support/tempdir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using packtest::ReadFile;
using testsupport::TempDir;
using packtest::TreeOf;
using packtest::WriteFile;

namespace {

// MZ, the PE header at 0x80, a 32-bit optional header, subsystem 2 (GUI), no sections and an
// empty data directory: headers that hold together, as a linker writes them.
void GuiHeaders(std::vector<uint8_t>* v) {
    std::vector<uint8_t>& b = *v;
    std::fill(b.begin(), b.begin() + 0x80 + 24 + 224, 0);
    b[0] = 'M';
    b[1] = 'Z';
    b[0x3C] = 0x80;
    memcpy(&b[0x80], "PE\0\0", 4);
    b[0x80 + 4 + 16] = 224;   // SizeOfOptionalHeader
    b[0x80 + 24] = 0x0B;
    b[0x80 + 25] = 0x01;
    b[0x80 + 24 + 68] = 2;
    b[0x80 + 24 + 92] = 16;   // NumberOfRvaAndSizes
}

// A stand-in for the setup program: bytes with no "R" in them, so nothing in it looks like an
// archive, behind the headers of a Windows GUI program where they fit.
std::vector<uint8_t> PlainStub(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = (uint8_t)((i * 7 + 3) % 251 == 0x52 ? 0x53 : (i * 7 + 3) % 251);
    if (n >= 0x200) GuiHeaders(&v);
    return v;
}

struct Built {
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
    pack::BuildReport report;
};

Built Build(const TempDir& t, const std::string& input, pack::BuildOptions o) {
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

// Extracts with the setup program's driver, every language selected unless chosen otherwise.
int Extract(const std::string& installer, const std::string& folder, LanguageChoice languages = AllLanguages) {
    fs::create_directories(fs::u8path(folder));
    char buffer[PathBufferSize];
    snprintf(buffer, sizeof(buffer), "%s", folder.c_str());
    ExtractReporter quiet{nullptr, nullptr, nullptr};
    return ExtractPayload(&quiet, installer.c_str(), buffer, languages);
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
    TempDir t;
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

TEST(SetupBuilder, EveryThreadCountGivesTheSameInstaller) {
    // Three segments of the levels that parse by segments (4 MB each): entries across both
    // borders, a stored one (data.bin) between compressed ones. Counts past the segments and
    // past this machine's processors, which the builder takes as asked; 0 is one per processor.
    // The thorough levels get a smaller folder of the same shapes.
    TempDir t;
    WriteFile(t / "big/KSRN.EXE", packtest::Structured(5000000, 11));
    WriteFile(t / "big/data.bin", packtest::RandomBytes(400000, 12));
    WriteFile(t / "big/docs/manual.txt", packtest::TextLike(3300000, 13));
    for (int i = 0; i < 6; i++)
        WriteFile(t / ("big/docs/n" + std::to_string(i) + ".txt"), packtest::TextLike(3000 + 500 * i, 14 + i));
    WriteFile(t / "small/KSRN.EXE", packtest::Structured(250000, 21));
    WriteFile(t / "small/data.bin", packtest::RandomBytes(100000, 22));
    WriteFile(t / "small/manual.txt", packtest::TextLike(120000, 23));
    struct Case {
        int level;
        bool solid;
        const char* folder;
    } cases[] = {{pack::DefaultLevel, true, "big"}, {4, false, "big"}, {9, true, "small"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << (c.solid ? " solid" : " alone"));
        std::vector<uint8_t> first;
        for (int threads : {1, 2, 3, 5, 8, 0}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            pack::BuildOptions o;
            o.level = c.level;
            o.solid = c.solid;
            o.threads = threads;
            o.outputPath = t / "Setup.exe";
            Built b = Build(t, t / c.folder, o);
            ASSERT_TRUE(b.ok) << b.error;
            if (threads == 1) {
                first = ReadFile(t / "Setup.exe");
                const std::string out = t / ("out-" + std::to_string(c.level));
                ASSERT_EQ(Extract(t / "Setup.exe", out), ExtractOk);
                EXPECT_TRUE(TreeOf(out) == TreeOf(t / c.folder));
                EXPECT_EQ(b.report.stored, 1u);   // data.bin
            } else {
                EXPECT_TRUE(ReadFile(t / "Setup.exe") == first);
            }
        }
    }
}

// Entries that are not installed are still decoded, so the solid stream stays in step: with
// only German selected, every file after the skipped language files must still come out whole,
// and the skipped ones (and copies an earlier installation left) must be gone.
TEST(SetupBuilder, LanguageSelectionKeepsASolidRunInStep) {
    TempDir t;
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
    const LanguageChoice germanOnly = {{1, 0, 0}};
    ASSERT_EQ(Extract(t / "Setup.exe", out, germanOnly), ExtractOk);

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
    TempDir t;
    std::vector<std::vector<uint8_t>> files = packtest::ProjectSources(400);
    for (size_t i = 0; i < files.size(); i++) WriteFile(t / ("src/f" + std::to_string(i) + ".txt"), files[i]);
    Built b = Build(t, t / "src", pack::BuildOptions());
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(Extract(t / "Setup.exe", t / "out"), ExtractOk);
    EXPECT_TRUE(TreeOf(t / "out") == TreeOf(t / "src"));
}

TEST(SetupBuilder, SameFolderGivesTheSameBytes) {
    TempDir t;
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

// Builds t/in with `stub` into t/Setup.exe, expecting the build to succeed or be refused; a
// refused build leaves no output. True when there is an installer to read back.
bool BuildWithStub(const TempDir& t, const std::vector<uint8_t>& stub, bool ok, pack::BuildOptions* o) {
    o->stubPath = t / "stub.exe";
    WriteFile(o->stubPath, stub);
    o->outputPath = t / "Setup.exe";
    fs::remove(fs::u8path(o->outputPath));
    Built b = Build(t, t / "in", *o);
    EXPECT_EQ(b.ok, ok) << b.error;
    if (!b.ok) {
        EXPECT_FALSE(fs::exists(fs::u8path(o->outputPath)));
    }
    return b.ok && ok;
}

TEST(SetupBuilder, StubSizesAtTheEdgesOfTheSearch) {
    // The archive's marker block and main header type byte must lie within offsets 7..250005.
    TempDir t;
    WriteFile(t / "in/a.txt", packtest::TextLike(3000, 1));
    struct Case {
        size_t stub;
        bool ok;
    } cases[] = {{0, true}, {3, false}, {6, false}, {7, true}, {249996, true}, {249997, false}, {400000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stub);
        pack::BuildOptions o;
        if (!BuildWithStub(t, PlainStub(c.stub), c.ok, &o)) continue;
        int result;
        int32_t start;
        std::vector<Listed> entries = ListEntries(o.outputPath, &result, &start);
        EXPECT_EQ(result, c.stub == 0 ? PlainArchive : SelfExtractingArchive);
        EXPECT_EQ((size_t)start, c.stub);
        EXPECT_EQ(entries.size(), 1u);
        EXPECT_EQ(Extract(o.outputPath, t / "x"), ExtractOk);
    }
}

TEST(SetupBuilder, StubHeadersAreTakenAsTheReaderTakesThem) {
    // The builder stamps the image and fills the checksum field under exactly the conditions the
    // reader checks them; a header field read by one and not the other makes a sound installer
    // look damaged. Each stub is built and read back whole; the ones the reader could not hold to
    // their own image are refused with nothing written.
    TempDir t;
    WriteFile(t / "in/a.txt", packtest::TextLike(3000, 1));
    auto put16 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        b[at] = (uint8_t)v;
        b[at + 1] = (uint8_t)(v >> 8);
    };
    auto put32 = [&](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        put16(b, at, v & 0xFFFF);
        put16(b, at + 2, v >> 16);
    };
    const size_t coff = 0x80 + 4, opt = 0x80 + 24, size = 5000;
    auto oneSection = [&](std::vector<uint8_t>& b, uint32_t rawAt, uint32_t rawSize) {
        put16(b, coff + 2, 1);
        put32(b, opt + 224 + 16, rawSize);
        put32(b, opt + 224 + 20, rawAt);
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> edit;
        bool ok;
    } cases[] = {
        {"no sections", [](std::vector<uint8_t>&) {}, true},
        {"a stale checksum", [&](std::vector<uint8_t>& b) { put32(b, opt + 64, 0x12345678); }, true},
        {"a section ending where the stub ends", [&](std::vector<uint8_t>& b) { oneSection(b, 0x400, size - 0x400); }, true},
        {"more sections than the loader takes", [&](std::vector<uint8_t>& b) { put16(b, coff + 2, 97); }, true},
        {"an optional header too short for the checksum",
         [&](std::vector<uint8_t>& b) { put16(b, coff + 16, 60); put32(b, opt + 64, 0x12345678); }, true},
        {"a 64-bit optional header with a stale checksum",
         [&](std::vector<uint8_t>& b) { put16(b, coff + 16, 240); put16(b, opt, 0x20B); put32(b, opt + 64, 7); }, true},
        {"data behind the last section", [&](std::vector<uint8_t>& b) { oneSection(b, 0x400, 0x200); }, false},
        {"a section table past the stub's end", [&](std::vector<uint8_t>& b) { put16(b, coff + 16, 0xF000); put16(b, coff + 2, 1); }, false},
        {"a certificate-table entry", [&](std::vector<uint8_t>& b) { put32(b, opt + 96 + 32, 0x1000); put32(b, opt + 96 + 36, 8); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> stub = PlainStub(size);
        c.edit(stub);
        pack::BuildOptions o;
        if (!BuildWithStub(t, stub, c.ok, &o)) continue;
        fs::remove_all(fs::u8path(t / "x"));
        EXPECT_EQ(Extract(o.outputPath, t / "x"), ExtractOk);
        EXPECT_TRUE(fs::exists(fs::u8path(t / "x/a.txt")));
    }
}

TEST(SetupBuilder, StubsThatLookLikeAnArchiveAreRefused) {
    // Whatever the reader would take for an archive before the real one: a marker block followed
    // by 0x73 nine bytes on, or the older signature with its tag at offsets 28..31. A marker
    // block without the 0x73 is harmless. Each case is also checked against the reader itself.
    TempDir t;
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
    std::function<void(const TempDir&)> make;   // prepares t/"in" (and anything else)
    const char* message;                           // part of the one-line error
};

TEST(SetupBuilder, BadInputIsRefusedWithNoOutput) {
    auto file = [](const char* rel) {
        return [rel](const TempDir& t) {
            WriteFile(t / "in/ok.txt", {'o', 'k'});
            // Joined by hand: the name is taken as it stands ("/" and "\\" in it included).
            WriteFile(t / "in" + "/" + rel, {'x'});
        };
    };
    std::vector<BadCase> cases = {
        {"missing folder", [](const TempDir&) {}, "input folder"},
        {"folder without files", [](const TempDir& t) { fs::create_directories(fs::u8path(t / "in/a/b")); }, "holds no files"},
        {"input is a file", [](const TempDir& t) { WriteFile(t / "in", {'x'}); }, "is not a folder"},
        {"character outside code page 1252", file("\xE6\x97\xA5.txt"), "code page (1252)"},
        {"name that fits below no installation folder", [](const TempDir& t) {
             std::string part(100, 'n');
             WriteFile(t / ("in/" + part + "/" + part + "/" + part.substr(0, 54)), {'a'});   // 256: fits below a drive root
             WriteFile(t / ("in/" + part + "/" + part + "/" + part.substr(0, 55)), {'a'});   // 257
         }, "is 257 bytes long in code page 1252; the setup program's paths hold 259 characters, so even below the "
            "shortest installation folder, a drive root such as C:\\, at most 256 fit"},
        {"missing stub", [](const TempDir& t) {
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
        {"names equal but for case", [](const TempDir& t) {
             WriteFile(t / "in/Readme.txt", {'a'});
             WriteFile(t / "in/README.TXT", {'b'});
         }, "differ only in case"},
        {"file and folder equal but for case", [](const TempDir& t) {
             WriteFile(t / "in/Docs/a.txt", {'a'});
             WriteFile(t / "in/docs", {'b'});
         }, "differ only in case"},
        {"name that is not UTF-8", file("bad\xFF.txt"), "not UTF-8"},
        {"backslash in a name", file("a\\b"), "'\\'"},
        {"dangling link", [](const TempDir& t) {
             WriteFile(t / "in/a.txt", {'a'});
             symlink("nowhere", (t / "in/link").c_str());
         }, "cannot read 'link'"},
        {"link to a folder", [](const TempDir& t) {
             WriteFile(t / "in/sub/a.txt", {'a'});
             symlink("sub", (t / "in/again").c_str());
         }, "symbolic link to a folder"},
        {"pipe", [](const TempDir& t) {
             WriteFile(t / "in/a.txt", {'a'});
             mkfifo((t / "in/fifo").c_str(), 0600);
         }, "neither a file nor a folder"},
        {"installer over the format's offsets", [](const TempDir& t) {
             WriteFile(t / "in/a.txt", {'a'});
             WriteFile(t / "in/b.bin", {});
             fs::resize_file(fs::u8path(t / "in/b.bin"), 0x7FFFFFFFull - 1000);   // sparse, stored
         }, "would pass 2147483647 bytes at 'b.bin'"},
        {"file over the format's sizes", [](const TempDir& t) {
             WriteFile(t / "in/a.txt", {'a'});
             WriteFile(t / "in/huge.bin", {});
             fs::resize_file(fs::u8path(t / "in/huge.bin"), 0x80000000ull);   // sparse
         }, "at most 2147483647"},
#endif
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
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

// An output that would take the place of an input: refused before anything is written, every
// input as it was, no temporary file left anywhere.
struct OutputCase {
    const char* what;
    std::function<std::string(const TempDir&)> make;   // returns the output path
    const char* message;
};

TEST(SetupBuilder, OutputThatWouldReplaceAnInputIsRefused) {
#ifndef _WIN32
    // out/Setup.exe made a hard or symbolic link to a file below the scratch folder.
    auto linkedOutput = [](int (*make)(const char*, const char*), const char* to) {
        return [make, to](const TempDir& t) {
            make((t / to).c_str(), (t / "out/Setup.exe").c_str());
            return t / "out/Setup.exe";
        };
    };
#endif
    std::vector<OutputCase> cases = {
        {"output in the folder", [](const TempDir& t) { return t / "in/Setup.exe"; }, "inside the input folder"},
        {"output in a subfolder", [](const TempDir& t) { return t / "in/sub/Setup.exe"; }, "inside the input folder"},
        {"output over an input file", [](const TempDir& t) { return t / "in/a.txt"; }, "inside the input folder"},
        {"output is the stub", [](const TempDir& t) { return t / "stub.bin"; }, "is the stub"},
        {"output is a folder", [](const TempDir& t) {
             fs::create_directories(fs::u8path(t / "out/Setup.exe"));
             return t / "out/Setup.exe";
         }, "is a folder"},
#ifndef _WIN32
        {"output a hard link to an input", linkedOutput(link, "in/a.txt"), "is the input file 'a.txt'"},
        {"output a symbolic link to an input", linkedOutput(symlink, "in/sub/b.txt"), "is the input file 'sub/b.txt'"},
        {"output a hard link to the stub", linkedOutput(link, "stub.bin"), "is the stub"},
        {"output's folder a link into the input", [](const TempDir& t) {
             symlink((t / "in/sub").c_str(), (t / "linked").c_str());
             return t / "linked/Setup.exe";
         }, "inside the input folder"},
        {"output's folder reached by ..", [](const TempDir& t) { return t / "out/../in/sub/../Setup.exe"; },
         "inside the input folder"},
#endif
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        WriteFile(t / "in/a.txt", packtest::TextLike(2000, 1));
        WriteFile(t / "in/sub/b.txt", packtest::TextLike(3000, 2));
        WriteFile(t / "stub.bin", PlainStub(40000));
        fs::create_directories(fs::u8path(t / "out"));
        pack::BuildOptions o;
        o.outputPath = c.make(t);
        const auto input = TreeOf(t / "in");
        const auto outside = TreeOf(t / "out");
        const std::vector<uint8_t> stub = ReadFile(t / "stub.bin");
        Built b = Build(t, t / "in", o);
        EXPECT_FALSE(b.ok);
        EXPECT_NE(b.error.find(c.message), std::string::npos) << b.error;
        EXPECT_TRUE(TreeOf(t / "in") == input) << "an input changed";
        EXPECT_TRUE(TreeOf(t / "out") == outside) << "output left behind";
        EXPECT_TRUE(ReadFile(t / "stub.bin") == stub);
    }
}

// A stub that cannot start as the setup program is packed, with a warning that says why.
TEST(SetupBuilder, StubThatIsNotAGuiProgramIsWarnedAbout) {
    std::vector<uint8_t> console = PlainStub(4096);
    console[0x80 + 24 + 68] = 3;
    std::vector<uint8_t> noPe = PlainStub(4096);
    noPe[0x80] = 'X';
    struct Case {
        const char* what;
        std::vector<uint8_t> stub;
        const char* why;   // empty: no warning
    } cases[] = {
        {"GUI program", PlainStub(4096), ""},
        {"console program", console, "its subsystem is 3, not the GUI (2)"},
        {"no PE header", noPe, "no PE header"},
        {"not MZ", std::vector<uint8_t>(4096, 0x90), "does not begin with \"MZ\""},
        {"PE offset past the end", [] { auto s = PlainStub(4096); s[0x3D] = 0x7F; return s; }(), "no PE header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        WriteFile(t / "in/a.txt", {'a'});
        WriteFile(t / "stub.bin", c.stub);
        Built b = Build(t, t / "in", pack::BuildOptions());
        ASSERT_TRUE(b.ok) << b.error;
        if (!*c.why) {
            EXPECT_TRUE(b.warnings.empty());
            continue;
        }
        ASSERT_EQ(b.warnings.size(), 1u);
        EXPECT_NE(b.warnings[0].find("is not a Windows GUI program"), std::string::npos) << b.warnings[0];
        EXPECT_NE(b.warnings[0].find(c.why), std::string::npos) << b.warnings[0];
    }
}

// What a build stopped by a signal left beside its output is named, and not packed.
TEST(SetupBuilder, StaleTemporaryFilesAreReportedNotPacked) {
    TempDir t;
    WriteFile(t / "in/a.txt", packtest::TextLike(2000, 1));
    WriteFile(t / "in/Setup.exe.partQ3xZ9a", PlainStub(5000));       // POSIX builds' form
    WriteFile(t / "in/sub/Setup.exe.part4711-0", PlainStub(5000));   // Windows builds' form
    WriteFile(t / "in/notes.part", {'x'});                           // not the form: packed
    WriteFile(t / "in/sub/c.txt", {'c'});
    pack::BuildOptions o;
    Built b = Build(t, t / "in", o);
    ASSERT_TRUE(b.ok) << b.error;
    int result;
    int32_t start;
    std::vector<std::string> names;
    for (const Listed& e : ListEntries(t / "Setup.exe", &result, &start)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "notes.part", "sub\\c.txt"}));
    ASSERT_EQ(b.warnings.size(), 2u);
    EXPECT_NE(b.warnings[0].find("'Setup.exe.partQ3xZ9a'"), std::string::npos) << b.warnings[0];
    EXPECT_NE(b.warnings[1].find("'sub/Setup.exe.part4711-0'"), std::string::npos) << b.warnings[1];
    EXPECT_NE(b.warnings[0].find("left out"), std::string::npos) << b.warnings[0];
}

#ifndef _WIN32
// The archive's offsets are signed 32-bit numbers: a stored build that cannot fit is refused from
// the scanned sizes, before a byte of it is read or written.
TEST(SetupBuilder, TheTotalIsCheckedBeforePacking) {
    TempDir t;
    WriteFile(t / "in/a.bin", {});
    WriteFile(t / "in/b.bin", {});
    fs::resize_file(fs::u8path(t / "in/a.bin"), 1200000000ull);   // sparse
    fs::resize_file(fs::u8path(t / "in/b.bin"), 1200000000ull);
    pack::BuildOptions o;
    o.store = true;
    o.outputPath = t / "out/Setup.exe";
    fs::create_directories(fs::u8path(t / "out"));
    uint64_t packed = 0;
    o.progress = [&](uint64_t done, uint64_t) { packed = done; };
    Built b = Build(t, t / "in", o);
    EXPECT_FALSE(b.ok);
    EXPECT_NE(b.error.find("would pass 2147483647 bytes at 'b.bin'"), std::string::npos) << b.error;
    EXPECT_EQ(packed, 0u) << "packing started";
    EXPECT_TRUE(fs::is_empty(fs::u8path(t / "out")));
}
#endif

// From the scanned sizes alone: what is stored counts in full, what may compress only warns.
TEST(SetupBuilder, WhatTheScannedSizesSayOfTheLimit) {
    auto item = [](const char* name, uint64_t size) {
        pack::Item it;
        it.name = it.display = name;
        it.size = size;
        return it;
    };
    const uint64_t header = FileHeaderFixedSize + 1;   // one-letter names
    const uint64_t room = 0x7FFFFFFFull - 40000 - 2 * header;
    struct Case {
        const char* what;
        std::vector<pack::Item> items;
        bool store;
        bool fits;
        const char* said;   // in the error, or in the one warning; empty: nothing said
    } cases[] = {
        {"stored, exactly the limit", {item("a", room - 5), item("b", 5)}, true, true, ""},
        {"stored, one byte over", {item("a", room - 5), item("b", 6)}, true, false, "would pass 2147483647 bytes at 'b'"},
        {"an empty file's header counts", {item("a", room), item("b", 0), item("c", 0)}, true, false, "at 'c'"},
        {"compressed, over only if nothing shrinks", {item("a", room - 5), item("b", 6)}, false, true,
         "only if they compress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pack::BuildOptions o;
        o.store = c.store;
        std::vector<std::string> warnings;
        o.warn = [&](const std::string& w) { warnings.push_back(w); };
        std::string error;
        EXPECT_EQ(pack::ArchiveCanFit(o, c.items, 40000, &error), c.fits) << error;
        const std::string said = c.fits ? (warnings.empty() ? "" : warnings[0]) : error;
        if (*c.said) {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
        EXPECT_LE(warnings.size(), 1u);
    }
}

}  // namespace
