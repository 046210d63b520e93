// Shared by the fuzz targets and the seed maker: an installer held in memory and opened as a
// stream, scratch folders, and a stop that names what broke.
#ifndef KSRN_FUZZ_FUZZ_SUPPORT_H
#define KSRN_FUZZ_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace fuzzsupport {

// A read-only stream over the bytes, with a file's seek rules: any position at or past 0 may be
// set, and reads past the end deliver nothing. The bytes must outlive the stream.
FILE* OpenMemoryFile(const uint8_t* data, size_t size);

// Prints the broken invariant and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* what, const std::string& detail = std::string());
#define FUZZ_CHECK(cond, detail) \
    do {                         \
        if (!(cond)) ::fuzzsupport::Fail(#cond, (detail)); \
    } while (0)

// A fresh folder below TMPDIR (or /tmp); removed by RemoveTree.
std::string MakeScratchFolder(const char* tag);
// Removes a folder and everything in it, read-only files included. Returns false if anything
// is left.
bool RemoveTree(const std::string& path);
// Names in a folder (without "." and ".."), sorted.
std::vector<std::string> ListFolder(const std::string& path);
bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size);
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

}  // namespace fuzzsupport

#endif
