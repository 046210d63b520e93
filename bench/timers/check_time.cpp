// The whole-archive check alone, as Setup.exe makes it (CheckInstaller), timed under wine: the
// win64 build's own libraries, QueryPerformanceCounter around each call. Built and run by
// bench/install.sh --record.
//
//     check_time.exe CALLS INSTALLER...     prints, for each installer, the result and the best
//                                           and median seconds of CALLS calls
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "extract/archive_check.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: check_time CALLS INSTALLER...\n");
        return 2;
    }
    const int calls = atoi(argv[1]);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int i = 2; i < argc; i++) {
        std::vector<double> times;
        int result = -1;
        for (int k = 0; k < calls; k++) {
            LARGE_INTEGER a, b;
            QueryPerformanceCounter(&a);
            result = CheckInstaller(argv[i]);
            QueryPerformanceCounter(&b);
            times.push_back((double)(b.QuadPart - a.QuadPart) / (double)frequency.QuadPart);
        }
        std::sort(times.begin(), times.end());
        printf("%s %d %.4f %.4f\n", argv[i], result, times.front(), times[times.size() / 2]);
    }
    return 0;
}
