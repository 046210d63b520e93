#include "pack/setup_builder.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <new>
#include <deque>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "pack/archive_writer.h"
#include "pack/entry_names.h"
#include "pack/lz_encoder.h"

namespace fs = std::filesystem;

namespace pack {

namespace {

enum { ReadChunk = 1 << 20 };

// ---- files -----------------------------------------------------------------------------------

FILE* OpenRead(const fs::path& p) {
#ifdef _WIN32
    return _wfopen(p.c_str(), L"rb");
#else
    return fopen(p.c_str(), "rb");
#endif
}

std::string Display(const fs::path& p) { return p.u8string(); }

std::string Reason() { return strerror(errno); }

struct SourceInfo {
    bool isDir = false;
    bool isFile = false;
    uint64_t size = 0;
    int64_t mtime = 0;
    uint32_t attributes = 0;
};

// Follows symbolic links to what they name.
bool Inspect(const fs::path& p, SourceInfo* info) {
#ifdef _WIN32
    struct _stat64 st;
    if (_wstat64(p.c_str(), &st) != 0) return false;
    info->isDir = (st.st_mode & _S_IFMT) == _S_IFDIR;
    info->isFile = (st.st_mode & _S_IFMT) == _S_IFREG;
    DWORD a = GetFileAttributesW(p.c_str());
    uint32_t kept = a == INVALID_FILE_ATTRIBUTES ? 0 : (a & (AttrReadOnly | AttrHidden | AttrSystem));
    info->attributes = info->isDir ? (kept | AttrDirectory) : (kept | AttrArchive);
#else
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return false;
    info->isDir = S_ISDIR(st.st_mode);
    info->isFile = S_ISREG(st.st_mode);
    // What Windows can keep of POSIX permissions: a file its owner may not write is read-only.
    uint32_t readOnly = (st.st_mode & S_IWUSR) ? 0 : AttrReadOnly;
    info->attributes = info->isDir ? (uint32_t)AttrDirectory : (readOnly | AttrArchive);
#endif
    info->size = (uint64_t)st.st_size;
    info->mtime = (int64_t)st.st_mtime;
    return true;
}

int SeekTo(FILE* f, uint64_t at) {
#ifdef _WIN32
    return _fseeki64(f, (__int64)at, SEEK_SET);
#else
    return fseeko(f, (off_t)at, SEEK_SET);
#endif
}

// ---- the pending output file -----------------------------------------------------------------

char g_pendingOutput[4096];

class OutputFile {
public:
    ~OutputFile() { Discard(); }

    bool Create(const std::string& target, std::string* error) {
        target_ = target;
#ifdef _WIN32
        for (int attempt = 0; attempt < 100 && !file_; attempt++) {
            temp_ = target + ".part" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
            fs::path p = fs::u8path(temp_);
            if (GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
            file_ = _wfopen(p.c_str(), L"wb");
            if (!file_) break;
        }
#else
        std::string tmpl = target + ".partXXXXXX";
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd >= 0) {
            temp_ = name.data();
            // mkstemp makes the file private; the installer gets the usual permissions.
            mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
            file_ = fdopen(fd, "wb");
            if (!file_) {
                close(fd);
                unlink(temp_.c_str());
            }
        }
#endif
        if (!file_) {
            *error = "cannot create '" + target + "': " + Reason();
            return false;
        }
        if (temp_.size() < sizeof(g_pendingOutput)) memcpy(g_pendingOutput, temp_.c_str(), temp_.size() + 1);
        setvbuf(file_, nullptr, _IOFBF, 1 << 20);
        return true;
    }

