// The state of one extraction run, the file and memory wrappers it uses, and the entry data
// channel through which every entry's bytes flow (packed in by ReadPacked, unpacked out by
// WriteOutput, which keeps the entry's running checksum).
#ifndef KSRN_EXTRACT_CONTEXT_H
#define KSRN_EXTRACT_CONTEXT_H

#include <stdint.h>
#include <stdio.h>

#include "extract/archive_format.h"
#include "extract/selection.h"
#include "unpack/lz_decoder.h"

enum ArchiveSearchResult {
    NoArchive = 0,
    PlainArchive = 1,
    VolumeArchive = 2,
    SelfExtractingArchive = 3,
};

enum ArchiveKind {
    OldArchive = 1,
    NewArchive = 2,
};

enum ChecksumKind {
    Checksum16Kind = 1,
    Crc32Kind = 2,
};

struct MainHeader {
    uint16_t checksum;
    uint8_t type;
    uint16_t flags;
    uint16_t headerSize;
    uint16_t reserved1;
    uint32_t reserved2;
};

struct FileHeader {
    uint16_t checksum;
    uint8_t type;
    uint16_t flags;
    uint16_t headerSize;
    uint32_t packedSize;
    uint32_t unpackedSize;
    uint8_t hostSystem;
    uint32_t fileChecksum;
    uint32_t dateTime;
    uint8_t version;
    uint8_t method;
    uint16_t nameLength;
    uint32_t attributes;
};

struct BlockSummary {
    uint16_t checksum;
    uint8_t type;
    uint16_t flags;
    uint16_t headerSize;
    uint32_t dataSize;
};

enum { CrcSliceCount = 15 };   // the sliced update takes 16 bytes a step
// The interleaved update keeps CrcLanes independent CRCs running over words of the machine's
// width (one word per lane a step): six lanes of 8 bytes on 64-bit processors, four of 4 bytes
// on 32-bit ones, where there are fewer registers to hold them.
enum {
    CrcWordBytes = sizeof(void*) >= 8 ? 8 : 4,
    CrcLanes = sizeof(void*) >= 8 ? 6 : 4,
};

struct ExtractContext {
    uint8_t markerBytes[MarkerBlockSize];
    MainHeader mainHeader;
    FileHeader fileHeader;
    BlockSummary blockSummary;
    char* destFolder;
    const char* archivePath;
    LanguageChoice languages;   // which language rows this run installs
    uint8_t* window;
    char entryName[PathBufferSize];
    FILE* archiveFile;
    int32_t searchResult;
    int32_t archiveStart;
    int32_t skipOutput;
    int32_t mainHeaderDamaged;
    int32_t fileHeaderDamaged;
    int32_t mainHeaderRead;
    int32_t blockStart;
    int32_t nextBlock;
    FILE* inputFile;
    FILE* outputFile;
    int32_t remainingPacked;
    int32_t remainingUnpacked;
    uint32_t fileChecksum;
    uint32_t headerChecksum;
    int32_t archiveKind;
    // The walk's bound, set by ReadArchiveBounds: no block header, name or packed byte is read
    // from this file offset on (0: no bound, the file's end).
    int32_t archiveEnd;
    int32_t recordState;         // an ArchiveRecordState
    int32_t recordForm;          // a RecordForm: which record the main header claims
    int32_t certificateStart;    // the PE certificate table, 0 when the file carries none
    int32_t certificateSize;
    uint32_t unpackedSeen;       // bytes WriteOutput took for the current entry (not in skip mode)
    uint32_t crcTable[256];
    uint32_t crcSlices[CrcSliceCount][256];   // derived from crcTable for the fast update
    uint32_t crcLaneTables[CrcWordBytes][256];   // ... and for the interleaved update
    int32_t crcFolding;   // the processor multiplies carry-less: Crc32Update folds (BuildCrcTable)
    LzDecoder decoder;   // the decoder's fields; its channel is this context
};

// File wrappers over buffered streams. Sharing mode codes: 0 others may not read, 1 others may
// not write, 2 and 3 no restriction.
FILE* FileOpenShared(const char* path, const char* mode, int modeCode);
void FileClose(FILE* file);
int32_t FileRead(FILE* file, void* buffer, int32_t count);
int32_t FileWrite(FILE* file, const void* data, int32_t count);
enum { SeekFromStart = 0, SeekFromCurrent = 1 };
void FileSeek(FILE* file, int32_t offset, int origin);

void* AllocZeroed(uint32_t size);
void FreeAndClearPointer(void** pointer);
template <typename T>
inline void FreeAndClear(T*& pointer) {
    FreeAndClearPointer(reinterpret_cast<void**>(&pointer));
}

// Entry data channel.
int32_t ReadPacked(ExtractContext* ctx, uint8_t* buffer, int32_t count);
int32_t WriteOutput(ExtractContext* ctx, const uint8_t* data, int32_t count);

enum {
    CopyBufferSize = 32768,
    CopyNoBuffer = -1,     // ExtractNoCopyBuffer
    CopyIoError = -7,      // ExtractIoError
};
int32_t CopyStoredEntry(ExtractContext* ctx);

// Binds the decoder's channel to the context's ReadPacked and WriteOutput and its channel
// tables to their storage. Call once on a zero-filled context.
void BindDecoderChannel(ExtractContext* ctx);

// Checksums (the CRC-32 table lives in the context and is built once per run).
void BuildCrcTable(ExtractContext* ctx);
uint32_t Crc32Update(const ExtractContext* ctx, uint32_t crc, const uint8_t* data, uint32_t count);
uint32_t Crc32UpdateBytewise(const ExtractContext* ctx, uint32_t crc, const uint8_t* data, uint32_t count);
// The forms Crc32Update picks from, open to tests and benchmarks: folded where
// CrcFoldingSupported() (elsewhere the folded form is the interleaved one), else interleaved.
// The sliced form serves short runs and the others' tails.
uint32_t Crc32UpdateSliced(const ExtractContext* ctx, uint32_t crc, const uint8_t* data, uint32_t count);
uint32_t Crc32UpdateInterleaved(const ExtractContext* ctx, uint32_t crc, const uint8_t* data, uint32_t count);
uint32_t Crc32UpdateFolded(const ExtractContext* ctx, uint32_t crc, const uint8_t* data, uint32_t count);
int CrcFoldingSupported(void);
uint16_t Checksum16Update(uint16_t sum, const uint8_t* data, uint32_t count);
uint32_t ChecksumUpdate(const ExtractContext* ctx, uint32_t value, const uint8_t* data, uint32_t count, int kind);

#endif
