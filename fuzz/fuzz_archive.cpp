// The archive search, the archive record and certificate table, and the block walk over whole
// installer bytes, as the driver calls them, without writing anything: every search result,
// every block the walk stops at, every name.
#include <stdlib.h>
#include <string.h>

#include "extract/archive_check.h"
#include "extract/archive_reader.h"
#include "extract/driver.h"
#include "extract/selection.h"
#include "fuzz_support.h"

using fuzzsupport::OpenMemoryFile;

namespace {

enum { WantedBlocks = WantStopAtSubBlock | BlockFile };

// One walk from the first block behind the main header, the driver's way (wanted: file blocks
// and sub-blocks) or any block (wanted 0). Every block header is at least 7 bytes and the next
// block lies past the one before, so no walk can take more steps than the input has bytes / 7.
void Walk(ExtractContext* ctx, size_t size, int wanted) {
    const int32_t first = (int32_t)ftell(ctx->archiveFile);
    size_t steps = 0;
    for (;;) {
        int r = ReadNextBlock(ctx, wanted);
        if (r <= 0) break;
        steps++;
        FUZZ_CHECK(steps <= size / BlockHeaderMinSize + 1, "walk does not advance");
        FUZZ_CHECK(ctx->blockStart >= first && ctx->nextBlock > ctx->blockStart, "block order");
        FUZZ_CHECK(ctx->archiveEnd == 0 || (int64_t)ctx->blockStart + FileHeaderFixedSize <= ctx->archiveEnd,
                   "no block header read past the archive's end");
        if (ctx->blockSummary.type != BlockFile || (wanted & 0xFF) == 0) {
            FUZZ_CHECK(r == FileHeaderFixedSize, "other blocks report the fixed part");
            FUZZ_CHECK(ftell(ctx->archiveFile) == ctx->blockStart, "other blocks leave the file at their start");
            FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
            continue;
        }
        const FileHeader& h = ctx->fileHeader;
        FUZZ_CHECK(h.nameLength <= MaxEntryName, "name cut to 259");
        FUZZ_CHECK(r == FileHeaderFixedSize + h.nameLength, "result is 32 + name length");
        FUZZ_CHECK(memchr(ctx->entryName, '\0', PathBufferSize) != nullptr, "name terminated");
        FUZZ_CHECK(strchr(ctx->entryName, '/') == nullptr, "separators made backslashes");
        FUZZ_CHECK(h.hostSystem <= HostMaxKnown, "host fixed");
        NormaliseAttributes(ctx);
        bool deleteExisting = false;
        if (!IsUnsafeEntryName(ctx->entryName)) IsEntryWanted(AllLanguages, ctx->entryName, false, &deleteExisting);
        FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ExtractContext* ctx = (ExtractContext*)AllocZeroed(sizeof(ExtractContext));
    BuildCrcTable(ctx);
    ctx->archiveFile = OpenMemoryFile(data, size);
    if (!ctx->archiveFile) abort();
    int found = FindArchive(ctx);
    if (found != NoArchive) {
        FUZZ_CHECK(found == ctx->searchResult, "result kept");
        FUZZ_CHECK(ctx->archiveStart == 0 || (ctx->archiveStart >= SignatureSearchStart &&
                                              ctx->archiveStart <= SignatureSearchStart + SignatureSearchBytes - 4),
                   "archive within the searched bytes");
        FUZZ_CHECK(ctx->archiveKind == OldArchive || ctx->archiveKind == NewArchive, "kind set");
        const long afterMain = ftell(ctx->archiveFile);
        int record = CheckArchiveRecord(ctx);
        FUZZ_CHECK(record == RecordNone || record == RecordIntact || record == RecordDamaged, "record state");
        FUZZ_CHECK(ftell(ctx->archiveFile) == afterMain, "the check leaves the file where the search did");
        FUZZ_CHECK(ctx->archiveEnd >= 0 && (size_t)ctx->archiveEnd <= size, "bound within the file");
        FUZZ_CHECK(ctx->certificateStart == 0 ||
                       ((size_t)ctx->certificateStart + (size_t)ctx->certificateSize <= size && ctx->certificateSize > 0),
                   "certificate table within the file");
        // The driver's step to the first block, which a short main header size moves backwards.
        FileSeek(ctx->archiveFile, (int32_t)ctx->mainHeader.headerSize - ctx->mainHeaderRead, SeekFromCurrent);
        const int32_t firstBlock = (int32_t)ftell(ctx->archiveFile);
        Walk(ctx, size, WantedBlocks);
        FileSeek(ctx->archiveFile, firstBlock, SeekFromStart);
        Walk(ctx, size, 0);
    }
    FileClose(ctx->archiveFile);
    FreeAndClear(ctx);
    return 0;
}
