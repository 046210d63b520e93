// The archive record, the certificate table and the walk's bound. The recorded installers here
// are built from the layout byte by byte, independently of the builder, so the builder's tests
// and these meet only in the layout.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "extract/archive_check.h"
#include "extract/archive_reader.h"
#include "extract/driver.h"
#include "extract/selection.h"
#include "support/archive_bytes.h"
#include "support/tempdir.h"

using namespace testsupport;

namespace {

void Set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

EntrySpec Entry(const std::string& name, const std::string& data) {
    EntrySpec e;
    e.name = name;
    e.data = FromString(data);
    return e;
}

const size_t kImage = 1024;

// A program image with a PE header: PE32 or PE32+, a data directory of 16 entries.
Bytes PeImage(bool plus) {
    Bytes b(kImage, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Set32(b, 0x3C, 0x80);
    memcpy(&b[0x80], "PE\0\0", 4);
    const size_t opt = 0x80 + 24;
    const uint16_t optSize = plus ? 240 : 224;
    b[0x80 + 4 + 16] = (uint8_t)optSize;
    b[opt] = 0x0B;
    b[opt + 1] = plus ? 0x02 : 0x01;
    Set32(b, opt + (plus ? 108 : 92), 16);
    return b;
}

void SetSecurityEntry(Bytes& file, bool plus, uint32_t at, uint32_t size) {
    const size_t entry = 0x80 + 24 + (plus ? 112 : 96) + 4 * 8;
    Set32(file, entry, at);
    Set32(file, entry + 4, size);
}

const std::vector<EntrySpec> kEntries = {Entry("KSRN.EXE", "the program's bytes"), Entry("README.TXT", "read me")};

// image + marker + a 29-byte main header with the record + the entries' blocks; the record
// filled as the layout says.
Bytes Recorded(const Bytes& image, const std::vector<EntrySpec>& entries = kEntries) {
    MainHeaderSpec m;
    m.headerSize = RecordedMainHeaderSize;
    Bytes a = Concat(Marker(), MainHeaderBlock(m));   // bytes 13..28 zero
    memcpy(&a[MarkerBlockSize + RecordMagicOffset], kRecordMagic, 4);
    for (const auto& e : entries) a = Concat(a, FileBlock(e));
    Set32(a, MarkerBlockSize + RecordLengthOffset, (uint32_t)a.size());
    // The CRC is taken with length, CRC and check zero: only the length is set so far.
    Bytes zeroed = a;
    memset(&zeroed[MarkerBlockSize + RecordLengthOffset], 0, RecordZeroedBytes);
    Set32(a, MarkerBlockSize + RecordCrcOffset, Crc32Of(zeroed));
    Set32(a, MarkerBlockSize + RecordCheckOffset, ~Crc32(&a[MarkerBlockSize + RecordMagicOffset], 12));
    return Concat(image, a);
}

Bytes Unrecorded(const Bytes& image, const std::vector<EntrySpec>& entries = kEntries) {
    return Concat(image, StoredArchive(entries));
}

// Appends an Authenticode-like table (its content is not looked at) behind zero padding to a
// multiple of 8, and points the security entry at it.
Bytes Signed(Bytes file, bool plus, const Bytes& table) {
    while (file.size() % 8) file.push_back(0);
    SetSecurityEntry(file, plus, (uint32_t)file.size(), (uint32_t)table.size());
    return Concat(file, table);
}

struct Check {
    TempDir dir;
    std::string path;
    std::unique_ptr<ExtractContext> ctx{new ExtractContext()};
    explicit Check(const Bytes& bytes) : path(dir / "Setup.exe") {
        WriteFile(path, bytes);
        BuildCrcTable(ctx.get());
        ctx->archiveFile = FileOpenShared(path.c_str(), "rb", 1);
    }
    ~Check() { FileClose(ctx->archiveFile); }
    ExtractContext* operator->() { return ctx.get(); }
    int Record() {
        if (FindArchive(ctx.get()) == NoArchive) return -1;
        return CheckArchiveRecord(ctx.get());
    }
};

TEST(ArchiveRecord, AnIntactRecordIsCheckedAndBoundsTheWalk) {
    const Bytes file = Recorded(PeImage(false));
    Check c(file);
    EXPECT_EQ(c.Record(), RecordIntact);
    EXPECT_EQ(c->archiveEnd, (int32_t)file.size());
    EXPECT_EQ(c->certificateStart, 0);
    // The file is left where FindArchive left it, behind the main header's 13 bytes.
    EXPECT_EQ(ftell(c->archiveFile), (long)(kImage + MarkerBlockSize + MainHeaderSize));
    EXPECT_EQ(CheckInstaller(c.path.c_str()), InstallerChecked);
}

TEST(ArchiveRecord, WithoutARecordTheInstallerIsAsBefore) {
    const Bytes file = Unrecorded(PeImage(false));
    Check c(file);
    EXPECT_EQ(c.Record(), RecordNone);
    EXPECT_EQ(c->archiveEnd, (int32_t)file.size());
    EXPECT_EQ(CheckInstaller(c.path.c_str()), InstallerNoRecord);
    // A longer main header of another writer (not 29 bytes, no magic) claims no record either.
    MainHeaderSpec m;
    m.headerSize = 20;
    Check other(Concat(PeImage(false), StoredArchive(kEntries, m)));
    EXPECT_EQ(other.Record(), RecordNone);
}

TEST(ArchiveRecord, EveryCutIsDamagedOrNoArchive) {
    const Bytes file = Recorded(PeImage(false));
    for (size_t cut = 0; cut < file.size(); cut++) {
        TempDir dir;
        std::string path = dir / "Setup.exe";
        WriteFile(path, Bytes(file.begin(), file.begin() + (ptrdiff_t)cut));
        int r = CheckInstaller(path.c_str());
        const int expected = cut < kImage + MarkerBlockSize + MainHeaderSize ? InstallerNoArchive : InstallerDamaged;
        EXPECT_EQ(r, expected) << "cut at " << cut;
    }
}

TEST(ArchiveRecord, EveryBitFlipInTheArchiveIsCaught) {
    const Bytes file = Recorded(PeImage(false));
    for (size_t at = kImage; at < file.size(); at++) {
        for (int bit = 0; bit < 8; bit++) {
            Bytes damaged = file;
            damaged[at] ^= (uint8_t)(1u << bit);
            TempDir dir;
            std::string path = dir / "Setup.exe";
            WriteFile(path, damaged);
            int r = CheckInstaller(path.c_str());
            // A flip in the marker block or the main header's type byte hides the archive.
            EXPECT_TRUE(r == InstallerDamaged || r == InstallerNoArchive) << "bit " << bit << " at " << at << ": " << r;
        }
    }
}

TEST(ArchiveRecord, BytesBehindTheRecordedEnd) {
    const Bytes table = FromString("0123456789abcdef");   // stands for the PKCS#7 signature
    struct Case {
        const char* what;
        Bytes file;
        int expected;
    };
    // An archive whose end is not aligned, so that the signature follows zero padding.
    std::vector<EntrySpec> entries = kEntries;
    while (Recorded(PeImage(false), entries).size() % 8 != 5) entries[1].data.push_back('!');
    Bytes recorded = Recorded(PeImage(false), entries);
    Bytes signedFile = Signed(recorded, false, table);
    Bytes signedPlus = Signed(Recorded(PeImage(true), entries), true, table);
    Bytes badPadding = signedFile;
    ASSERT_GT(signedFile.size() - table.size(), recorded.size());   // the fixture has padding
    badPadding[recorded.size()] = 1;
    Bytes tableShort = signedFile;   // the table ends before the file does
    tableShort.push_back(0);
    Bytes farTable = recorded;       // the table more than the alignment behind the end
    farTable.insert(farTable.end(), 16, 0);
    farTable = Signed(farTable, false, table);
    const Case cases[] = {
        {"nothing behind", recorded, InstallerChecked},
        {"one more byte", Concat(recorded, Bytes{0}), InstallerDamaged},
        {"another archive's bytes", Concat(recorded, StoredArchive(kEntries)), InstallerDamaged},
        {"signature, PE32", signedFile, InstallerChecked},
        {"signature, PE32+", signedPlus, InstallerChecked},
        {"padding that is not zero", badPadding, InstallerDamaged},
        {"bytes behind the signature", tableShort, InstallerDamaged},
        {"bytes between the end and the signature", farTable, InstallerDamaged},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir / "Setup.exe";
        WriteFile(path, c.file);
        EXPECT_EQ(CheckInstaller(path.c_str()), c.expected) << c.what;
    }
}

TEST(CertificateTable, ReadSafelyFromThePeHeader) {
    const Bytes table(40, 0x30);
    struct Case {
        const char* what;
        Bytes file;
        bool found;
    };
    Bytes pe32 = Signed(Unrecorded(PeImage(false)), false, table);
    Bytes pe32plus = Signed(Unrecorded(PeImage(true)), true, table);
    Bytes noEntry = Unrecorded(PeImage(false));
    Bytes fewDirectories = pe32;
    Set32(fewDirectories, 0x80 + 24 + 92, 4);   // the security entry is the fifth
    Bytes shortOptional = pe32;
    shortOptional[0x80 + 4 + 16] = 96 + 4 * 8;  // ends before the security entry
    Bytes pastTheEnd = pe32;
    SetSecurityEntry(pastTheEnd, false, (uint32_t)(pe32.size() - 8), 40);
    Bytes wraps = pe32;
    SetSecurityEntry(wraps, false, 0xFFFFFFF0u, 0x20);
    Bytes farHeader = pe32;
    Set32(farHeader, 0x3C, 0xFFFFFFF0u);
    Bytes notPe = pe32;
    notPe[0x80] = 'X';
    Bytes romMagic = pe32;
    romMagic[0x80 + 24 + 1] = 0x01;
    romMagic[0x80 + 24] = 0x07;
    const Case cases[] = {
        {"PE32", pe32, true},
        {"PE32+", pe32plus, true},
        {"no security entry", noEntry, false},
        {"four directories", fewDirectories, false},
        {"optional header too short", shortOptional, false},
        {"table past the end of the file", pastTheEnd, false},
        {"offset and size wrap", wraps, false},
        {"PE header beyond the file", farHeader, false},
        {"no PE signature", notPe, false},
        {"unknown optional header", romMagic, false},
        {"a bare archive", StoredArchive(kEntries), false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir / "Setup.exe";
        WriteFile(path, c.file);
        FILE* f = fopen(path.c_str(), "rb");
        ASSERT_TRUE(f);
        int32_t start = -1, size = -1;
        EXPECT_EQ(FindCertificateTable(f, (int32_t)c.file.size(), &start, &size), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(start, (int32_t)(c.file.size() - table.size())) << c.what;
            EXPECT_EQ(size, (int32_t)table.size()) << c.what;
        } else {
            EXPECT_EQ(start, 0) << c.what;
        }
        fclose(f);
    }
}

// The driver's results on an installer as files in a scratch folder.
struct Install {
    TempDir dir;
    int result = -1;
    std::vector<std::string> failures;
    std::string target;

    explicit Install(const Bytes& installer) {
        std::string path = dir / "Setup.exe";
        WriteFile(path, installer);
        target = dir / "target";
        MakeDirs(target);
        char folder[PathBufferSize];
        snprintf(folder, sizeof folder, "%s", target.c_str());
        ExtractReporter reporter{this, [](void*, const char*) {},
                                 [](void* owner, const char* caption) {
                                     static_cast<Install*>(owner)->failures.push_back(caption);
                                 }};
        result = ExtractPayload(&reporter, path.c_str(), folder, AllLanguages);
    }
    bool Has(const std::string& name) { return Exists(target + "/" + name); }
};

// ---- the installer record ----------------------------------------------------------------

// A PE32 image with one section whose raw data ends where the image does: the overlay starts at
// kImage. Stamped as mksetup stamps it.
Bytes SectionedImage(bool plus) {
    Bytes b = PeImage(plus);
    b[0x80 + 4 + 2] = 1;                                   // NumberOfSections
    const size_t section = 0x80 + 24 + (plus ? 240 : 224);
    Set32(b, section + 16, (uint32_t)(kImage - 0x200));    // SizeOfRawData
    Set32(b, section + 20, 0x200);                         // PointerToRawData
    memcpy(&b[ImageStampOffset], kImageStamp, 4);
    Set32(b, ImageStampOffset + 4, (uint32_t)kImage);
    return b;
}

const size_t kChecksumAt = 0x80 + 24 + 64;

uint32_t PeChecksumOf(const Bytes& file) {
    uint32_t sum = 0;
    for (size_t i = 0; i < file.size(); i += 2) {
        if (i == kChecksumAt || i == kChecksumAt + 2) continue;
        sum += file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return ((sum & 0xFFFF) + (sum >> 16)) + (uint32_t)file.size();
}

// image + marker + a 33-byte main header with the installer record + the entries' blocks; the
// record filled as the layout says, the CRC over the whole file from offset 0.
Bytes InstallerRecorded(const Bytes& image, const std::vector<EntrySpec>& entries = kEntries) {
    MainHeaderSpec m;
    m.headerSize = InstallerRecordHeaderSize;
    Bytes file = Concat(image, Concat(Marker(), MainHeaderBlock(m)));
    const size_t main = image.size() + MarkerBlockSize;
    memcpy(&file[main + RecordMagicOffset], kInstallerRecordMagic, 4);
    Set32(file, main + InstallerRecordStartOffset, (uint32_t)image.size());
    for (const auto& e : entries) file = Concat(file, FileBlock(e));
    Set32(file, main + InstallerRecordLengthOffset, (uint32_t)file.size());
    Bytes zeroed = file;
    memset(&zeroed[main + InstallerRecordLengthOffset], 0, InstallerRecordZeroedBytes);
    memset(&zeroed[kChecksumAt], 0, 4);
    Set32(file, main + InstallerRecordCrcOffset, Crc32Of(zeroed));
    Set32(file, main + InstallerRecordCheckOffset, ~Crc32(&file[main + RecordMagicOffset], 16));
    return file;
}

int CheckBytes(const Bytes& file) {
    TempDir dir;
    std::string path = dir / "Setup.exe";
    WriteFile(path, file);
    return CheckInstaller(path.c_str());
}

TEST(InstallerRecord, CoversEveryByteButWhatSigningChanges) {
    const Bytes file = InstallerRecorded(SectionedImage(false));
    EXPECT_EQ(CheckBytes(file), InstallerChecked);
    // Every bit of the image and the archive, the stamp, the checksum field and the certificate-
    // table entry included: the first two are covered by the CRC, the last two by their rules.
    for (size_t at = 0; at < file.size(); at++) {
        for (int bit = 0; bit < 8; bit++) {
            Bytes damaged = file;
            damaged[at] ^= (uint8_t)(1u << bit);
            ASSERT_EQ(CheckBytes(damaged), InstallerDamaged) << "bit " << bit << " at " << at;
        }
    }
}

TEST(InstallerRecord, ChecksumFieldAndCertificateEntry) {
    const Bytes table = FromString("a signature's bytes, 8-aligned!!");
    struct Case {
        const char* what;
        Bytes file;
        int expected;
    };
    Bytes withChecksum = InstallerRecorded(SectionedImage(false));
    Set32(withChecksum, kChecksumAt, PeChecksumOf(withChecksum));
    Bytes wrongChecksum = withChecksum;
    wrongChecksum[kChecksumAt + 1] ^= 0x10;
    std::vector<EntrySpec> entries = kEntries;
    while (InstallerRecorded(SectionedImage(true), entries).size() % 8 != 3) entries[1].data.push_back('!');
    Bytes signedPlus = Signed(InstallerRecorded(SectionedImage(true), entries), true, table);
    Bytes signedWithChecksum = signedPlus;
    const size_t checksumPlus = kChecksumAt;   // the checksum field is at 64 in PE32+ too
    Set32(signedWithChecksum, checksumPlus, PeChecksumOf(signedWithChecksum));
    Bytes bogusEntry = InstallerRecorded(SectionedImage(false));
    SetSecurityEntry(bogusEntry, false, (uint32_t)kImage + 40, 16);   // into the archive
    const Case cases[] = {
        {"checksum zero", InstallerRecorded(SectionedImage(false)), InstallerChecked},
        {"checksum correct", withChecksum, InstallerChecked},
        {"checksum wrong", wrongChecksum, InstallerDamaged},
        {"signed, PE32+", signedPlus, InstallerChecked},
        {"signed, checksum correct", signedWithChecksum, InstallerChecked},
        {"a certificate entry that is no real table", bogusEntry, InstallerDamaged},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckBytes(c.file), c.expected) << c.what;
}

TEST(InstallerRecord, TheArchiveMustBeWhereTheImageEnds) {
    const Bytes file = InstallerRecorded(SectionedImage(false));
    // A product that ships an archive made without a record: found by the search when the real
    // marker block is damaged.
    const Bytes inner = StoredArchive({Entry("INNER.TXT", "the inner archive's file")});
    Bytes nested = InstallerRecorded(SectionedImage(false), {Entry("AN.ARC", std::string(inner.begin(), inner.end())),
                                                             Entry("KSRN.EXE", "the program")});
    nested[kImage] ^= 0x01;
    Bytes typeByte = InstallerRecorded(SectionedImage(false), {Entry("AN.ARC", std::string(inner.begin(), inner.end()))});
    typeByte[kImage + MarkerBlockSize + 2] = 0x72;
    // The image's section table says the overlay starts elsewhere (and the stamp agrees).
    Bytes image = SectionedImage(false);
    Set32(image, 0x80 + 24 + 224 + 16, (uint32_t)(kImage - 0x200 - 8));
    Set32(image, ImageStampOffset + 4, (uint32_t)kImage - 8);
    const Bytes moved = InstallerRecorded(image);
    // No stamp: the search finds the archive; the record still says where it must be.
    Bytes unstamped = SectionedImage(false);
    memset(&unstamped[ImageStampOffset], 0, ImageStampSize);
    const Bytes plain = InstallerRecorded(unstamped);
    struct Case {
        const char* what;
        Bytes file;
        int expected;
    } cases[] = {
        {"marker damaged, an inner archive further on", nested, InstallerDamaged},
        {"main header type damaged, an inner archive further on", typeByte, InstallerDamaged},
        {"the section table ends before the archive", moved, InstallerDamaged},
        {"no stamp", plain, InstallerChecked},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckBytes(c.file), c.expected) << c.what;
    EXPECT_EQ(CheckBytes(file), InstallerChecked);
    Install in(nested);
    EXPECT_EQ(in.result, ExtractDamaged);
    EXPECT_FALSE(in.Has("INNER.TXT"));
}

// A main header of a record's size without its magic: a damaged magic when the record's own
// check holds with the magic put back, else another writer's longer main header.
TEST(ArchiveRecord, ARecordSizedMainHeaderWithoutTheMagic) {
    MainHeaderSpec m;
    m.headerSize = RecordedMainHeaderSize;
    Bytes other = Concat(PeImage(false), Concat(Marker(), MainHeaderBlock(m)));
    const size_t main = kImage + MarkerBlockSize;
    memcpy(&other[main + 13], "another's data!!", 16);
    for (const auto& e : kEntries) other = Concat(other, FileBlock(e));
    EXPECT_EQ(CheckBytes(other), InstallerNoRecord);
    Install in(other);
    EXPECT_EQ(in.result, ExtractOk);
    EXPECT_TRUE(in.Has("README.TXT"));

    Bytes damagedMagic = Recorded(PeImage(false));
    damagedMagic[main + RecordMagicOffset] ^= 0x20;
    EXPECT_EQ(CheckBytes(damagedMagic), InstallerDamaged);
    Bytes damagedInstallerMagic = InstallerRecorded(PeImage(false));
    damagedInstallerMagic[main + RecordMagicOffset + 3] ^= 0x01;
    EXPECT_EQ(CheckBytes(damagedInstallerMagic), InstallerDamaged);
}

// Entries whose archive ends on a multiple of 8, so that a signature follows it directly, with
// no padding to end the walk by itself.
std::vector<EntrySpec> AlignedEntries(bool recorded) {
    std::vector<EntrySpec> entries = kEntries;
    for (;;) {
        Bytes file = recorded ? Recorded(PeImage(false), entries) : Unrecorded(PeImage(false), entries);
        if (file.size() % 8 == 0) return entries;
        entries[1].data.push_back('!');
    }
}

TEST(WalkBound, AnUnrecordedInstallerEndsAtItsSignature) {
    // A signature whose bytes read as a file block: without the bound it would be installed.
    const Bytes lookalike = FileBlock(Entry("SIGNED.TXT", "not a file of the product"));
    Install in(Signed(Unrecorded(PeImage(false), AlignedEntries(false)), false, lookalike));
    EXPECT_EQ(in.result, ExtractOk);
    EXPECT_TRUE(in.Has("KSRN.EXE"));
    EXPECT_TRUE(in.Has("README.TXT"));
    EXPECT_FALSE(in.Has("SIGNED.TXT"));
}

TEST(WalkBound, ARecordedInstallerEndsAtItsRecordedEnd) {
    const Bytes lookalike = FileBlock(Entry("SIGNED.TXT", "not a file of the product"));
    Install in(Signed(Recorded(PeImage(true), AlignedEntries(true)), true, lookalike));
    EXPECT_EQ(in.result, ExtractOk);
    EXPECT_TRUE(in.Has("README.TXT"));
    EXPECT_FALSE(in.Has("SIGNED.TXT"));
}

TEST(WalkBound, AnEntryRunningPastTheBoundReadsNoByteBeyondIt) {
    // The last entry's packed size reaches into the signature, whose first bytes complete its
    // data: read past the bound, the entry would pass its checksum. It must fail instead.
    EntrySpec last = Entry("LAST.TXT", "0123");
    last.unpackedSize = 10;
    last.fileChecksum = Crc32Of(std::string("0123456789"));
    last.autoChecksum = false;
    std::vector<EntrySpec> entries = kEntries;
    Bytes file;
    for (;;) {   // no alignment padding between the archive and the signature
        Bytes block = FileBlock(last);
        Set32(block, 7, 10);
        uint32_t crc = ~Crc32(&block[2], block.size() - 2 - 4);
        block[0] = (uint8_t)crc;
        block[1] = (uint8_t)(crc >> 8);
        file = Concat(Unrecorded(PeImage(false), entries), block);
        if (file.size() % 8 == 0) break;
        entries[0].data.push_back('.');
    }
    Install in(Signed(file, false, FromString("456789 and the rest of the signature")));
    EXPECT_EQ(in.result, ExtractBadChecksum);
    ASSERT_EQ(in.failures.size(), 1u);
    EXPECT_EQ(in.failures[0], "LAST.TXT");
    EXPECT_FALSE(in.Has("LAST.TXT"));
    EXPECT_TRUE(in.Has("README.TXT"));
}

TEST(WalkBound, ADamagedRecordStopsTheDriverBeforeAnythingIsWritten) {
    Bytes file = Recorded(PeImage(false));
    Install cut(Bytes(file.begin(), file.end() - 3));
    EXPECT_EQ(cut.result, ExtractDamaged);
    EXPECT_TRUE(cut.failures.empty());
    EXPECT_FALSE(cut.Has("KSRN.EXE"));
    Install longer(Concat(file, Bytes{0x55}));
    EXPECT_EQ(longer.result, ExtractDamaged);
    EXPECT_FALSE(longer.Has("KSRN.EXE"));
}

TEST(WalkBound, OnlyARealCertificateTableBoundsAnUnrecordedWalk) {
    const Bytes file = Unrecorded(PeImage(false), AlignedEntries(false));
    const uint32_t second = (uint32_t)(kImage + MarkerBlockSize + MainHeaderSize + FileBlock(kEntries[0]).size());
    struct Case {
        const char* what;
        uint32_t at, size;
    } cases[] = {
        {"into the archive, to the end of the file, not aligned", second, (uint32_t)file.size() - second},
        {"into the archive, aligned, not to the end of the file", (second + 7) & ~7u, 8},
        {"before the archive", 0x200, (uint32_t)file.size() - 0x200},
    };
    ASSERT_NE(second % 8, 0u);
    for (const Case& c : cases) {
        Bytes bogus = file;
        SetSecurityEntry(bogus, false, c.at, c.size);
        Install in(bogus);
        EXPECT_EQ(in.result, ExtractOk) << c.what;
        EXPECT_TRUE(in.Has("KSRN.EXE")) << c.what;
        EXPECT_TRUE(in.Has("README.TXT")) << c.what;
        EXPECT_EQ(CheckBytes(bogus), InstallerNoRecord) << c.what;
    }
}

TEST(Walk, AWalkThatFindsNoEntryIsNeverASuccess) {
    const Bytes empty = Concat(PeImage(false), StoredArchive({}));
    EXPECT_EQ(CheckBytes(empty), InstallerDamaged);
    Install in(empty);
    EXPECT_EQ(in.result, ExtractDamaged);
    // Only blocks of other types: nothing to install either.
    Install others(Concat(empty, RawBlock(0x79, 0x8000, 11, 4, FromString("data"))));
    EXPECT_EQ(others.result, ExtractDamaged);
}

TEST(Walk, ADirectoryEntrysDataIsSteppedOverNotReadAsBlocks) {
    // A directory entry whose data holds what looks like a file block.
    EntrySpec dir = Entry("docs", "");
    dir.attributes = 0x10;
    dir.flags = 0x80E0;
    dir.data = FileBlock(Entry("HIDDEN.TXT", "inside a directory entry's data"));
    Install in(Unrecorded(PeImage(false), {dir, Entry("AFTER.TXT", "after")}));
    EXPECT_EQ(in.result, ExtractOk);
    EXPECT_TRUE(in.Has("AFTER.TXT"));
    EXPECT_FALSE(in.Has("HIDDEN.TXT"));
}

}  // namespace
