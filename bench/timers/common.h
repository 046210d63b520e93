#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

// The thread's processor time: on a machine shared with other work it leaves out the time the
// thread waited for a core, which wall-clock time counts.
inline double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

inline double WallSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A whole file in memory; a file that cannot be read ends the timer (`who` names it).
inline std::vector<uint8_t> LoadFile(const char* who, const char* path) {
    std::vector<uint8_t> d;
    FILE* f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "%s: cannot open %s\n", who, path);
        exit(1);
    }
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) d.insert(d.end(), buf, buf + n);
    fclose(f);
    return d;
}

// Packed bytes in memory, handed to the decoder's ReadPacked as an entry's would be: at most
// count bytes, 0 once they are used up. A timer's channel starts with one.
struct MemoryInput {
    const uint8_t* data;
    int32_t remaining;
};

inline int32_t ReadMemory(void* channel, uint8_t* buffer, int32_t count) {
    MemoryInput* c = (MemoryInput*)channel;
    int32_t n = count < c->remaining ? count : c->remaining;
    if (n <= 0) return 0;
    memcpy(buffer, c->data, (size_t)n);
    c->data += n;
    c->remaining -= n;
    return n;
}
