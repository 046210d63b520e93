/*
 * Writes the archive's entries into the installer in item order while the encoder may finish them
 * in another order. Each item joins a queue. Files to be compressed are read into the encoder at
 * once, and its finished results are matched to their queue entries by id. Entries leave from the
 * front only, so one that is still being encoded holds back those behind it. Sizes are tested
 * against the archive's offset limit twice: roughly for the whole set before packing, then exactly
 * at each write.
 */
#include "pack/archive_assembly.h"

#include <errno.h>
#include <stdio.h>

#include <deque>
#include <unordered_map>

#include "pack/archive_writer.h"
#include "pack/host_files.h"
#include "pack/lz_encoder.h"

namespace pack {

namespace {

// 1048576 bytes per read, the size of the one shared buffer.
enum { ReadChunk = 1 << 20 };

// Shared by the early estimate and the check at each write, so both report the limit in the same
// words.
std::string PassesMessage(const Item& it) {
    return "the installer would pass 2147483647 bytes at '" + it.display +
           "'; the archive's offsets are signed 32-bit numbers";
}

// An empty file is stored even when compression is on, as it has no bytes to encode. ArchiveCanFit
// and Run both ask here, so the estimate and the packing agree on which entries take their full
// size.
bool IsStored(const BuildOptions& options, const Item& it) { return !it.dir && (it.size == 0 || options.store); }

class ArchiveBuild {
public:
    // A thread count of 0 or less means one per processor. The options and items are kept by
    // reference and must outlive the build.
    ArchiveBuild(const BuildOptions& o, const std::vector<Item>& items, OutputFile* out, BuildReport* report)
        : options_(o), items_(items), out_(out), report_(report),
          encoder_(o.level, o.solid, o.threads > 0 ? o.threads : ProcessorCount(), o.watch) {
        for (const Item& it : items) total_ += it.size;
    }

    // Queues each item, feeds it if it is to be compressed, and writes what is ready after each
    // one, so finished entries do not pile up until the end. Finish must come before the last
    // Drain, which collects the results still in the encoder; an entry left in the queue after
    // that is an error.
    bool Run(std::string* error) {
        for (size_t i = 0; i < items_.size(); i++) {
            const Item& it = items_[i];
            Pending p;
            p.item = i;
            if (it.dir) {
                p.kind = KindDir;
            } else if (IsStored(options_, it)) {
                p.kind = KindStored;
            } else {
                p.kind = KindCompressed;
                // Folders and stored files keep the default true: they need nothing from the
                // encoder and wait only for the entries ahead of them.
                p.ready = false;
            }
            queue_.push_back(std::move(p));
            if (queue_.back().kind == KindCompressed) {
                waiting_[(uint32_t)i] = &queue_.back();   // deque elements stay put at push and pop
                if (!Feed(queue_.back(), error)) return false;
            }
            if (!Drain(error)) return false;
        }
        encoder_.Finish();
        if (!Drain(error)) return false;
        if (!queue_.empty()) {
            *error = "internal error: an entry was never finished";
            return false;
        }
        return true;
    }

private:
    enum Kind { KindDir, KindStored, KindCompressed };
    struct Pending {
        size_t item = 0;
        Kind kind = KindDir;
        bool ready = true;
        bool crcKnown = false;
        uint32_t crc = 0;
        EncodedEntry encoded;
    };

    void Progress(uint64_t add) {
        done_ += add;
        if (options_.progress) options_.progress(done_, total_);
    }

    // Pushes one file through the encoder and keeps the CRC of its unpacked bytes. That CRC goes
    // into the header later, whether the encoder's result or the file's own bytes are written.
    bool Feed(Pending& p, std::string* error) {
        const Item& it = items_[p.item];
        encoder_.BeginEntry((uint32_t)p.item, (uint32_t)it.size);
        auto encode = [&](const uint8_t* data, size_t n) {
            encoder_.Write(data, n);
            Progress(n);
            return true;
        };
        if (!ReadSource(it, encode, &p.crc, error)) return false;
        encoder_.EndEntry();
        p.crcKnown = true;
        return true;
    }

