// The installer being written: a temporary file beside the target, renamed into its place only
// when the whole installer is written. Until then a signal handler can remove it.
#ifndef KSRN_PACK_OUTPUT_FILE_H
#define KSRN_PACK_OUTPUT_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "pack/archive_writer.h"

namespace pack {

// For a signal or console-event handler: removes the temporary file of the build in progress,
// if there is one.
void RemovePendingTemp();

class OutputFile {
public:
    ~OutputFile() { Discard(); }

    bool Create(const std::string& target, std::string* error);
    bool Write(const void* data, size_t n);
    // From here on every byte written counts in Crc(): the archive's CRC, taken while it is
    // written, so the record costs no second read.
    void StartCrc() {
        summing_ = true;
        crc_ = 0;
    }
    uint32_t Crc() const { return crc_; }
    // The PE checksum's sum of every byte written since StartCrc (from offset 0 then).
    PeChecksum& PeSum() { return peSum_; }
    // Writes over bytes already written (the record, once the archive is complete).
    bool Patch(uint64_t at, const void* data, size_t n);
    uint64_t Offset() const { return offset_; }
    bool Failed() const { return failed_; }
    std::string FailReason() const;

    // Closes the file, its data on the disk.
    bool Close(std::string* error);
    const std::string& TempPath() const { return temp_; }
    // Renames the closed file into the target's place.
    bool Commit(std::string* error);
    // Closes and removes the file, unless it was committed.
    void Discard();

private:
    std::string target_, temp_;
    FILE* file_ = nullptr;
    uint64_t offset_ = 0;
    bool summing_ = false;
    uint32_t crc_ = 0;
    PeChecksum peSum_;
    bool failed_ = false;
    int errno_ = 0;
};

}  // namespace pack

#endif
