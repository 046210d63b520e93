// Locating the archive in the installer file and walking its blocks.
#ifndef KSRN_EXTRACT_ARCHIVE_READER_H
#define KSRN_EXTRACT_ARCHIVE_READER_H

#include "extract/context.h"

// Needs archiveFile open at offset 0 and the CRC table built. Leaves the file right behind the
// 13 main header bytes.
int FindArchive(ExtractContext* ctx);
// The marker block's 7 bytes, made at run time: the program's image holds no copy of them, so no
// damage of the image can make the search stop inside it.
void MakeMarkerBlock(uint8_t* out);
// type: BlockMain or BlockFile. Returns the count of header bytes read (13 or 32 when complete).
int ReadBlockHeader(ExtractContext* ctx, int type);
// wanted: a block type in the low 8 bits (0: any block) plus WantStopAtSubBlock.
// > 0: a block was found; <= 0: no further block.
int ReadNextBlock(ExtractContext* ctx, int wanted);
void FixEntryHeader(ExtractContext* ctx);
void NormaliseAttributes(ExtractContext* ctx);
bool IsPathSeparator(char c);

// Little-endian fields, decoded byte by byte: nothing depends on packing or byte order.
inline uint16_t Get16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
inline uint32_t Get32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

#endif
