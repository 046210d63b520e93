// The installer file and its payload archive, as the setup program reads it.
//
//   offset 0                                      (program image: Setup.exe as built)
//   +--------------------------------------------+
//   | program image (the stub); DOS header 0x28:  |  PE checksum field and certificate-
//   |   stamp "KSRA" + archive start (mksetup's)  |  table entry: left out of the record
//   +--------------------------------------------+  archiveStart: found by a search of file
//   | marker block   52 61 72 21 1A 07 00 (7)     |  offsets 7..250005, or at offset 0; for
//   +--------------------------------------------+  a stamped image, the overlay start
//   | main header    (type 0x73, 13 bytes; the    |  first block at main-header start +
//   |                 header size may be larger:  |  header size
//   |                 33 with the record)         |
//   +--------------------------------------------+
//   | file block:  32-byte fixed part, name,      |  next block at block start + header
//   |              optional bytes up to the       |  size + packed size (flag 0x8000)
//   |              header size, packed data       |
//   +--------------------------------------------+
//   | ... more file blocks, sub-blocks (0x77),     |
//   |     other blocks (skipped by their sizes)    |
//   +--------------------------------------------+  the record's end (installer length)
//   | 0..7 zero bytes, PE certificate table       |  only when signed; left out of the record
//   +--------------------------------------------+
//
// Common block header (little-endian, decoded byte by byte):
//   0  u16 header checksum  low 16 bits of ~CRC-32 over the header from offset 2 on
//   2  u8  block type       0x73 main, 0x74 file, 0x77 sub-block, others skipped
//   3  u16 flags            0x8000: a 32-bit data size follows at offset 7
//   5  u16 header size      whole header, at least 7
//   7  u32 data size        (only with flag 0x8000; the packed size of a file block)
//
// File header fixed part: 11 u32 unpacked size, 15 u8 host system, 16 u32 file checksum,
// 20 u32 DOS date (high) and time (low) in local time, 24 u8 version, 25 u8 method,
// 26 u16 name length, 28 u32 attributes, 32 name (no terminator, "\" or "/" separators).
//
// The older signature "RE~^" (with "RSFX" at file offsets 28..31) starts a main header
// directly, with no marker block; its entries carry a 16-bit checksum instead of a CRC-32.
//
// The installer record: mksetup writes a 33-byte main header whose bytes 13..32 say where the
// archive starts, how long the installer is and what its bytes hold, program image included, so
// that a cut download, bytes appended behind the archive or one damaged byte anywhere (image,
// archive) are found before anything is installed. Readers that follow the format step over it
// (the first block starts at main-header start + header size). The header checksum still covers
// bytes 2..12 only; the record has its own check.
//   13 u8[4] record magic     "KSRI"
//   17 u32 archive start      file offset of the marker block: the end of the program image
//                             (the overlay start, from the image's section table)
//   21 u32 installer length   bytes from file offset 0 to the archive's end
//   25 u32 installer CRC-32   complete CRC-32 of those bytes, with the image's PE checksum
//                             field, its certificate-table entry and bytes 21..32 of this header
//                             (length, CRC, record check) taken as zero: what signing changes
//                             is left out, as Authenticode's digest leaves it out
//   29 u32 record check       complete CRC-32 of bytes 13..28 (magic, start, length, CRC)
// The program image says it carries such an archive: mksetup stamps the DOS header's reserved
// words (e_res2, never used by a loader; covered by the installer CRC):
//   0x28 u8[4] "KSRA"   0x2C u32 archive start
// A stamped image's archive must be where the stamp and the section table say, with the record
// intact, so that damage which hides the archive there (a damaged marker block or main header
// type, with a product that ships an archive of its own further on) or strips the record (magic
// and header size) cannot make another archive, or none, pass. The PE checksum field must be 0
// or the file's correct checksum, and the certificate-table entry empty or the real table, so a
// flipped bit in them shows too. Behind the recorded end the file may hold only an Authenticode
// signature: the PE certificate table (the security entry of the image's data directory; a
// file offset, not an address), 8-byte aligned, after at most 7 zero bytes, ending at the end
// of the file.
//
// The older form, the archive record (mksetup before the installer record), in a 29-byte main
// header: 13 "KSRC", 17 u32 archive length (from the marker block), 21 u32 archive CRC-32 (those
// bytes, with bytes 17..28 taken as zero), 25 u32 record check (CRC-32 of bytes 13..24). It is
// still checked as it always was: the archive only, not the image.
//
// A main header that carries a magic claims a record; one of exactly 29 or 33 bytes without the
// magic claims one only when the record's check holds with the magic put back (a damaged magic);
// otherwise it is an ordinary longer main header, skipped whole. A claim whose record does not
// hold means the installer is damaged. Installers without a record end their walk at a real
// certificate table when there is one, else at the end of the file.
//
// Every value below is fixed by the format.
#ifndef KSRN_EXTRACT_ARCHIVE_FORMAT_H
#define KSRN_EXTRACT_ARCHIVE_FORMAT_H