    // Takes the encoder's finished results first, then writes from the front up to the first entry
    // that is not ready. With a compressed file 0, a folder 1 and a compressed file 2, a result
    // for 2 alone writes nothing; once 0 arrives, all three go out in one pass.
    bool Drain(std::string* error) {
        EncodedEntry e;
        while (encoder_.Pop(&e)) {
            auto it = waiting_.find(e.id);
            if (it == waiting_.end()) continue;
            it->second->encoded = std::move(e);
            it->second->ready = true;
            // The pointer must leave the map before the loop below pops the entry it points to.
            waiting_.erase(it);
        }
        while (!queue_.empty() && queue_.front().ready) {
            if (!WriteEntry(queue_.front(), error)) return false;
            queue_.pop_front();
        }
        return true;
    }

    EntryHeader BaseHeader(const Item& it) const {
        EntryHeader h;
        h.name = it.name;
        h.attributes = it.attributes;
        int64_t t = it.mtime;
        // With a source date set, later file times are lowered to it and earlier ones stay. The
        // time is then also converted as UTC, so the header does not depend on the machine's time
        // zone.
        if (options_.haveSourceDateEpoch && t > options_.sourceDateEpoch) t = options_.sourceDateEpoch;
        h.dosDateTime = DosDateTime(t, options_.haveSourceDateEpoch);
        return h;
    }

    // An entry may end exactly at MaxArchiveOffset, but not one byte past it.
    bool Reserve(const Item& it, uint64_t bytes, std::string* error) {
        if (out_->Offset() + bytes > (uint64_t)MaxArchiveOffset) {
            *error = PassesMessage(it);
            return false;
        }
        return true;
    }

    bool WriteHeader(const Item& it, const EntryHeader& h, std::string* error) {
        std::vector<uint8_t> bytes = FileHeaderBytes(h);
        // Reserves the header together with the packed data behind it, so that no header is
        // written whose data would pass the limit.
        if (!Reserve(it, bytes.size() + (uint64_t)h.packedSize, error)) return false;
        if (!out_->Write(bytes.data(), bytes.size())) {
            *error = "cannot write '" + options_.outputPath + "': " + out_->FailReason();
            return false;
        }
        return true;
    }

    // Reads the file whole, chunk by chunk, into take, and its CRC into *crc. False with *error
    // set when it cannot be read, when take fails (take sets *error), or when its size is no
    // longer the one scanned.
    template <typename Take>
    bool ReadSource(const Item& it, Take take, uint32_t* crc, std::string* error) {
        FILE* f = OpenRead(it.source);
        if (!f) {
            *error = "cannot read '" + it.display + "': " + Reason();
            return false;
        }
        std::vector<uint8_t>& chunk = ReadBuffer();
        uint64_t got = 0;
        uint32_t c = 0;
        bool taken = true;
        for (;;) {
            size_t n = fread(chunk.data(), 1, chunk.size(), f);
            if (n == 0) break;
            got += n;
            // A file that has grown stops here, before the extra chunk reaches take: the encoder
            // was told the scanned size in BeginEntry. The size comparison after the loop then
            // reports the change.
            if (got > it.size) break;
            c = Crc32(c, chunk.data(), n);
            if (!take(chunk.data(), n)) {
                taken = false;
                break;
            }
        }
        bool readError = ferror(f) != 0;
        // fclose may overwrite errno, so the value left by the read is saved first and put back
        // for the message.
        int err = errno;
        fclose(f);
        if (!taken) return false;
        if (readError) {
            errno = err;
            *error = "cannot read '" + it.display + "': " + Reason();
            return false;
        }
        if (got != it.size) {
            *error = "'" + it.display + "' changed while it was being packed";
            return false;
        }
        *crc = c;
        return true;
    }

    // The file's bytes into the installer.
    bool Copy(const Item& it, uint32_t* crc, std::string* error) {
        auto write = [&](const uint8_t* data, size_t n) {
            if (out_->Write(data, n)) return true;
            *error = "cannot write '" + options_.outputPath + "': " + out_->FailReason();
            return false;
        };
        return ReadSource(it, write, crc, error);
    }

