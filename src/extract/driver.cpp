// The extraction driver: one pass over the archive's blocks in order. Every file entry is
// decoded, written or not, because the solid stream's state runs from entry to entry.
#include "extract/driver.h"

#include <string.h>

#include "extract/archive_check.h"
#include "extract/archive_reader.h"
#include "extract/paths.h"
#include "extract/reserved_names.h"
#include "extract/selection.h"
#include "platform/platform.h"

namespace {

enum { WindowBytes = LzWindowSize, WantedBlocks = WantStopAtSubBlock | BlockFile };

void ShowStatus(const ExtractReporter* r, const char* text) {
    if (r && r->showStatus) r->showStatus(r->owner, text);
}

void ReportFailure(const ExtractReporter* r, const char* caption) {
    if (r && r->reportFailure) r->reportFailure(r->owner, caption);
}

}  // namespace

// A name that could put a file anywhere but below the installation folder: an absolute, UNC or
// device path (it starts with a separator), a drive letter or an alternate data stream (any ':'),
// a component of only dots and spaces (Windows folds "..." and ".. " into ".."), a component
// ending in a dot or space (Windows drops them, so it names another file), or a reserved
// device name. Separators are already "\" here (FixEntryHeader).
bool IsUnsafeEntryName(const char* name) {
    if (name[0] == '\\' || strchr(name, ':')) return true;
    const char* part = name;
    for (;;) {
        const char* end = strchr(part, '\\');
        size_t len = end ? (size_t)(end - part) : strlen(part);
        bool onlyDots = len > 0;
        for (size_t i = 0; i < len; i++) {
            if (part[i] != '.' && part[i] != ' ') onlyDots = false;
        }
        // Windows drops trailing dots and spaces: "KSRNZIP.SET." would reach the user's settings.
        bool trailing = len > 0 && (part[len - 1] == '.' || part[len - 1] == ' ');
        if (onlyDots || trailing || IsReservedDeviceName(part, len)) return true;
        if (!end) return false;
        part = end + 1;
    }
}

int ExtractPayload(const ExtractReporter* reporter, const char* installerPath, char* folder) {
    ExtractContext* ctx = (ExtractContext*)AllocZeroed(sizeof(ExtractContext));
    if (!ctx) return ExtractStopped;
    ctx->archivePath = installerPath;
    ctx->destFolder = folder;
    AddTrailingBackslash(folder);
    BindDecoderChannel(ctx);
    BuildCrcTable(ctx);
    int result = ExtractEntries(reporter, ctx);
    FreeAndClear(ctx);
    return result;
}

int OpenArchiveWalk(ExtractContext* ctx) {
    ctx->archiveFile = FileOpenShared(ctx->archivePath, "rb", 1);
    if (!ctx->archiveFile) return ExtractNoArchive;
    int result = ExtractOk;
    if (FindArchive(ctx) == NoArchive) {
        result = ImageNamesArchive(ctx->archiveFile) ? ExtractDamaged : ExtractNoArchive;
    } else if (ReadArchiveBounds(ctx) == RecordDamaged) {
        result = ExtractDamaged;
    }
    if (result != ExtractOk) {
        FileClose(ctx->archiveFile);
        ctx->archiveFile = 0;
        return result;
    }
    FileSeek(ctx->archiveFile, (int32_t)ctx->mainHeader.headerSize - ctx->mainHeaderRead, SeekFromCurrent);
    return ExtractOk;
}

bool NextEntry(ExtractContext* ctx, const WalkObserver* observer) {
    for (;;) {
        if (observer) {
            if (ReadNextBlock(ctx, 0) <= 0) return false;
            if (ctx->blockSummary.type != BlockFile) {
                observer->otherBlock(observer->owner, ctx);
                FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
                continue;
            }
        }
        if (ReadNextBlock(ctx, WantedBlocks) <= 0) return false;
        if (ctx->blockSummary.type == BlockSub) {
            FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
            continue;
        }
        NormaliseAttributes(ctx);
        return true;
    }
}