    bool Write(const void* data, size_t n) {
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
    bool Patch(uint64_t at, const void* data, size_t n) {
        if (failed_) return false;
        if (fflush(file_) != 0 || SeekTo(file_, at) != 0 || fwrite(data, 1, n, file_) != n ||
            fseek(file_, 0, SEEK_END) != 0) {
            failed_ = true;
            if (!errno_) errno_ = errno;
        }
        return !failed_;
    }
    uint64_t Offset() const { return offset_; }
    bool Failed() const { return failed_; }
    std::string FailReason() const { return strerror(errno_ ? errno_ : EIO); }

    // Closes the file and checks the bytes where the setup program will look for the archive.
    bool Close(std::string* error) {
        bool ok = !failed_ && fflush(file_) == 0;
        if (!ok && !errno_) errno_ = errno;
#ifndef _WIN32
        if (ok && fsync(fileno(file_)) != 0 && errno != EINVAL) {
            ok = false;
            errno_ = errno;
        }
#endif
        if (fclose(file_) != 0 && ok) {
            ok = false;
            errno_ = errno;
        }
        file_ = nullptr;
        if (!ok) *error = "cannot write '" + target_ + "': " + FailReason();
        return ok;
    }

    const std::string& TempPath() const { return temp_; }

    bool Commit(std::string* error) {
#ifdef _WIN32
        bool ok = MoveFileExW(fs::u8path(temp_).c_str(), fs::u8path(target_).c_str(),
                              MOVEFILE_REPLACE_EXISTING) != 0;
        if (!ok) errno = EACCES;
#else
        bool ok = rename(temp_.c_str(), target_.c_str()) == 0;
#endif
        if (!ok) {
            *error = "cannot create '" + target_ + "': " + Reason();
            return false;
        }
        temp_.clear();
        g_pendingOutput[0] = '\0';
        return true;
    }

    void Discard() {
        if (file_) fclose(file_);
        file_ = nullptr;
        if (!temp_.empty()) {
            std::error_code ec;
            fs::remove(fs::u8path(temp_), ec);
            temp_.clear();
        }
        g_pendingOutput[0] = '\0';
    }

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

// ---- the folder --------------------------------------------------------------------------------

struct Item {
    std::string name;      // entry name: code page 1252, "\" between folders
    std::string display;   // as the user gave it: UTF-8, "/" between folders
    fs::path source;
    bool dir = false;
    uint64_t size = 0;
    int64_t mtime = 0;
    uint32_t attributes = 0;
};

class Scanner {
public:
    Scanner(const BuildOptions& o, std::vector<Item>* items) : options_(o), items_(items) {}

    bool Run(std::string* error) {
        fs::path root = fs::u8path(options_.inputDir);
        SourceInfo info;
        if (!Inspect(root, &info)) {
            *error = "input folder '" + options_.inputDir + "': " + Reason();
            return false;
        }
        if (!info.isDir) {
            *error = "input '" + options_.inputDir + "' is not a folder";
            return false;
        }
        std::error_code ec;
        fs::path out = fs::u8path(options_.outputPath);
        if (fs::exists(out, ec)) output_ = out;
        if (!Walk(root, "", "", error)) return false;
        bool anyFile = false;
        for (const Item& it : *items_) anyFile |= !it.dir;
        if (!anyFile) {
            *error = "input folder '" + options_.inputDir + "' holds no files";
            return false;
        }
        return true;
    }

private:
    bool Walk(const fs::path& dir, const std::string& prefixName, const std::string& prefixDisplay, std::string* error) {
        std::error_code ec;
        std::vector<fs::path> children;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
        if (ec) {
            *error = "cannot read folder '" + Display(dir) + "': " + ec.message();
            return false;
        }
        std::sort(children.begin(), children.end());
        for (const fs::path& child : children) {
            if (!output_.empty()) {
                std::error_code eq;
                if (fs::equivalent(child, output_, eq)) continue;   // the installer being replaced
            }
            std::string leaf = child.filename().u8string();
            std::string display = prefixDisplay + leaf;
            std::string part, offending;
            if (!Utf8ToCp1252(leaf, &part, &offending)) {
                *error = "'" + display + "': the name holds " +
                         (offending.compare(0, 5, "byte ") == 0 ? offending : "'" + offending + "'") +
                         ", which the Windows ANSI code page (1252) cannot hold";
                return false;
            }
            std::string problem = WindowsNameProblem(part);
            if (!problem.empty()) {
                *error = "'" + display + "': Windows cannot hold a name with " + problem;
                return false;
            }
            std::string name = prefixName + part;
            if (name.size() > MaxEntryName) {
                *error = "'" + display + "': the name is " + std::to_string(name.size()) +
                         " bytes long in code page 1252; at most " + std::to_string((int)MaxEntryName) + " fit";
                return false;
            }
            std::string folded = FoldCase(name);
            auto clash = seen_.find(folded);
            if (clash != seen_.end()) {
                *error = "'" + clash->second + "' and '" + display + "' differ only in case; Windows holds only one of them";
                return false;
            }
            seen_[folded] = display;

            SourceInfo info;
            if (!Inspect(child, &info)) {
                *error = "cannot read '" + display + "': " + Reason();
                return false;
            }
            std::error_code lc;
            bool link = fs::is_symlink(fs::symlink_status(child, lc));
            if (info.isDir) {
                if (link) {
                    *error = "'" + display + "' is a symbolic link to a folder; links to folders are not followed";
                    return false;
                }
                Item it;
                it.name = name;
                it.display = display;
                it.source = child;
                it.dir = true;
                it.mtime = info.mtime;
                it.attributes = info.attributes;
                size_t at = items_->size();
                items_->push_back(it);
                if (!Walk(child, name + "\\", display + "/", error)) return false;
                if (items_->size() > at + 1) {
                    // A folder with something in it needs no entry of its own: the setup program
                    // creates folders for the files in them.
                    items_->erase(items_->begin() + (ptrdiff_t)at);
                } else if (options_.warn) {
                    options_.warn("folder '" + display + "' is empty; the setup program does not create empty folders");
                }
            } else if (info.isFile) {
                if (info.size > (uint64_t)MaxArchiveOffset) {
                    *error = "'" + display + "' is " + std::to_string(info.size) +
                             " bytes; the archive's sizes allow at most 2147483647";
                    return false;
                }
                FILE* f = OpenRead(child);
                if (!f) {
                    *error = "cannot read '" + display + "': " + Reason();
                    return false;
                }
                fclose(f);
                Item it;
                it.name = name;
                it.display = display;
                it.source = child;
                it.size = info.size;
                it.mtime = info.mtime;
                it.attributes = info.attributes;
                items_->push_back(it);
            } else {
                *error = "'" + display + "' is neither a file nor a folder";
                return false;
            }
        }
        return true;
    }

    const BuildOptions& options_;
    std::vector<Item>* items_;
    fs::path output_;
    std::map<std::string, std::string> seen_;
};

// Entries in a stable order: by name, folders' contents together ("\" sorts before any other
// character of a name).
void SortItems(std::vector<Item>* items) {
    auto key = [](const std::string& name) {
        std::string k = FoldCase(name);
        for (char& c : k)
            if (c == '\\') c = '\x01';
        return k;
    };
    std::stable_sort(items->begin(), items->end(), [&](const Item& a, const Item& b) {
        std::string ka = key(a.name), kb = key(b.name);
        return ka != kb ? ka < kb : a.name < b.name;
    });
}

// ---- the archive -------------------------------------------------------------------------------

class ArchiveBuild {
public:
    ArchiveBuild(const BuildOptions& o, const std::vector<Item>& items, OutputFile* out, BuildReport* report)
        : options_(o), items_(items), out_(out), report_(report), encoder_(o.level, o.solid, o.threads) {
        for (const Item& it : items) total_ += it.size;
    }

    bool Run(std::string* error) {
        for (size_t i = 0; i < items_.size(); i++) {
            const Item& it = items_[i];
            Pending p;
            p.item = i;
            if (it.dir) {
                p.kind = KindDir;
            } else if (it.size == 0 || options_.store) {
                p.kind = KindStored;
            } else {
                p.kind = KindCompressed;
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

    bool Feed(Pending& p, std::string* error) {
        const Item& it = items_[p.item];
        FILE* f = OpenRead(it.source);
        if (!f) {
            *error = "cannot read '" + it.display + "': " + Reason();
            return false;
        }
        encoder_.BeginEntry((uint32_t)p.item, (uint32_t)it.size);
        std::vector<uint8_t>& chunk = ReadBuffer();
        uint64_t got = 0;
        uint32_t crc = 0;
        bool grew = false;
        for (;;) {
            size_t n = fread(chunk.data(), 1, chunk.size(), f);
            if (n == 0) break;
            if (got + n > it.size) {
                grew = true;
                break;
            }
            got += n;
            crc = Crc32(crc, chunk.data(), n);
            encoder_.Write(chunk.data(), n);
            Progress(n);
        }
        bool readError = ferror(f) != 0;
        int err = errno;
        fclose(f);
        if (readError) {
            errno = err;
            *error = "cannot read '" + it.display + "': " + Reason();
            return false;
        }
        if (grew || got != it.size) {
            *error = "'" + it.display + "' changed while it was being packed";
            return false;
        }
        encoder_.EndEntry();
        p.crc = crc;
        p.crcKnown = true;
        return true;
    }

    bool Drain(std::string* error) {
        EncodedEntry e;
        while (encoder_.Pop(&e)) {
            auto it = waiting_.find(e.id);
            if (it == waiting_.end()) continue;
            it->second->encoded = std::move(e);
            it->second->ready = true;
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
        if (options_.haveSourceDateEpoch && t > options_.sourceDateEpoch) t = options_.sourceDateEpoch;
        h.dosDateTime = DosDateTime(t, options_.haveSourceDateEpoch);
        return h;
    }

    bool Reserve(const Item& it, uint64_t bytes, std::string* error) {
        if (out_->Offset() + bytes > (uint64_t)MaxArchiveOffset) {
            *error = "the installer would pass 2147483647 bytes at '" + it.display +
                     "'; the archive's offsets are signed 32-bit numbers";
            return false;
        }
        return true;
    }

    bool WriteHeader(const Item& it, const EntryHeader& h, std::string* error) {
        std::vector<uint8_t> bytes = FileHeaderBytes(h);
        if (!Reserve(it, bytes.size() + (uint64_t)h.packedSize, error)) return false;
        if (!out_->Write(bytes.data(), bytes.size())) {
            *error = "cannot write '" + options_.outputPath + "': " + out_->FailReason();
            return false;
        }
        return true;
    }

    // Reads the file once more; with copy, into the installer. The checksum must come out as
    // when it was first read.
    bool ReadAgain(const Item& it, bool copy, uint32_t* crc, std::string* error) {
        FILE* f = OpenRead(it.source);
        if (!f) {
            *error = "cannot read '" + it.display + "': " + Reason();
            return false;
        }
        std::vector<uint8_t>& chunk = ReadBuffer();
        uint64_t got = 0;
        uint32_t c = 0;
        bool ok = true;
        for (;;) {
            size_t n = fread(chunk.data(), 1, chunk.size(), f);
            if (n == 0) break;
            got += n;
            if (got > it.size) break;
            c = Crc32(c, chunk.data(), n);
            if (copy && !out_->Write(chunk.data(), n)) {
                ok = false;
                break;
            }
        }
        bool readError = ferror(f) != 0;
        int err = errno;
        fclose(f);
        if (!ok) {
            *error = "cannot write '" + options_.outputPath + "': " + out_->FailReason();
            return false;
        }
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
            std::vector<uint8_t>().swap(p.encoded.packed);
            return true;
        }
        // Stored: the file's own bytes.
        report_->stored++;
        if (!Reserve(it, FileHeaderFixedSize + it.name.size() + it.size, error)) return false;
        if (!p.crcKnown) {
            if (!ReadAgain(it, false, &p.crc, error)) return false;
            if (p.kind == KindStored) Progress(it.size);
        }
        h.packedSize = h.unpackedSize;
        h.crc = p.crc;
        if (!WriteHeader(it, h, error)) return false;
        uint32_t copied;
        if (!ReadAgain(it, true, &copied, error)) return false;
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

bool ReadWhole(const std::string& path, std::vector<uint8_t>* data, uint64_t limit, std::string* error) {
    FILE* f = OpenRead(fs::u8path(path));
    if (!f) {
        *error = "cannot read '" + path + "': " + Reason();
        return false;
    }
    std::vector<uint8_t> chunk(1 << 16);
    bool ok = true;
    for (;;) {
        size_t n = fread(chunk.data(), 1, chunk.size(), f);
        if (n == 0) break;
        data->insert(data->end(), chunk.begin(), chunk.begin() + (ptrdiff_t)n);
        if (data->size() > limit) break;
    }
    if (ferror(f)) {
        *error = "cannot read '" + path + "': " + Reason();
        ok = false;
    }
    fclose(f);
    return ok;
}

}  // namespace

void RemovePendingOutput() {
    if (!g_pendingOutput[0]) return;
#ifdef _WIN32
    static wchar_t wide[4096];
    if (MultiByteToWideChar(CP_UTF8, 0, g_pendingOutput, -1, wide, 4096) > 0) DeleteFileW(wide);
#else
    unlink(g_pendingOutput);
#endif
}

namespace {

bool BuildSetupUnguarded(const BuildOptions& options, BuildReport* report, std::string* error);

}  // namespace

// No exception leaves the builder: the standard library's (no memory, a name std::filesystem
// cannot convert on Windows) become the one-line error, and the output file goes with them.
bool BuildSetup(const BuildOptions& options, BuildReport* report, std::string* error) {
    try {
        return BuildSetupUnguarded(options, report, error);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
    } catch (const std::exception& e) {
        *error = e.what();
    }
    RemovePendingOutput();
    g_pendingOutput[0] = '\0';
    return false;
}

namespace {

// The installer record's length, CRC and check, then the PE checksum over the finished file.
// Within MaxArchiveOffset (every block reserved its room), so the length fits 32 bits.
bool SealInstaller(OutputFile* out, uint64_t stubSize, uint64_t size, const StubImage& image) {
    const std::vector<uint8_t> fields = RecordFields((uint32_t)stubSize, (uint32_t)size, out->Crc());
    const uint64_t at = stubSize + RecordFieldsOffset;
    if (!out->Patch(at, fields.data(), fields.size())) return false;
    if (image.checksumAt < 0) return true;
    out->PeSum().Add(at, fields.data(), fields.size());   // written as zero before
    const uint32_t checksum = out->PeSum().Finish(size);
    const uint8_t bytes[4] = {(uint8_t)checksum, (uint8_t)(checksum >> 8), (uint8_t)(checksum >> 16),
                              (uint8_t)(checksum >> 24)};
    return out->Patch((uint64_t)image.checksumAt, bytes, sizeof bytes);
}

bool BuildSetupUnguarded(const BuildOptions& options, BuildReport* report, std::string* error) {
    *report = BuildReport();
    if (options.level < MinLevel || options.level > MaxLevel) {
        *error = "level " + std::to_string(options.level) + " is not between 1 and 9";
        return false;
    }

    // The stub: the reader must find the archive right behind it, and nowhere before.
    std::vector<uint8_t> stub;
    if (!ReadWhole(options.stubPath, &stub, (uint64_t)MaxStubSize, error)) return false;
    if (stub.size() > (size_t)MaxStubSize) {
        *error = "stub '" + options.stubPath + "' is larger than " + std::to_string((int)MaxStubSize) +
                 " bytes; the setup program looks for its archive only within the first 250005 bytes";
        return false;
    }
    if (!stub.empty() && stub.size() < (size_t)SignatureSearchStart) {
        *error = "stub '" + options.stubPath + "' is " + std::to_string(stub.size()) +
                 " bytes; the setup program finds an archive at offset 0 or from offset 7 on";
        return false;
    }
    // The stub as the installer carries it: stamped to say where its archive is, checksum field
    // zero until the installer is complete.
    StubImage image;
    if (options.record && !PrepareStub(&stub, &image, error)) {
        *error = "stub '" + options.stubPath + "' has " + *error;
        return false;
    }
    const std::vector<uint8_t> head = ArchiveHead(options.record, (uint32_t)stub.size());
    {
        std::vector<uint8_t> joined = stub;
        joined.insert(joined.end(), head.begin(), head.end());
        int64_t found = LocateArchive(joined.data(), joined.size(), joined.size() + 1);
        if (found != (int64_t)stub.size()) {
            *error = found < 0 ? "the setup program would not find the archive behind stub '" + options.stubPath + "'"
                               : "stub '" + options.stubPath + "' holds bytes at offset " + std::to_string(found) +
                                     " that the setup program would take for its archive";
            return false;
        }
    }

    std::vector<Item> items;
    Scanner scanner(options, &items);
    if (!scanner.Run(error)) return false;
    SortItems(&items);

    OutputFile out;
    if (!out.Create(options.outputPath, error)) return false;
    // With the record, the CRC runs from the first byte of the stub: it covers the whole installer.
    if (options.record) out.StartCrc();
    bool wrote = out.Write(stub.data(), stub.size());
    if (!options.record) out.StartCrc();
    if (!wrote || !out.Write(head.data(), head.size())) {
        *error = "cannot write '" + options.outputPath + "': " + out.FailReason();
        return false;
    }
    ArchiveBuild build(options, items, &out, report);
    if (!build.Run(error)) return false;
    uint64_t size = out.Offset();
    if (options.record && !SealInstaller(&out, stub.size(), size, image)) {
        *error = "cannot write '" + options.outputPath + "': " + out.FailReason();
        return false;
    }
    if (!out.Close(error)) return false;

    // What the setup program will see: the archive right behind the stub.
    std::vector<uint8_t> written;
    if (!ReadWhole(out.TempPath(), &written, SignatureSearchStart + (uint64_t)SignatureSearchBytes, error)) return false;
    if (LocateArchive(written.data(), written.size(), size) != (int64_t)stub.size()) {
        *error = "the setup program would not find the archive behind stub '" + options.stubPath + "'";
        return false;
    }
    if (!out.Commit(error)) return false;
    report->stubBytes = stub.size();
    report->installerBytes = size;
    return true;
}

}  // namespace

}  // namespace pack
