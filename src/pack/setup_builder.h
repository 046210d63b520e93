// Making an installer: packs a folder into the payload archive and joins it to the setup stub.
// Every failure is one line of text for the user; the output file appears only when the whole
// installer has been written (it is written beside the target and renamed at the end).
#ifndef KSRN_PACK_SETUP_BUILDER_H
#define KSRN_PACK_SETUP_BUILDER_H

#include <string>

#include "pack/build_options.h"

namespace pack {

// Returns false with *error set (one line, no trailing period) on failure; no output remains.
bool BuildSetup(const BuildOptions& options, BuildReport* report, std::string* error);

// The partly written output of a build in progress (empty when none), for a signal handler
// that must remove it: call RemovePendingOutput from the handler.
void RemovePendingOutput();

}  // namespace pack

#endif