unsigned EntryFaults(const ExtractContext* ctx, bool firstEntry) {
    const FileHeader& h = ctx->fileHeader;
    unsigned faults = 0;
    if (firstEntry && (h.flags & FileFlagContinued)) faults |= EntryContinued;
    if (IsUnsafeEntryName(ctx->entryName)) faults |= EntryUnsafeName;
    if (h.version < MinEntryVersion || h.version > MaxEntryVersion) faults |= EntryBadVersion;
    return faults;
}

bool EntryHasData(const ExtractContext* ctx) {
    return (ctx->fileHeader.attributes & (AttrVolumeLabel | AttrDirectory)) == 0;
}

bool EntryDecodable(const ExtractContext* ctx) {
    return ctx->fileHeader.method == MethodStored || ctx->fileHeader.version >= MinLzVersion;
}

int32_t DecodeEntry(ExtractContext* ctx, FILE* out, bool verify) {
    const FileHeader& h = ctx->fileHeader;
    const int32_t dataStart = (int32_t)((uint32_t)ctx->nextBlock - h.packedSize);
    FileSeek(ctx->archiveFile, dataStart, SeekFromStart);
    ctx->fileChecksum = ctx->archiveKind == OldArchive ? 0 : 0xFFFFFFFFu;
    ctx->remainingPacked = (int32_t)h.packedSize;
    if (ctx->archiveEnd > 0) {
        // The entry's data ends where the archive ends, as it would at the end of the file.
        int64_t room = (int64_t)ctx->archiveEnd - dataStart;
        if (room < 0) room = 0;
        if (ctx->remainingPacked > room) ctx->remainingPacked = (int32_t)room;
    }
    ctx->remainingUnpacked = (int32_t)h.unpackedSize;
    ctx->inputFile = ctx->archiveFile;
    ctx->outputFile = out;
    ctx->skipOutput = out || verify ? 0 : 1;
    ctx->unpackedSeen = 0;

    int32_t result = 0;
    if (h.method == MethodStored) {
        result = CopyStoredEntry(ctx);
    } else if (h.version >= MinLzVersion) {
        ctx->decoder.remainingUnpacked = ctx->remainingUnpacked;
        DecodeLzEntry(&ctx->decoder, ctx->window, h.flags & FileFlagSolid);
    }
    ctx->outputFile = 0;
    FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
    return result;
}

bool EntryChecksumMatches(const ExtractContext* ctx) {
    const FileHeader& h = ctx->fileHeader;
    uint32_t expected = ctx->archiveKind == OldArchive ? h.fileChecksum : ~h.fileChecksum;
    return ctx->fileChecksum == expected;
}