    // Writes one entry and counts it in the report. A compressed entry for which the encoder chose
    // storing takes the same path as a stored file, with its CRC already known from Feed.
    bool WriteEntry(Pending& p, std::string* error) {
        const Item& it = items_[p.item];
        EntryHeader h = BaseHeader(it);
        if (p.kind == KindDir) {
            h.flags = BlockFlagHasData | FileFlagDirectoryMask;
            h.attributes = it.attributes | AttrDirectory;
            report_->folders++;
            return WriteHeader(it, h, error);
        }
        report_->files++;
        report_->unpackedBytes += it.size;
        h.unpackedSize = (uint32_t)it.size;
        if (p.kind == KindCompressed && !p.encoded.stored) {
            h.flags = BlockFlagHasData | (p.encoded.solid ? FileFlagSolid : 0);
            h.method = MethodForLevel(options_.level);
            h.packedSize = (uint32_t)p.encoded.packed.size();
            h.crc = p.crc;
            if (!WriteHeader(it, h, error)) return false;
            if (!out_->Write(p.encoded.packed.data(), p.encoded.packed.size())) {
                *error = "cannot write '" + options_.outputPath + "': " + out_->FailReason();
                return false;
            }
            // Swapping with an empty vector releases the packed bytes; clear() would keep the
            // capacity.
            std::vector<uint8_t>().swap(p.encoded.packed);
            return true;
        }
        // Stored: the file's own bytes.
        report_->stored++;
        // Tested before the file is read for its CRC, so a file that cannot fit fails without that
        // pass.
        if (!Reserve(it, FileHeaderFixedSize + it.name.size() + it.size, error)) return false;
        // The CRC stands in the header, ahead of the data, so a stored file is read twice: here to
        // compute it, then in Copy to write the bytes.
        if (!p.crcKnown) {
            if (!ReadSource(it, [](const uint8_t*, size_t) { return true; }, &p.crc, error)) return false;
            if (p.kind == KindStored) Progress(it.size);
        }
        h.packedSize = h.unpackedSize;
        h.crc = p.crc;
        if (!WriteHeader(it, h, error)) return false;
        uint32_t copied;
        if (!Copy(it, &copied, error)) return false;
        // Catches a file whose contents changed between the two reads while its size stayed the
        // same; the header already written holds the first CRC.
        if (copied != p.crc) {
            *error = "'" + it.display + "' changed while it was being packed";
            return false;
        }
        return true;
    }

    const BuildOptions& options_;
    const std::vector<Item>& items_;
    OutputFile* out_;
    BuildReport* report_;
    LzEncoder encoder_;
    // One read buffer for every file: a fresh zero-filled megabyte for each of many small files
    // cost more than reading them.
    std::vector<uint8_t> readBuffer_;
    std::vector<uint8_t>& ReadBuffer() {
        if (readBuffer_.empty()) readBuffer_.resize(ReadChunk);
        return readBuffer_;
    }
    std::deque<Pending> queue_;
    std::unordered_map<uint32_t, Pending*> waiting_;   // compressed entries by id, until encoded
    uint64_t total_ = 0, done_ = 0;
};

}  // namespace

bool ArchiveCanFit(const BuildOptions& options, const std::vector<Item>& items, uint64_t before,
                   std::string* error) {
    // A compressed entry that does not shrink is stored, so its own size is the most it takes.
    uint64_t least = before, most = before;
    // The lower bound counts a compressible file as its header alone, the upper bound adds its
    // full size. A single file of 3000000000 bytes thus fails here when stored, but only brings
    // the warning below when it is to be compressed.
    for (const Item& it : items) {
        const uint64_t header = FileHeaderFixedSize + it.name.size();
        least += header + (IsStored(options, it) ? it.size : 0);
        most += header + it.size;
        if (least > (uint64_t)MaxArchiveOffset) {
            *error = PassesMessage(it);
            return false;
        }
    }
    if (most > (uint64_t)MaxArchiveOffset && options.warn)
        options.warn("the files come to " + std::to_string(most - before) +
                     " bytes; the installer stays within 2147483647 bytes only if they compress");
    return true;
}

bool AssembleArchive(const BuildOptions& options, const std::vector<Item>& items, OutputFile* out,
                     BuildReport* report, std::string* error) {
    ArchiveBuild build(options, items, out, report);
    return build.Run(error);
}

}  // namespace pack
