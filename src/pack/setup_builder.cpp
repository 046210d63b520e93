// The build's steps in order: the stub and where the setup program will find the archive behind
// it, the folder's scan, the archive written into a temporary file, its record, and the rename.
#include "pack/setup_builder.h"

#include <string.h>

#include <exception>
#include <new>
#include <vector>

#include "pack/archive_assembly.h"
#include "pack/archive_writer.h"
#include "pack/host_files.h"
#include "pack/lz_encoder.h"
#include "pack/output_file.h"
#include "pack/source_tree.h"

namespace fs = std::filesystem;

namespace pack {

namespace {

bool ReadWhole(const std::string& path, std::vector<uint8_t>* data, uint64_t limit, std::string* error) {
    FILE* f = OpenRead(fs::u8path(path));
    if (!f) {
        *error = "cannot read '" + path + "': " + Reason();
        return false;
    }
    std::vector<uint8_t> chunk(1 << 16);
    bool ok = true;
    for (;;) {
        size_t n = fread(chunk.data(), 1, chunk.size(), f);
        if (n == 0) break;
        data->insert(data->end(), chunk.begin(), chunk.begin() + (ptrdiff_t)n);
        if (data->size() > limit) break;
    }
    if (ferror(f)) {
        *error = "cannot read '" + path + "': " + Reason();
        ok = false;
    }
    fclose(f);
    return ok;
}

// Why the stub cannot start as the setup program, a Windows GUI program (a PE image of the GUI
// subsystem); empty when it can. Only the headers are read: a stub is any file to the builder.
std::string StubNotAGuiProgram(const std::vector<uint8_t>& stub) {
    enum { SubsystemAt = 68, GuiSubsystem = 2 };
    const StubHeaders h = ReadStubHeaders(stub);
    if (h.missing) return h.missing;
    if (h.avail < SubsystemAt + 2) return "its PE header has no optional header of a program";
    const uint32_t kind = (uint32_t)stub[h.opt + SubsystemAt] | (uint32_t)stub[h.opt + SubsystemAt + 1] << 8;
    if (kind != GuiSubsystem) return "its subsystem is " + std::to_string(kind) + ", not the GUI (2)";
    return "";
}

// An output that is a folder fails only at the rename, after all the packing; one that is the
// stub under any name would replace the program it is made of. (Inputs: ScanSourceTree.)
bool OutputPlaceAllowed(const BuildOptions& options, std::string* error) {
    const fs::path out = fs::u8path(options.outputPath);
    std::error_code ec;
    if (fs::is_directory(out, ec)) {
        *error = "output '" + options.outputPath + "' is a folder";
        return false;
    }
    if (fs::exists(out, ec) && fs::equivalent(out, fs::u8path(options.stubPath), ec)) {
        *error = "output '" + options.outputPath + "' is the stub '" + options.stubPath + "'";
        return false;
    }
    return true;
}

bool BuildSetupUnguarded(const BuildOptions& options, BuildReport* report, std::string* error);

}  // namespace

void RemovePendingOutput() { RemovePendingTemp(); }

// No exception leaves the builder: the standard library's (no memory, a name std::filesystem
// cannot convert on Windows) become the one-line error, and the output file goes with them.
bool BuildSetup(const BuildOptions& options, BuildReport* report, std::string* error) {
    try {
        return BuildSetupUnguarded(options, report, error);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
    } catch (const std::exception& e) {
        *error = e.what();
    }
    RemovePendingOutput();
    return false;
}

namespace {

// The installer record's length, CRC and check, then the PE checksum over the finished file.
// Within MaxArchiveOffset (every block reserved its room), so the length fits 32 bits.
bool SealInstaller(OutputFile* out, uint64_t stubSize, uint64_t size, const StubImage& image) {
    const std::vector<uint8_t> fields = RecordFields((uint32_t)stubSize, (uint32_t)size, out->Crc());
    const uint64_t at = stubSize + RecordFieldsOffset;
    if (!out->Patch(at, fields.data(), fields.size())) return false;
    if (image.checksumAt < 0) return true;
    out->PeSum().Add(at, fields.data(), fields.size());   // written as zero before
    const uint32_t checksum = out->PeSum().Finish(size);
    const uint8_t bytes[4] = {(uint8_t)checksum, (uint8_t)(checksum >> 8), (uint8_t)(checksum >> 16),
                              (uint8_t)(checksum >> 24)};
    return out->Patch((uint64_t)image.checksumAt, bytes, sizeof bytes);
}

bool BuildSetupUnguarded(const BuildOptions& options, BuildReport* report, std::string* error) {
    *report = BuildReport();
    if (options.level < MinLevel || options.level > MaxLevel) {
        *error = "level " + std::to_string(options.level) + " is not between 1 and 9";
        return false;
    }
    if (options.threads < 0) {
        *error = "thread count " + std::to_string(options.threads) + " is below 0";
        return false;
    }

    if (!OutputPlaceAllowed(options, error)) return false;

    // The stub: the reader must find the archive right behind it, and nowhere before.
    std::vector<uint8_t> stub;
    if (!ReadWhole(options.stubPath, &stub, (uint64_t)MaxStubSize, error)) return false;
    if (stub.size() > (size_t)MaxStubSize) {
        *error = "stub '" + options.stubPath + "' is larger than " + std::to_string((int)MaxStubSize) +
                 " bytes; the setup program looks for its archive only within the first 250005 bytes";
        return false;
    }
    if (!stub.empty() && stub.size() < (size_t)SignatureSearchStart) {
        *error = "stub '" + options.stubPath + "' is " + std::to_string(stub.size()) +
                 " bytes; the setup program finds an archive at offset 0 or from offset 7 on";
        return false;
    }
    const std::string notGui = StubNotAGuiProgram(stub);
    if (!notGui.empty() && options.warn)
        options.warn("stub '" + options.stubPath + "' is not a Windows GUI program (" + notGui +
                     "); the installer will not run as the setup program");
    // The stub as the installer carries it: stamped to say where its archive is, checksum field
    // zero until the installer is complete.
    StubImage image;
    if (options.record && !PrepareStub(&stub, &image, error)) {
        *error = "stub '" + options.stubPath + "' has " + *error;
        return false;
    }
    const std::vector<uint8_t> head = ArchiveHead(options.record, (uint32_t)stub.size());
    {
        std::vector<uint8_t> joined = stub;
        joined.insert(joined.end(), head.begin(), head.end());
        int64_t found = LocateArchive(joined.data(), joined.size(), joined.size() + 1);
        if (found != (int64_t)stub.size()) {
            *error = found < 0 ? "the setup program would not find the archive behind stub '" + options.stubPath + "'"
                               : "stub '" + options.stubPath + "' holds bytes at offset " + std::to_string(found) +
                                     " that the setup program would take for its archive";
            return false;
        }
    }

    std::vector<Item> items;
    if (!ScanSourceTree(options, &items, error)) return false;
    SortItems(&items);
    if (!ArchiveCanFit(options, items, stub.size() + head.size(), error)) return false;

    OutputFile out;
    if (!out.Create(options.outputPath, error)) return false;
    // With the record, the CRC runs from the first byte of the stub: it covers the whole installer.
    if (options.record) out.StartCrc();
    bool wrote = out.Write(stub.data(), stub.size());
    if (!options.record) out.StartCrc();
    if (!wrote || !out.Write(head.data(), head.size())) {
        *error = "cannot write '" + options.outputPath + "': " + out.FailReason();
        return false;
    }
    if (!AssembleArchive(options, items, &out, report, error)) return false;
    uint64_t size = out.Offset();
    if (options.record && !SealInstaller(&out, stub.size(), size, image)) {
        *error = "cannot write '" + options.outputPath + "': " + out.FailReason();
        return false;
    }
    if (!out.Close(error)) return false;

    // What the setup program will see: the archive right behind the stub.
    std::vector<uint8_t> written;
    if (!ReadWhole(out.TempPath(), &written, SignatureSearchStart + (uint64_t)SignatureSearchBytes, error)) return false;
    if (LocateArchive(written.data(), written.size(), size) != (int64_t)stub.size()) {
        *error = "the setup program would not find the archive behind stub '" + options.stubPath + "'";
        return false;
    }
    if (!out.Commit(error)) return false;
    report->stubBytes = stub.size();
    report->installerBytes = size;
    return true;
}

}  // namespace

}  // namespace pack
