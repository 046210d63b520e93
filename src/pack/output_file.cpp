/*
 * Puts the installer together in a temporary file and moves it to the target name at the end.
 * Callers run Create, then Write in file order, Patch for bytes already passed, Close, then
 * Commit. The first failure sticks in failed_ and errno_ and is what Close reports. Only Write
 * moves offset_, the CRC and the PE sum.
 */
#include "pack/output_file.h"

#include <errno.h>
#include <string.h>

#include <filesystem>

#include "pack/archive_writer.h"
#include "pack/host_files.h"

namespace pack {

namespace {

// The temporary file's name for the signal handler: a fixed buffer, nothing to allocate there.
char g_pendingOutput[4096];

}  // namespace

void RemovePendingTemp() {
    if (g_pendingOutput[0]) RemoveFromHandler(g_pendingOutput);
}

bool OutputFile::Create(const std::string& target, std::string* error) {
    target_ = target;
    file_ = CreateTempBeside(target, &temp_);
    if (!file_) {
        *error = "cannot create '" + target + "': " + Reason();
        return false;
    }
    // The terminator is copied too. A path of 4096 bytes or more is not registered, and the
    // handler then finds an empty name.
    if (temp_.size() < sizeof(g_pendingOutput)) memcpy(g_pendingOutput, temp_.c_str(), temp_.size() + 1);
    setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    return true;
}

bool OutputFile::Write(const void* data, size_t n) {
    if (n && fwrite(data, 1, n, file_) != n) {
        failed_ = true;
        if (!errno_) errno_ = errno;
    }
    if (summing_) {
        crc_ = Crc32(crc_, data, n);
        peSum_.Add(offset_, data, n);
    }
    offset_ += n;
    return !failed_;
}

bool OutputFile::Patch(uint64_t at, const void* data, size_t n) {
    if (failed_) return false;
    // The last seek returns to the end, so that a later Write appends again. The sums still hold
    // the old bytes; the caller adds the difference.
    if (fflush(file_) != 0 || SeekTo(file_, at) != 0 || fwrite(data, 1, n, file_) != n ||
        fseek(file_, 0, SEEK_END) != 0) {
        failed_ = true;
        if (!errno_) errno_ = errno;
    }
    return !failed_;
}

std::string OutputFile::FailReason() const { return strerror(errno_ ? errno_ : EIO); }

bool OutputFile::Close(std::string* error) {
    bool ok = !failed_ && fflush(file_) == 0;
    if (!ok && !errno_) errno_ = errno;
    if (ok && !SyncToDisk(file_)) {
        ok = false;
        errno_ = errno;
    }
    // The handle is released even after a failure, but the first error is kept.
    if (fclose(file_) != 0 && ok) {
        ok = false;
        errno_ = errno;
    }
    file_ = nullptr;
    if (!ok) *error = "cannot write '" + target_ + "': " + FailReason();
    return ok;
}

bool OutputFile::Commit(std::string* error) {
    if (!ReplaceWith(temp_, target_)) {
        *error = "cannot create '" + target_ + "': " + Reason();
        return false;
    }
    // With temp_ empty, the destructor's Discard leaves the renamed file alone.
    temp_.clear();
    g_pendingOutput[0] = '\0';
    return true;
}

void OutputFile::Discard() {
    if (file_) fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(temp_), ec);
        temp_.clear();
    }
    g_pendingOutput[0] = '\0';
}

}  // namespace pack
