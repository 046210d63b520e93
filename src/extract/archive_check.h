// The archive record and the walk's bound: how far the archive runs, whether the installer
// holds the whole archive and nothing but a signature behind it. The record's layout is drawn
// in archive_format.h.
#ifndef KSRN_EXTRACT_ARCHIVE_CHECK_H
#define KSRN_EXTRACT_ARCHIVE_CHECK_H

#include <stdint.h>
#include <stdio.h>

#include "extract/context.h"

enum ArchiveRecordState {
    RecordNone = 0,      // made without a record: the walk ends at the signature or the file's end
    RecordIntact = 1,    // the record holds (and, after CheckArchiveRecord, the archive's CRC too)
    RecordDamaged = 2,   // cut short, longer than recorded, a wrong CRC, or the record damaged
};

// The record that a main header claims (archive_format.h).
enum RecordForm {
    FormNone = 0,
    FormArchive = 1,     // the older form: the archive's bytes only
    FormInstaller = 2,   // the whole installer, program image included
};

// Right after FindArchive found an archive: reads the record and the PE certificate table,
// sets archiveEnd, recordState and certificateStart/Size, and leaves the file where FindArchive
// left it. Reads only headers. Returns the record state.
int ReadArchiveBounds(ExtractContext* ctx);

// ReadArchiveBounds and, for a record, the CRC-32 over the bytes it covers (and the PE checksum,
// when the installer record is there and the field is set): an installer whose record holds
// after this call holds what was built.
int CheckArchiveRecord(ExtractContext* ctx);

// The PE certificate table of a file (the security entry of the optional header's data
// directory, PE32 or PE32+), read from untrusted bytes: false when the file carries none or
// the entry does not lie within the file.
bool FindCertificateTable(FILE* file, int32_t fileSize, int32_t* start, int32_t* size);

// The image carries mksetup's stamp: its archive must be at the image's end, with the installer
// record. When the search finds no archive in such a file, the installer is damaged.
bool ImageNamesArchive(FILE* file);

// The whole check of an installer file, as the setup program makes it before it creates
// anything. Opens and closes the file itself.
enum InstallerCheck {
    InstallerChecked = 0,     // the record holds: the archive is whole
    InstallerNoRecord = 1,    // made without a record: installed as such installers always were
    InstallerDamaged = 2,     // cut, longer than recorded, wrong bytes, or no entry at all
    InstallerNoArchive = 3,   // cannot be opened, or no archive where the setup program looks
};
int CheckInstaller(const char* path);

#endif
