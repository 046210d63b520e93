#include "pack/stream_checker.h"

#include <stdlib.h>
#include <string.h>

#include "unpack/lz_format.h"

namespace packtest {

StreamChecker::StreamChecker()
    : decoder_(static_cast<RefDecoder*>(calloc(1, sizeof(RefDecoder)))), window_(LzWindowSize, 0) {
    hooks_ = {this, OnTableBlock, OnRepeatAtStart, OnCodeRead, OnTrailingSymbol};
    RefBindChannelTables(decoder_);
    decoder_->channel = this;
    decoder_->readPacked = ReadPacked;
    decoder_->writeOutput = WriteOutput;
    decoder_->hooks = &hooks_;
}

StreamChecker::~StreamChecker() { free(decoder_); }

// The first breach is the one reported.
void StreamChecker::Breach(const char* what) {
    if (error_.empty()) error_ = what;
}

void StreamChecker::OnTableBlock(void* owner, uint32_t header) {
    StreamChecker* c = static_cast<StreamChecker*>(owner);
    c->tableBlocks_++;
    if (header & 0x4000) c->keptTableBlocks_++;
    if (header & 0x8000) c->Breach("multimedia table block");
    c->haveTables_ = true;
}

void StreamChecker::OnRepeatAtStart(void* owner) {
    static_cast<StreamChecker*>(owner)->Breach("a repeat code as the first length");
}

// A valid stream only reaches slots that hold a symbol of exactly the length read: the slots of
// length L end where those of L + 1 begin, the last ones at the number of coded symbols.
void StreamChecker::OnCodeRead(void* owner, const RefCodeTable* table, uint32_t length, uint32_t index) {
    uint32_t end = length < 15 ? table->firstIndex[length + 1] : table->codedCount;
    if (index >= end) static_cast<StreamChecker*>(owner)->Breach("a code was read that the table does not define");
}

// The end-of-entry check: with five or more bytes left from the current byte the decoder reads
// one more symbol. The encoder leaves at most the padded last byte.
void StreamChecker::OnTrailingSymbol(void* owner) {
    static_cast<StreamChecker*>(owner)->Breach("five or more packed bytes left after the last symbol");
}

int32_t StreamChecker::ReadPacked(void* owner, uint8_t* buffer, int32_t count) {
    StreamChecker* c = static_cast<StreamChecker*>(owner);
    size_t n = c->in_->size() - c->inPos_;
    if (n > (size_t)count) n = (size_t)count;
    if (n) memcpy(buffer, c->in_->data() + c->inPos_, n);
    c->inPos_ += n;
    return (int32_t)n;
}

int32_t StreamChecker::WriteOutput(void* owner, const uint8_t* data, int32_t count) {
    StreamChecker* c = static_cast<StreamChecker*>(owner);
    c->out_->insert(c->out_->end(), data, data + count);
    return count;
}

bool StreamChecker::DecodeEntry(const std::vector<uint8_t>& packed, uint32_t unpackedSize, bool solid,
                                std::vector<uint8_t>* out) {
    error_.clear();
    if (solid && !haveTables_) {
        error_ = "a solid entry with no tables before it";
        return false;
    }
    in_ = &packed;
    inPos_ = 0;
    out_ = out;
    const size_t outBefore = out->size();
    decoder_->remainingUnpacked = (int32_t)unpackedSize;
    RefDecodeLzEntry(decoder_, window_.data(), solid ? 1 : 0);
    if (!error_.empty()) return false;
    const RefDecoder& d = *decoder_;
    const uint64_t consumedBits = (d.bufferBase + d.inputPos) * 8 + d.bitOffset;
    if (consumedBits > (uint64_t)packed.size() * 8) {
        error_ = "symbols consumed past the packed data";
        return false;
    }
    if (out->size() - outBefore != unpackedSize) {
        error_ = "a match ran past the end of the entry";
        return false;
    }
    return true;
}

}  // namespace packtest
