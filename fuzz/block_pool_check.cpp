// Checks of the driver fuzz target's block pool (block_pool.cpp), linked as the target is: for
// each size a run asks for, a block handed out again is the same block and reads as zero, and
// writing one byte before or after it, using it after its release and releasing it twice are
// each reported (the child doing it must not end normally). Run by scripts/fuzz.sh before the
// targets; a failure fails the script.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int failures = 0;

void Check(bool ok, size_t size, const char* what) {
    if (ok) return;
    fprintf(stderr, "block pool, %zu bytes: %s\n", size, what);
    failures++;
}

bool AllZero(const volatile unsigned char* p, size_t size) {
    for (size_t i = 0; i < size; i++)
        if (p[i] != 0) return false;
    return true;
}

enum Misuse { WriteAfter, WriteBefore, UseAfterRelease, ReleaseTwice };

// True when the misuse, done in a child, ended it abnormally (a report and a nonzero exit, or
// a signal).
bool Reported(size_t size, Misuse misuse) {
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 2);
        volatile unsigned char* p = (volatile unsigned char*)calloc(1, size);
        switch (misuse) {
        case WriteAfter: p[size] = 1; break;
        case WriteBefore: p[-1] = 1; break;
        case UseAfterRelease:
            free((void*)p);
            p[size / 2] = 1;
            break;
        case ReleaseTwice:
            free((void*)p);
            free((void*)p);
            break;
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

// The children's reports are only counted, not read: no symbolizing.
extern "C" const char* __asan_default_options() { return "symbolize=0"; }

int main() {
    // The window, the archive search's buffer, the check's buffer, a context's size, a copy
    // buffer, and a size that is no multiple of the 16 bytes blocks are aligned to.
    const size_t sizes[] = {1u << 20, 250000, 256 * 1024, 89456, 32768, 40005};
    for (size_t size : sizes) {
        volatile unsigned char* p = (volatile unsigned char*)calloc(1, size);
        Check(p && AllZero(p, size), size, "a new block is not zero");
        if (!p) continue;
        memset((void*)p, 0xA5, size);
        free((void*)p);
        volatile unsigned char* q = (volatile unsigned char*)calloc(1, size);
        Check(q == p, size, "a released block is not handed out again");
        Check(q && AllZero(q, size), size, "a block handed out again is not zero");
        free((void*)q);
        Check(Reported(size, WriteAfter), size, "a write after the block's end is not reported");
        Check(Reported(size, WriteBefore), size, "a write before the block's start is not reported");
        Check(Reported(size, UseAfterRelease), size, "a use after release is not reported");
        Check(Reported(size, ReleaseTwice), size, "a second release is not reported");
    }
    printf("block pool: %zu sizes checked, %d failures\n", sizeof sizes / sizeof sizes[0], failures);
    return failures == 0 ? 0 : 1;
}
