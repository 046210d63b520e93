// mksetup extract: the setup program's extraction driver, with the console in place of the
// dialog's status line and message boxes.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "commands.h"
#include "console.h"
#include "extract/driver.h"
#include "extract/selection.h"

namespace {

struct ConsoleReport {
    unsigned failures = 0;
};

void ShowStatus(void*, const char*) {}

void ReportFailure(void* owner, const char* caption) {
    static_cast<ConsoleReport*>(owner)->failures++;
    PrintError("cannot install '" + ConsoleName(caption) + "'");
}

const char* ResultText(int result) {
    switch (result) {
    case ExtractStopped: return "extraction stopped (an entry could not be written or has an unknown version)";
    case ExtractNoArchive: return "no archive found where the setup program looks for it";
    case ExtractBadChecksum: return "an entry did not match its checksum";
    case ExtractNoWindow: return "out of memory";
    case ExtractNoCopyBuffer: return "out of memory";
    case ExtractIoError: return "read or write error";
    default: return "extraction failed";
    }
}

}  // namespace

int ExtractInstaller(const std::string& path, const std::string& folder, bool german, bool english, bool other) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::u8path(folder), ec);
    if (ec) {
        PrintError("cannot create folder '" + folder + "': " + ec.message());
        return 1;
    }
    // The driver works on a 260-character buffer with room for the backslash it appends.
    char buffer[PathBufferSize];
    if (folder.size() + 2 > sizeof(buffer)) {
        PrintError("folder '" + folder + "' is longer than the setup program's paths allow");
        return 1;
    }
    memcpy(buffer, folder.c_str(), folder.size() + 1);
    CutProductFilePrefix();
    const bool chosen[LanguageRows] = {german, english, other};
    for (int i = 0; i < LanguageRows; i++) LanguageTable[i].count = chosen[i] ? 1 : 0;

    ConsoleReport report;
    ExtractReporter reporter{&report, ShowStatus, ReportFailure};
    int result = ExtractPayload(&reporter, path.c_str(), buffer);
    if (result != ExtractOk) {
        PrintError(path + ": " + ResultText(result));
        return 1;
    }
    return 0;
}
