// Large zero-filled blocks for the driver fuzz target, kept mapped from run to run.
//
// Every run allocates a few large blocks zero-filled and releases them again: the decoder's 1 MB
// window, the archive search's and the archive check's buffers, the extraction context and the
// stored entries' copy buffers, for the extraction and again for mksetup test. AddressSanitizer
// maps the largest afresh each time (with their shadow) and unmaps them on release, and takes
// the others from memory its quarantine has not touched for a while: page faults and page
// clearing cost more than the rest of a run on small inputs. Linked with --wrap=calloc and
// --wrap=free, this keeps one mapping per block for the program's life. A released block is
// zero again (the window by dropping its pages, so that a run faults in only those it touches;
// the others cleared, as calloc would) and poisoned until it is handed out again. The checks
// stay as strict as the heap's: a use after release is reported, the bytes around each block are
// poisoned, and a guard page lies on each side. Smaller blocks, and any beyond the slots kept,
// go to the real calloc and free.
#include <sanitizer/asan_interface.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void __real_free(void* p);

namespace {

const size_t kPooledFrom = 32 * 1024;
// Blocks this large get their pages dropped on release instead of cleared: a run touches little
// of them.
const size_t kDropPagesFrom = 512 * 1024;

struct Block {
    size_t size;
    uint8_t* data;   // the pages holding the block, behind the first guard page
    size_t span;     // their length
    uint8_t* p;      // the block: its end aligned to 16 bytes below the end of the pages
    bool inUse;
};

// A run holds a context, a window, a buffer or two and a copy buffer at a time, and mksetup
// test holds its own while the extraction's are released.
Block blocks[16];

bool Map(Block& b, size_t size) {
    static const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t span = (size + page - 1) / page * page;
    void* m = mmap(nullptr, span + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    b.data = (uint8_t*)m + page;
    if (mprotect(b.data, span, PROT_READ | PROT_WRITE) != 0) {
        munmap(m, span + 2 * page);
        return false;
    }
    b.size = size;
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
    if (!__builtin_mul_overflow(count, size, &bytes) && bytes >= kPooledFrom) {
        Block* slot = nullptr;
        for (Block& b : blocks) {
            if (b.inUse || (b.data && b.size != bytes)) continue;
            if (!slot || b.data) slot = &b;
            if (b.data) break;   // a mapping of this size beats a new one
        }
        if (slot && (slot->data || Map(*slot, bytes))) {
            slot->inUse = true;
            ASAN_UNPOISON_MEMORY_REGION(slot->p, bytes);
            return slot->p;
        }
    }
    return __real_calloc(count, size);
}

extern "C" void __wrap_free(void* p) {
    if (p) {
        for (Block& b : blocks) {
            if (p != b.p || !b.inUse) continue;
            if (b.size < kDropPagesFrom || madvise(b.data, b.span, MADV_DONTNEED) != 0) memset(b.p, 0, b.size);
            ASAN_POISON_MEMORY_REGION(b.p, b.size);
            b.inUse = false;
            return;
        }
    }
    __real_free(p);
}
