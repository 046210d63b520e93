// A plain, literal decoder of the version-2.0 stream that also checks what the encoder promises
// beyond decoding: that no entry's symbols are consumed past its packed data, that the
// end-of-entry check never finds five bytes to read a symbol from, and that every prefix code
// read is decodable (no bit pattern reaches a slot the decoder would resolve from stale table
// entries). It decodes a run of entries in order, carrying state like the setup program does.
#ifndef KSRN_TESTS_PACK_STREAM_CHECKER_H
#define KSRN_TESTS_PACK_STREAM_CHECKER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace packtest {

class StreamChecker {
public:
    StreamChecker();
    // Decodes one entry; returns false and sets error() on any breach. solid: flag 0x10.
    bool DecodeEntry(const std::vector<uint8_t>& packed, uint32_t unpackedSize, bool solid, std::vector<uint8_t>* out);
    const std::string& error() const { return error_; }
    // Table blocks read so far (all entries), and how many of them kept the previous lengths.
    int tableBlocks() const { return tableBlocks_; }
    int keptTableBlocks() const { return keptTableBlocks_; }

private:
    struct Table {
        uint32_t count = 0;
        uint32_t limits[16] = {0};
        uint32_t firstIndex[16] = {0};
        uint32_t symbols[298] = {0};
        uint8_t lengths[298] = {0};
    };
    uint32_t Peek();
    void Consume(uint32_t n);
    uint32_t Bits(uint32_t n);
    void Build(const uint8_t* lengths, uint32_t count, Table* t);
    uint32_t Symbol(const Table& t);
    bool LoadTables();
    void Match(uint32_t len, uint32_t dist);

    std::vector<uint8_t> window_;
    uint32_t windowPos_ = 0;
    std::vector<uint8_t>* out_ = nullptr;
    const std::vector<uint8_t>* in_ = nullptr;
    uint64_t bitPos_ = 0;
    uint8_t previous_[1028];
    uint32_t recent_[4];
    uint32_t cursor_ = 0, lastLen_ = 0, lastDist_ = 0;
    Table bitLengthTable_, literal_, distance_, repeat_;
    bool haveTables_ = false;
    std::string error_;
    int tableBlocks_ = 0, keptTableBlocks_ = 0;
};

}  // namespace packtest

#endif
