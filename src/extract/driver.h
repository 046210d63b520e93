// The extraction driver: walks the archive's entries, selects, writes and verifies them.
#ifndef KSRN_EXTRACT_DRIVER_H
#define KSRN_EXTRACT_DRIVER_H

#include <stdint.h>

#include "extract/context.h"

enum ExtractResult {
    ExtractOk = 0,
    ExtractStopped = 1,
    ExtractNoArchive = 2,
    ExtractBadChecksum = 3,
    ExtractDamaged = 4,      // the record says the installer is cut, holds more or was altered; or
                             // the walk found no entry at all
    ExtractNoWindow = 9,
    ExtractNoCopyBuffer = -1,
    ExtractIoError = -7,
};

// How the driver talks to its caller: the dialog (status line 107, ReportInstallFailure) or a
// console.
struct ExtractReporter {
    void* owner;
    void (*showStatus)(void* owner, const char* entryName);
    void (*reportFailure)(void* owner, const char* caption);
};

// folder: a writable buffer of 260 characters; a trailing backslash is appended in place.
// languages: the language rows to install; the others' files are skipped, and copies of them
// that an earlier installation left are deleted.
int ExtractPayload(const ExtractReporter* reporter, const char* installerPath, char* folder,
                   const LanguageChoice& languages);
int ExtractEntries(const ExtractReporter* reporter, ExtractContext* ctx);

// True for a name that could place a file outside the installation folder.
bool IsUnsafeEntryName(const char* name);

// ---- the walk, one for the setup program and for `mksetup test` ---------------------------------
// What test passes is what the program installs because both take every step below.

// Opens archivePath, finds the archive, reads its bounds (archive_check.h) and moves to the
// first block. ExtractOk, ExtractNoArchive (file closed) or ExtractDamaged (file closed).
int OpenArchiveWalk(ExtractContext* ctx);

// Sees every block that is not a file block (the setup program steps over them unseen).
struct WalkObserver {
    void* owner;
    void (*otherBlock)(void* owner, ExtractContext* ctx);
};

// Moves to the next file entry within the archive's bound, stepping over sub-blocks and other
// blocks; its header is in fileHeader and entryName, its attributes normalised. False at the
// walk's end.
bool NextEntry(ExtractContext* ctx, const WalkObserver* observer);

// Why the setup program does not install an entry as it stands (bits).
enum EntryFault {
    EntryContinued = 1,    // the first entry continues from an earlier volume: nothing installed
    EntryUnsafeName = 2,   // the name would leave the folder: the run stops
    EntryBadVersion = 4,   // version outside 13..20: not written, the run stops
};
unsigned EntryFaults(const ExtractContext* ctx, bool firstEntry);

// Directory and volume-label entries carry no data; the walk steps over them.
bool EntryHasData(const ExtractContext* ctx);
// Stored, or compressed with a method version the decoder takes; others decode to nothing.
bool EntryDecodable(const ExtractContext* ctx);

// Moves the entry's data through the channel: into out; or, with out null, either only through
// the checksum (verify, as `mksetup test` does) or in skip mode. Reads no byte past the
// archive's end and leaves the file at the next block. Returns CopyStoredEntry's result for a
// stored entry, else 0.
int32_t DecodeEntry(ExtractContext* ctx, FILE* out, bool verify);
// After DecodeEntry with output or verify: the data matches the header's checksum.
bool EntryChecksumMatches(const ExtractContext* ctx);

#endif
