#include "extract/context.h"

#include <stdlib.h>

#include "platform/platform.h"

FILE* FileOpenShared(const char* path, const char* mode, int modeCode) {
    return PlatformOpenShared(path, mode, modeCode);
}

void FileClose(FILE* file) {
    if (file) fclose(file);
}

int32_t FileRead(FILE* file, void* buffer, int32_t count) {
    if (!file || count <= 0) return 0;
    return (int32_t)fread(buffer, 1, (size_t)count, file);
}

int32_t FileWrite(FILE* file, const void* data, int32_t count) {
    if (!file || count <= 0) return 0;
    return (int32_t)fwrite(data, 1, (size_t)count, file);
}

void FileSeek(FILE* file, int32_t offset, int origin) {
    if (file) fseek(file, (long)offset, origin == SeekFromCurrent ? SEEK_CUR : SEEK_SET);
}

void* AllocZeroed(uint32_t size) {
    return calloc(1, size);
}

void FreeAndClearPointer(void** pointer) {
    free(*pointer);
    *pointer = 0;
}

// Never reads past the entry's packed data. A read that delivers nothing (a truncated installer)
// ends the call, so a short entry ends instead of waiting for data that never comes.
int32_t ReadPacked(ExtractContext* ctx, uint8_t* buffer, int32_t count) {
    int32_t total = 0;
    int32_t last = 0;
    while (count > 0) {
        int32_t chunk = count < ctx->remainingPacked ? count : ctx->remainingPacked;
        if (!ctx->inputFile) return 0;
        if (chunk <= 0) break;
        last = FileRead(ctx->inputFile, buffer + total, chunk);
        if (last <= 0) break;
        total += last;
        count -= last;
        ctx->remainingPacked -= last;
        if (ctx->remainingPacked <= 0) break;
    }
    return last == -1 ? -1 : total;
}

// With no output file and skip mode off, the bytes are only checksummed and counted: that is
// how `mksetup test` verifies an entry on the same path that installs it.
int32_t WriteOutput(ExtractContext* ctx, const uint8_t* data, int32_t count) {
    int32_t written = ctx->outputFile ? FileWrite(ctx->outputFile, data, count) : (ctx->skipOutput || count < 0 ? 0 : count);
    if (!ctx->skipOutput && written > 0) {
        ctx->unpackedSeen += (uint32_t)written;
        int kind = ctx->archiveKind == OldArchive ? Checksum16Kind : Crc32Kind;
        ctx->fileChecksum = ChecksumUpdate(ctx, ctx->fileChecksum, data, (uint32_t)written, kind);
    }
    return written;
}

// Writes at most the unpacked size; surplus packed bytes are read and dropped.
int32_t CopyStoredEntry(ExtractContext* ctx) {
    uint8_t* buffer = (uint8_t*)AllocZeroed(CopyBufferSize);
    if (!buffer) return CopyNoBuffer;
    int32_t result = 0;
    for (;;) {
        int32_t got = ReadPacked(ctx, buffer, CopyBufferSize);
        if (got == -1) {
            result = CopyIoError;
            break;
        }
        if (got == 0) break;
        int32_t n = got < ctx->remainingUnpacked ? got : ctx->remainingUnpacked;
        if (n > 0 && WriteOutput(ctx, buffer, n) == -1) result = CopyIoError;
        if (ctx->remainingUnpacked >= 0) ctx->remainingUnpacked -= n > 0 ? n : 0;
        if (result != 0) break;
    }
    FreeAndClear(buffer);
    return result;
}

namespace {

int32_t DecoderRead(void* channel, uint8_t* buffer, int32_t count) {
    return ReadPacked(static_cast<ExtractContext*>(channel), buffer, count);
}

int32_t DecoderWrite(void* channel, const uint8_t* data, int32_t count) {
    return WriteOutput(static_cast<ExtractContext*>(channel), data, count);
}

}  // namespace

void BindDecoderChannel(ExtractContext* ctx) {
    ctx->decoder.channel = ctx;
    ctx->decoder.readPacked = DecoderRead;
    ctx->decoder.writeOutput = DecoderWrite;
    BindChannelTables(&ctx->decoder);
}
