// The plain decoder (tests/unpack/reference_decoder.h) run over the builder's output with checks
// of what the encoder promises beyond decoding: that no entry's symbols are consumed past its
// packed data, that the end-of-entry check never finds five bytes to read a symbol from, and that
// every prefix code read is decodable (no bit pattern reaches a slot the decoder would resolve
// from stale table entries). It decodes a run of entries in order, carrying state like the setup
// program does.
#ifndef KSRN_TESTS_PACK_STREAM_CHECKER_H
#define KSRN_TESTS_PACK_STREAM_CHECKER_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "unpack/reference_decoder.h"

namespace packtest {

class StreamChecker {
public:
    StreamChecker();
    ~StreamChecker();
    StreamChecker(const StreamChecker&) = delete;
    StreamChecker& operator=(const StreamChecker&) = delete;
    // Decodes one entry; returns false and sets error() on any breach. solid: flag 0x10.
    bool DecodeEntry(const std::vector<uint8_t>& packed, uint32_t unpackedSize, bool solid, std::vector<uint8_t>* out);
    const std::string& error() const { return error_; }
    // Table blocks read so far (all entries), and how many of them kept the previous lengths.
    int tableBlocks() const { return tableBlocks_; }
    int keptTableBlocks() const { return keptTableBlocks_; }

private:
    static void OnTableBlock(void* owner, uint32_t header);
    static void OnRepeatAtStart(void* owner);
    static void OnCodeRead(void* owner, const RefCodeTable* table, uint32_t length, uint32_t index);
    static void OnTrailingSymbol(void* owner);
    static int32_t ReadPacked(void* owner, uint8_t* buffer, int32_t count);
    static int32_t WriteOutput(void* owner, const uint8_t* data, int32_t count);
    void Breach(const char* what);

    RefDecoder* decoder_;   // zero-filled as the extraction context is, like window_
    std::vector<uint8_t> window_;
    RefHooks hooks_;
    const std::vector<uint8_t>* in_ = nullptr;
    size_t inPos_ = 0;
    std::vector<uint8_t>* out_ = nullptr;
    bool haveTables_ = false;
    std::string error_;
    int tableBlocks_ = 0, keptTableBlocks_ = 0;
};

}  // namespace packtest

#endif