#include <stdint.h>

// The setup program never refers to kMarkerBlock: a copy of these bytes in its image would be a
// place where the search could stop inside the program (MakeMarkerBlock builds them at run time).
static const uint8_t kMarkerBlock[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
static const uint8_t kOldSignature[4] = {0x52, 0x45, 0x7E, 0x5E};   // "RE~^"
static const uint8_t kOldSfxTag[4] = {0x52, 0x53, 0x46, 0x58};      // "RSFX"
static const uint8_t kRecordMagic[4] = {0x4B, 0x53, 0x52, 0x43};    // "KSRC" (archive record)
static const uint8_t kInstallerRecordMagic[4] = {0x4B, 0x53, 0x52, 0x49};   // "KSRI"
static const uint8_t kImageStamp[4] = {0x4B, 0x53, 0x52, 0x41};   // "KSRA"

enum {
    MarkerBlockSize = 7,
    MainHeaderSize = 13,
    FileHeaderFixedSize = 32,
    BlockHeaderMinSize = 7,
    OldSfxTagOffset = 28,             // file offset of "RSFX" for the older signature
    SignatureSearchStart = 7,         // the search reads from file offset 7 ...
    SignatureSearchBuffer = 250000,   // ... into a buffer of this size ...
    SignatureSearchBytes = 249999,    // ... up to this many bytes (offsets 7..250005)
    MaxEntryName = 259,               // longer names are cut
    PathBufferSize = 260,             // every path buffer, terminator included
};

// The records (mksetup's own; see above). Offsets from the main header's start.
enum {
    RecordOffset = MainHeaderSize,    // 13: a record follows the format's 13 bytes
    RecordMagicOffset = 13,
    // The installer record
    InstallerRecordStartOffset = 17,
    InstallerRecordLengthOffset = 21,
    InstallerRecordCrcOffset = 25,
    InstallerRecordCheckOffset = 29,
    InstallerRecordSize = 20,
    InstallerRecordHeaderSize = MainHeaderSize + InstallerRecordSize,   // 33
    InstallerRecordZeroedBytes = 12,  // bytes 21..32 count as zero in the installer CRC
    // The archive record (older form)
    RecordLengthOffset = 17,
    RecordCrcOffset = 21,
    RecordCheckOffset = 25,
    RecordSize = 16,
    RecordedMainHeaderSize = MainHeaderSize + RecordSize,   // 29
    RecordZeroedBytes = 12,           // bytes 17..28 count as zero in the archive CRC
    SignatureAlignment = 8,           // the certificate table starts on a multiple of 8
    // The image's stamp, in the DOS header
    ImageStampOffset = 0x28,
    ImageStampSize = 8,
};

enum {
    BlockMain = 0x73,
    BlockFile = 0x74,
    BlockSub = 0x77,
};

enum {
    MainFlagVolume = 0x0001,
    FileFlagContinued = 0x0001,       // continues from an earlier volume
    FileFlagEncrypted = 0x0004,
    FileFlagSolid = 0x0010,
    FileFlagDirectoryMask = 0x00E0,   // all three set: a directory
    BlockFlagHasData = 0x8000,
    WantStopAtSubBlock = 0x8000,      // ReadNextBlock: stop at sub-blocks too
};

enum {
    AttrReadOnly = 0x01,
    AttrHidden = 0x02,
    AttrSystem = 0x04,
    AttrVolumeLabel = 0x08,
    AttrDirectory = 0x10,
    AttrArchive = 0x20,
    AttrNormal = 0x80,                // no attributes at all (SetFileAttributesA's own value)
};

enum {
    MethodStored = 0x30,              // "0"
    MinEntryVersion = 13,
    MaxEntryVersion = 20,
    MinLzVersion = 16,                // compressed data is decoded only above 15
    HostMaxKeepsAttributes = 2,       // hosts 0..2 keep their attributes
    HostMaxKnown = 3,                 // above this FixEntryHeader resets the host to 0
};

#endif
