// Runs a fuzz target over saved inputs without libFuzzer, for valgrind and for compilers
// without it: every file named on the command line, and every file in every folder named.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            return 2;
        }
        if (!S_ISDIR(st.st_mode)) {
            files.push_back(argv[i]);
            continue;
        }
        for (const std::string& name : fuzzsupport::ListFolder(argv[i])) files.push_back(std::string(argv[i]) + "/" + name);
    }
    for (const std::string& f : files) {
        std::vector<uint8_t> bytes;
        if (!fuzzsupport::ReadWholeFile(f, &bytes)) continue;
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    printf("replay: %zu inputs\n", files.size());
    return 0;
}
