// The archive's entries in the installer: each file read, encoded (or stored) and written behind
// its header in the scanned order, the report counted as they go.
#ifndef KSRN_PACK_ARCHIVE_ASSEMBLY_H
#define KSRN_PACK_ARCHIVE_ASSEMBLY_H

#include <string>
#include <vector>

#include "pack/output_file.h"
#include "pack/build_options.h"
#include "pack/source_tree.h"

namespace pack {

// Before anything is packed: false with *error set when the installer cannot stay within the
// archive's offsets whatever the encoder makes of the files (the stored entries alone pass
// them), a warning when it fits only if they compress. before: the bytes ahead of the first
// entry.
bool ArchiveCanFit(const BuildOptions& options, const std::vector<Item>& items, uint64_t before,
                   std::string* error);

// Writes every item's block to out, behind what out holds already; false with *error set.
bool AssembleArchive(const BuildOptions& options, const std::vector<Item>& items, OutputFile* out,
                     BuildReport* report, std::string* error);

}  // namespace pack

#endif
