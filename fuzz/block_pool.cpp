// Large zero-filled blocks for the driver fuzz target, kept mapped from run to run.
//
// Every run allocates a few large blocks zero-filled and releases them again: the decoder's 1 MB
// window, the archive search's buffer and the archive check's read buffer, for the extraction
// and again for mksetup test. AddressSanitizer serves each from a fresh mapping (its shadow
// mapped and poisoned with it) and unmaps it on release, which cost more than the rest of a run
// on small inputs. Linked with --wrap=calloc and --wrap=free, this keeps one mapping per block
// for the program's life: a release drops the block's pages (MADV_DONTNEED: they read as zero
// again, and a run faults in only the pages it touches). The checks stay as strict as the
// heap's: a released block is inaccessible (a use after release faults), the bytes around a
// block are poisoned and a guard page lies on each side. Smaller blocks, and any beyond the
// few kept, go to the real calloc and free.
#include <sanitizer/asan_interface.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void __real_free(void* p);

namespace {

// From this size on AddressSanitizer maps each block afresh.
const size_t kLargeBlock = 128 * 1024;

struct Block {
    size_t size;
    uint8_t* data;   // the pages holding the block, behind the first guard page
    size_t span;     // their length
    uint8_t* p;      // the block: its end aligned to 16 bytes below the end of the pages
    bool inUse;
};

// A run holds at most a window, a search buffer and a check buffer at a time.
Block blocks[8];

size_t PageSize() {
    static const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    return page;
}

bool Map(Block& b, size_t size) {
    const size_t page = PageSize();
    const size_t span = (size + page - 1) / page * page;
    void* m = mmap(nullptr, span + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    b.size = size;
    b.data = (uint8_t*)m + page;
    b.span = span;
    b.p = b.data + span - (size + 15) / 16 * 16;
    ASAN_POISON_MEMORY_REGION(b.data - page, page);
    ASAN_POISON_MEMORY_REGION(b.data, (size_t)(b.p - b.data));
    ASAN_POISON_MEMORY_REGION(b.p + size, (size_t)(b.data + span - (b.p + size)));
    ASAN_POISON_MEMORY_REGION(b.data + span, page);
    return true;
}

}  // namespace

extern "C" void* __wrap_calloc(size_t count, size_t size) {
    size_t bytes;
    if (!__builtin_mul_overflow(count, size, &bytes) && bytes >= kLargeBlock) {
        Block* slot = nullptr;
        for (Block& b : blocks) {
            if (b.inUse || (b.data && b.size != bytes)) continue;
            slot = &b;
            if (b.data) break;   // a mapping of this size beats a new one
        }
        if (slot && (slot->data || Map(*slot, bytes)) &&
            mprotect(slot->data, slot->span, PROT_READ | PROT_WRITE) == 0) {
            slot->inUse = true;
            return slot->p;
        }
    }
    return __real_calloc(count, size);
}

extern "C" void __wrap_free(void* p) {
    if (p) {
        for (Block& b : blocks) {
            if (p != b.p || !b.inUse) continue;
            if (madvise(b.data, b.span, MADV_DONTNEED) != 0) memset(b.data, 0, b.span);
            mprotect(b.data, b.span, PROT_NONE);
            b.inUse = false;
            return;
        }
    }
    __real_free(p);
}
