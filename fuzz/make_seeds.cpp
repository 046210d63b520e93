// Writes the seed corpora of the fuzz targets: installers made by the builder (solid and not,
// compressed and stored, folders, language files, the settings file) and small hand-made ones
// (sub-blocks and other blocks, the older signature, odd entries) for the archive and driver
// targets; for the decoder target, the builder's entries in solid sequences and generated
// streams, in its input layout.
//
//   make_seeds OUTDIR   ->  OUTDIR/archive/*.bin, OUTDIR/decoder/*.bin
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pack/setup_builder.h"
#include "support/archive_bytes.h"
#include "unpack/lz_stream_writer.h"
#include "unpack/random_streams.h"

using namespace testsupport;

namespace {

std::string outDir;
int written = 0;

// The folder for the kind must already exist. A failed write aborts, so the final count includes
// only completed writes.
void Save(const std::string& kind, const std::string& name, const Bytes& bytes) {
    std::string path = outDir + "/" + kind + "/" + name + ".bin";
    if (!fuzzsupport::WriteWholeFile(path, bytes.data(), bytes.size())) fuzzsupport::Fail("cannot write", path);
    written++;
}

// A small program image in front, as the setup program's would be (the search starts at 7).
Bytes Stub(size_t size) {
    // Needs a size of at least 2 for the two letters.
    Bytes b(size, 0);
    b[0] = 'M';
    b[1] = 'Z';
    // The pattern yields 0x52 once in every 256 positions, first at i = 121: 121 * 7 + 3 = 850,
    // whose low byte is 0x52. The loop after it turns that byte into 0x53.
    for (size_t i = 2; i < size; i++) b[i] = (uint8_t)(i * 7 + 3);
    for (size_t i = 0; i < size; i++)
        if (b[i] == 0x52) b[i] = 0x53;   // no false start of a signature
    return b;
}

// The same size and seed give the same bytes everywhere: the standard fixes the output of mt19937,
// and plain remainders are used instead of library distributions, which may differ. Whole words
// overshoot the size, so the last one is cut by the resize.
Bytes Text(size_t size, uint32_t seed) {
    static const char* words[] = {"Kestrune ", "window ", "file ", "install ", "setup ", "folder ", "the ", "and "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < size) {
        const char* w = words[rng() % 8];
        b.insert(b.end(), w, w + strlen(w));
        if (rng() % 11 == 0) b.push_back('\n');
    }
    b.resize(size);
    return b;
}

Bytes Noise(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(size);
    for (auto& x : b) x = (uint8_t)rng();
    return b;
}

EntrySpec Stored(const std::string& name, const Bytes& data) {
    EntrySpec e;
    e.name = name;
    e.data = data;
    return e;
}

// A compressed entry (version 20, method "3"), compressed on its own.
EntrySpec Compressed(const std::string& name, const Bytes& data) {
    EntrySpec e;
    e.name = name;
    e.data = CompressEntry(data, 4096);
    e.unpackedSize = (uint32_t)data.size();
    // The data field holds packed bytes here, while the checksum is that of the unpacked ones, so
    // it is set by hand.
    e.autoChecksum = false;
    e.fileChecksum = Crc32Of(data);
    e.method = 0x33;
    return e;
}

void ArchiveSeeds() {
    const Bytes stub = Stub(256);
    EntrySpec dir = Stored("docs", {});
    dir.flags = 0x80E0;
    // 0x10 is the DOS directory attribute; the 0x21 below combines read-only (0x01) and archive
    // (0x20).
    dir.attributes = 0x10;
    EntrySpec readOnly = Stored("KSRN.INI", FromString("[Kestrune]\r\nLanguage=1\r\n"));
    readOnly.attributes = 0x21;
    Save("archive", "stored-several", Concat(stub, StoredArchive({
        Stored("README.TXT", Text(300, 1)), dir, Stored("docs/LICENSE.TXT", Text(200, 2)), readOnly,
        Stored("KSRN_DE.HLP", Text(120, 3)), Stored("KSRN_US.HLP", Text(100, 4)), Stored("KSRN_FR.HLP", Text(90, 5)),
        Stored("KSRNZIP.SET", FromString("[Zip]\r\n")), Stored("empty.dat", {})})));
    // A stored entry follows the compressed ones, so the method changes within one archive. One
    // name uses a backslash where the seed above uses slashes.
    Save("archive", "compressed-several", Concat(stub, StoredArchive({
        Compressed("KSRN.EXE", Text(3000, 6)), Compressed("data\\table.bin", Noise(400, 7)),
        Compressed("KSRN_US.LNG", Text(800, 8)), Stored("small.txt", FromString("stored between"))})));
    Save("archive", "bare-archive", StoredArchive({Stored("a.txt", FromString("at offset 0"))}));

    // Blocks the walk steps over or stops at.
    Bytes other = RawBlock(0x79, 0x8000, 11, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    Bytes sub = RawBlock(0x77, 0x8000, 11, 3, {9, 9, 9, 9, 9, 9, 9});
    // Put together block by block to place the sub-block between two files: two.txt is reached
    // only by a walk that steps over the sub-block by its right length. The other block comes
    // last, with no file behind it.
    Bytes a = Concat(stub, Concat(Marker(), MainHeaderBlock()));
    a = Concat(a, FileBlock(Stored("one.txt", FromString("one"))));
    a = Concat(a, sub);
    a = Concat(a, FileBlock(Compressed("two.txt", Text(500, 9))));
    a = Concat(a, other);
    Save("archive", "sub-and-other-blocks", a);

    MainHeaderSpec longMain;
    // The usual main header has 13 bytes, so a reader must skip 7 more before the first entry.
    longMain.headerSize = 20;
    longMain.flags = 0x0001;
    Save("archive", "volume-long-main", Concat(stub, StoredArchive({Stored("v.txt", FromString("volume"))}, longMain)));

    // The older signature: "RE~^" with "RSFX" at file offsets 28..31 and the 16-bit checksum.
    Bytes old(64, 0x90);
    memcpy(&old[28], "RSFX", 4);
    // The array is 13 bytes long, signature included, and carries that length at offset 5, where
    // the file headers also keep theirs.
    Bytes main = {0x52, 0x45, 0x7E, 0x5E, 0x00, 13, 0, 0, 0, 0, 0, 0, 0};
    EntrySpec e = Stored("old.txt", FromString("abc"));
    e.autoChecksum = false;
    // The sum for "abc" adds each byte and then rotates 16 bits left by one: 0x61 gives 0xC2,
    // adding 0x62 gives 0x124 and then 0x248, adding 0x63 gives 0x2AB and then 0x556. A change to
    // the text needs a new value.
    e.fileChecksum = 0x0556;
    Save("archive", "older-signature", Concat(Concat(old, main), FileBlock(e)));

    // Each of these three entries departs from a plain stored one in a single header field; their
    // data stays ordinary text.
    EntrySpec v29 = Stored("new.bin", FromString("newer"));
    v29.version = 29;
    EntrySpec enc = Stored("secret.txt", FromString("cipher"));
    enc.flags |= 0x0004;
    EntrySpec host3 = Stored("unix/file.sh", FromString("#!/bin/sh\n"));
    host3.hostSystem = 3;
    Save("archive", "odd-entries", Concat(stub, StoredArchive({host3, enc, v29})));
}

// The decoder target's layout: entry count, then per entry flags, u24 unpacked size, u16 packed
// size, u16 available, and the packed bytes.
struct DecoderEntry {
    // DecoderInput writes the packed size in 16 bits and the unpacked size in 24 without checking,
    // so whoever fills this must keep within 0xFFFF and 0xFFFFFF.
    Bytes packed;
    uint32_t unpacked;
    bool solid;
};

Bytes DecoderInput(const std::vector<DecoderEntry>& entries) {
    // The count is stored less one: one entry gives 0, four give 3. An empty list would wrap to
    // 255, which is why callers with a filtered list test it first.
    Bytes b = {(uint8_t)(entries.size() - 1)};
    for (const auto& e : entries) {
        b.push_back(e.solid ? 1 : 0);
        // Low byte first: 6000 is 0x1770 and becomes 70 17 00.
        b.push_back((uint8_t)e.unpacked);
        b.push_back((uint8_t)(e.unpacked >> 8));
        b.push_back((uint8_t)(e.unpacked >> 16));
        Put16(b, (uint16_t)e.packed.size());
        Put16(b, 0);
        b.insert(b.end(), e.packed.begin(), e.packed.end());
    }
    return b;
}

// Installers made by the builder, their entries also cut out as decoder input.
void BuilderSeeds(const std::string& work) {
    // One payload folder and one stub serve all variants. Each variant is built to the same output
    // path, read back into memory before the next build replaces it, and saved as an archive seed;
    // the compressed ones are then walked header by header for the decoder.
    struct Variant {
        const char* name;
        bool solid, store;
        int level;
    };
    const Variant variants[] = {{"builder-solid", true, false, 5}, {"builder-solid-best", true, false, 9},
                                {"builder-not-solid", false, false, 1}, {"builder-stored", true, true, 5}};
    const std::string payload = work + "/payload";
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"KSRN.EXE", Noise(600, 21)}, {"LICENSE.TXT", Text(2500, 22)}, {"KSRN_DE.HLP", Text(400, 23)},
        {"KSRN_US.HLP", Text(380, 24)}, {"KSRN_FR.LNG", Text(200, 25)}, {"KSRNZIP.SET", FromString("[Zip]\r\n")},
        {"docs/readme.txt", Text(700, 26)}, {"empty.dat", {}}};
    for (const auto& [name, data] : files) {
        std::string path = payload + "/" + name;
        // Repeated for each file; after the first round both calls merely find the folders there.
        // The parent has to come first.
        mkdir(payload.c_str(), 0755);
        mkdir((payload + "/docs").c_str(), 0755);
        fuzzsupport::WriteWholeFile(path, data.data(), data.size());
    }
    // Gives the builder a folder without any file in it.
    mkdir((payload + "/docs/empty").c_str(), 0755);
    const Bytes stub = Stub(300);
    fuzzsupport::WriteWholeFile(work + "/stub.bin", stub.data(), stub.size());
    for (const Variant& v : variants) {
        pack::BuildOptions o;
        o.inputDir = payload;
        o.outputPath = work + "/Setup.exe";
        o.stubPath = work + "/stub.bin";
        o.solid = v.solid;
        o.store = v.store;
        o.level = v.level;
        // A fixed source date keeps the time of the run out of the installers, so that the seeds
        // can be reproduced.
        o.haveSourceDateEpoch = true;
        o.sourceDateEpoch = 1268641820;
        pack::BuildReport report;
        std::string error;
        std::vector<uint8_t> installer;
        if (!pack::BuildSetup(o, &report, &error) || !fuzzsupport::ReadWholeFile(o.outputPath, &installer))
            fuzzsupport::Fail("the builder failed", error);
        Save("archive", v.name, installer);
        if (v.store) continue;

        // The compressed entries in archive order, as the decoder gets them.
        std::vector<DecoderEntry> run;
        size_t at = stub.size() + 20;
        // The highest header byte read below is h[28], so 32 remaining bytes cover all the fields.
        while (at + 32 <= installer.size()) {
            const uint8_t* h = &installer[at];
            uint32_t headerSize = h[5] | h[6] << 8;
            // The top byte is widened before its shift: as a plain int, a value of 0x80 or more
            // would run into the sign bit.
            uint32_t packed = h[7] | h[8] << 8 | h[9] << 16 | (uint32_t)h[10] << 24;
            uint32_t unpacked = h[11] | h[12] << 8 | h[13] << 16 | (uint32_t)h[14] << 24;
            // Left out are stored entries (method 0x30), folders, and data too long for the 16-bit
            // size. The limit of four cuts the tail of the run, never its start, on which later
            // solid entries depend.
            if (h[25] != 0x30 && !(h[28] & 0x10) && run.size() < 4 && packed <= 0xFFFF)
                run.push_back({Bytes(installer.begin() + at + headerSize, installer.begin() + at + headerSize + packed),
                               unpacked, (h[3] & 0x10) != 0});
            at += headerSize + packed;
        }
        if (!run.empty()) Save("decoder", v.name, DecoderInput(run));
    }
}

