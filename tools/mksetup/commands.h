// The subcommands that read an installer. Each returns the process exit code.
#ifndef KSRN_MKSETUP_COMMANDS_H
#define KSRN_MKSETUP_COMMANDS_H

#include <string>

int ListInstaller(const std::string& path);
int TestInstaller(const std::string& path);
// languages: the rows to install, as in the setup dialog; all three by default.
int ExtractInstaller(const std::string& path, const std::string& folder, bool german, bool english, bool other);

#endif