int ExtractEntries(const ExtractReporter* reporter, ExtractContext* ctx) {
    int result = OpenArchiveWalk(ctx);
    if (result != ExtractOk) return result;
    bool firstEntry = true;
    // The folder of the last file opened for writing: it exists, so an entry in the same folder
    // (entries come sorted, so most do) needs no attempt to create it, each of which costs a
    // system call (under wine a server request) that fails for an existing folder. Should the
    // folder have gone since, the open fails and is tried again after creating it.
    char openedFolder[PathBufferSize];
    openedFolder[0] = '\0';

    ctx->window = (uint8_t*)AllocZeroed(WindowBytes);
    if (!ctx->window) {
        FileClose(ctx->archiveFile);
        ctx->archiveFile = 0;
        return ExtractNoWindow;
    }
    AdoptZeroedWindow(&ctx->decoder, ctx->window);

    while (result == ExtractOk) {
        if (!NextEntry(ctx, 0)) break;
        const FileHeader& h = ctx->fileHeader;
        const unsigned faults = EntryFaults(ctx, firstEntry);
        if (faults & EntryContinued) {
            result = ExtractNoArchive;
            break;
        }
        firstEntry = false;

        char outPath[PathBufferSize];
        const bool fits = PathCopy(outPath, ctx->destFolder) && PathAppend(outPath, ctx->entryName);
        if (!fits) outPath[0] = '\0';

        bool wanted = false;
        bool exists = false;   // looked up once: nothing but this entry's own steps changes it
        if (faults & EntryUnsafeName) {
            // Never selected, never deleted, never written: a hostile or broken installer ends here.
            ReportFailure(reporter, ctx->entryName);
            result = ExtractStopped;
        } else {
            bool deleteExisting = false;
            exists = fits && PathMissingBelow(ctx->destFolder, outPath) == 0;
            wanted = IsEntryWanted(ctx->entryName, exists, &deleteExisting);
            if (deleteExisting && fits) PlatformRemoveBelow(ctx->destFolder, outPath);
        }
        const bool versionOk = !(faults & EntryBadVersion);
        if (!versionOk) result = ExtractStopped;
        // A directory entry's data size, if any, is stepped over like any block's: its bytes are
        // never read as blocks.
        if (!EntryHasData(ctx)) {
            FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
            continue;
        }

        FILE* out = 0;
        if (wanted && versionOk) {
            if (fits) {
                uint16_t k = LastSeparatorEnd(outPath);
                char folder[PathBufferSize];
                folder[0] = '\0';
                bool folderKnown = false;
                if (k > 1 && outPath[k - 1] == '\\') {
                    memcpy(folder, outPath, k - 1);
                    folder[k - 1] = '\0';
                    folderKnown = strcmp(folder, openedFolder) == 0;
                    if (!folderKnown) CreateFolderTreeBelow(ctx->destFolder, folder);
                }
                if (exists) PlatformRemoveBelow(ctx->destFolder, outPath);
                out = PlatformOpenBelow(ctx->destFolder, outPath);
                if (!out && folderKnown) {
                    CreateFolderTreeBelow(ctx->destFolder, folder);
                    out = PlatformOpenBelow(ctx->destFolder, outPath);
                }
                if (out) memcpy(openedFolder, folder, strlen(folder) + 1);
            }
            if (!out) {
                // An output path that does not fit its buffer fails like one that cannot be created.
                char caption[PathBufferSize];
                if (fits) {
                    PathCopy(caption, outPath);
                } else {
                    PathCopy(caption, ctx->entryName);
                }
                ReportFailure(reporter, caption);
                result = ExtractStopped;
            }
        }

        ShowStatus(reporter, ctx->entryName);
        int32_t r = DecodeEntry(ctx, out, false);
        if (r != 0) result = r;

        if (!out) continue;
        // Buffered writes count bytes the stream accepted, not bytes that reached the disk: a
        // full disk shows only when the buffer is flushed, so a failed flush fails the entry too.
        bool flushed = fflush(out) == 0 && !ferror(out);
        bool passed = flushed && EntryChecksumMatches(ctx);
        bool attributesSet = false;
        if (passed) {
            // Through the stream's own handle while it is open: no second and third open of the
            // file by name, which cost more than writing a small file.
            PlatformSetDosTimeOpen(out, h.dateTime);
            attributesSet = PlatformSetAttributesOpen(out, h.attributes);
        }
        if (fclose(out) != 0) passed = false;
        if (!passed) {
            result = ExtractBadChecksum;
            ReportFailure(reporter, ctx->entryName);
            // A read-only file would stay.
            if (attributesSet) PlatformSetAttributesBelow(ctx->destFolder, outPath, AttrNormal);
            PlatformRemoveBelow(ctx->destFolder, outPath);
            continue;
        }
        if (!attributesSet) PlatformSetAttributesBelow(ctx->destFolder, outPath, h.attributes);
    }

    FreeAndClear(ctx->window);
    FileClose(ctx->archiveFile);
    ctx->archiveFile = 0;
    // A walk that found no entry at all installed nothing: the archive is not what was built.
    if (result == ExtractOk && firstEntry) result = ExtractDamaged;
    return result;
}