// Unpacked sizes are written by hand here and must equal the length of the data that was
// compressed, such as 6000 for the first seed.
void DecoderSeeds() {
    Save("decoder", "text", DecoderInput({{CompressEntry(Text(6000, 11), 2048), 6000, false}}));
    Save("decoder", "noise", DecoderInput({{CompressEntry(Noise(700, 12)), 700, false}}));
    Bytes runs(3000, 'a');
    // Puts a 'b' at 0, 97, 194 and so on up to 2910, leaving runs of 96 equal bytes between them.
    for (size_t i = 0; i < runs.size(); i += 97) runs[i] = 'b';
    Save("decoder", "runs-and-text", DecoderInput({{CompressEntry(runs), 3000, false},
                                                   {CompressEntry(Text(900, 13)), 900, false}}));
    // Generated runs: every token kind, table blocks inside and behind entries, multimedia
    // blocks, solid continuations.
    for (uint32_t seed = 1; seed <= 6; seed++) {
        // One generator serves all entries of a run, so that a later entry can continue from the
        // earlier ones; each seed starts afresh.
        StreamGenerator g(seed);
        StreamShape shape;
        shape.steps = 150;
        shape.multimediaPercent = seed == 3 ? 50 : 3;
        shape.longMatches = seed % 2 == 0;
        shape.farDistances = seed == 5;
        std::vector<DecoderEntry> run;
        // Seeds 1 to 6 give 2, 3, 4, 1, 2 and 3 entries.
        int count = 1 + (int)(seed % 4);
        for (int i = 0; i < count; i++) {
            // Every entry but the first is asked to be a solid continuation; the flag saved is the
            // one the generator reports back.
            PackedEntry p = g.NextEntry(i > 0, shape);
            if (p.packed.size() > 0xFFFF || p.unpackedSize > 0xFFFFFF) continue;
            run.push_back({p.packed, (uint32_t)p.unpackedSize, p.solid != 0});
        }
        if (!run.empty()) Save("decoder", "generated-" + std::to_string(seed), DecoderInput(run));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds OUTDIR\n");
        return 2;
    }
    outDir = argv[1];
    // Results are ignored because the folders may exist from an earlier run. If one really cannot
    // be made, the first Save into it aborts. All three calls must come before any seed is
    // written.
    mkdir(outDir.c_str(), 0755);
    mkdir((outDir + "/archive").c_str(), 0755);
    mkdir((outDir + "/decoder").c_str(), 0755);
    ArchiveSeeds();
    DecoderSeeds();
    // The payload, stub and built installers live outside the output folder, so only finished
    // seeds end up in the corpora.
    std::string work = fuzzsupport::MakeScratchFolder("seeds");
    BuilderSeeds(work);
    fuzzsupport::RemoveTree(work);
    printf("make_seeds: %d seeds in %s\n", written, outDir.c_str());
    return 0;
}
