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

// Writes every item's block to out, behind what out holds already; false with *error set.
bool AssembleArchive(const BuildOptions& options, const std::vector<Item>& items, OutputFile* out,
                     BuildReport* report, std::string* error);

}  // namespace pack

#endif
