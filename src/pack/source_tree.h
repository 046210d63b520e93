// The folder to pack: every file and empty folder below it, with the entry names the setup
// program will receive, each checked to be a name Windows can hold.
#ifndef KSRN_PACK_SOURCE_TREE_H
#define KSRN_PACK_SOURCE_TREE_H

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pack/build_options.h"

namespace pack {

struct Item {
    std::string name;      // entry name: code page 1252, "\" between folders
    std::string display;   // as the user gave it: UTF-8, "/" between folders
    std::filesystem::path source;
    bool dir = false;
    uint64_t size = 0;
    int64_t mtime = 0;
    uint32_t attributes = 0;
};

// Scans options.inputDir into *items, in an unspecified order; false with *error set.
bool ScanSourceTree(const BuildOptions& options, std::vector<Item>* items, std::string* error);

// Entries in a stable order: by name, folders' contents together.
void SortItems(std::vector<Item>* items);

}  // namespace pack

#endif
