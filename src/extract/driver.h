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
int ExtractPayload(const ExtractReporter* reporter, const char* installerPath, char* folder);
int ExtractEntries(const ExtractReporter* reporter, ExtractContext* ctx);

// True for a name that could place a file outside the installation folder.
bool IsUnsafeEntryName(const char* name);

#endif
