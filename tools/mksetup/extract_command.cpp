// mksetup extract: the setup program's extraction driver, with the console in place of the
// dialog's status line and message boxes.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "commands.h"
#include "console.h"
#include "extract/archive_check.h"
#include "extract/driver.h"
#include "extract/selection.h"

namespace {

#ifdef _WIN32
const char PathSeparator = '\\';
#else
const char PathSeparator = '/';
#endif

// The parts of an entry name between its separators.
std::vector<std::string> Split(const std::string& name) {
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (c == '\\') parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

struct ConsoleReport {
    unsigned failures = 0;
    std::string folder;   // as the driver holds it, with its trailing backslash
};

void ShowStatus(void*, const char*) {}

// The driver never writes through a link below the folder (the platform's operations below a
// folder); when that is why a file could not be made, the one line says so and names the link.
void ReportFailure(void* owner, const char* caption) {
    ConsoleReport* report = static_cast<ConsoleReport*>(owner);
    report->failures++;
    const std::string& folder = report->folder;
    if (strncmp(caption, folder.c_str(), folder.size()) != 0) {
        PrintError("cannot install '" + ConsoleName(caption) + "'");
        return;
    }
    // The folder as given (the user's bytes), the entry's part in the console's characters.
    std::string shown = folder.substr(0, folder.size() - 1);
    std::string link;
    for (const std::string& part : Split(ConsoleName(caption + folder.size()))) {
        shown += PathSeparator + part;
#ifndef _WIN32
        std::error_code ec;
        if (link.empty() && std::filesystem::is_symlink(std::filesystem::symlink_status(shown, ec))) link = shown;
#endif
    }
    PrintError("cannot install '" + shown + "'" +
               (link.empty() ? "" : ": '" + link + "' is a symbolic link, and nothing is written through one"));
}

const char* ResultText(int result) {
    switch (result) {
    case ExtractStopped: return "extraction stopped (an entry could not be written or has an unknown version)";
    case ExtractNoArchive: return "no archive found where the setup program looks for it";
    case ExtractBadChecksum: return "an entry did not match its checksum";
    case ExtractDamaged: return "whole archive: damaged (cut short, longer than recorded or altered); nothing written";
    case ExtractNoWindow: return "out of memory";
    case ExtractNoCopyBuffer: return "out of memory";
    case ExtractIoError: return "read or write error";
    default: return "extraction failed";
    }
}

// The folder comes from the command line as the setup program's paths do: ANSI on Windows,
// bytes on POSIX. Every missing folder along it is created.
bool MakeFolder(const std::string& folder) {
#ifdef _WIN32
    std::string partial;
    for (size_t i = 0; i <= folder.size(); i++) {
        if ((i == folder.size() || folder[i] == '\\' || folder[i] == '/') && !partial.empty())
            CreateDirectoryA(partial.c_str(), nullptr);
        if (i < folder.size()) partial += folder[i];
    }
    DWORD a = GetFileAttributesA(folder.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
#else
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder), ec);
    return !ec && std::filesystem::is_directory(std::filesystem::path(folder), ec);
#endif
}

}  // namespace

int ExtractInstaller(const std::string& path, const std::string& folder, bool german, bool english, bool other) {
    // As the setup program does: the whole archive is checked before anything is created.
    switch (CheckInstaller(path.c_str())) {
    case InstallerDamaged:
        PrintError(path + ": " + ResultText(ExtractDamaged));
        return 1;
    case InstallerNoArchive:
        PrintError(path + ": " + ResultText(ExtractNoArchive));
        return 1;
    default: break;
    }
    if (!MakeFolder(folder)) {
        PrintError("cannot create folder '" + folder + "'");
        return 1;
    }
    // The driver works on a 260-character buffer with room for the backslash it appends.
    char buffer[PathBufferSize];
    if (folder.size() + 2 > sizeof(buffer)) {
        PrintError("folder '" + folder + "' is longer than the setup program's paths allow");
        return 1;
    }
    memcpy(buffer, folder.c_str(), folder.size() + 1);
    const LanguageChoice languages = {{german, english, other}};

    ConsoleReport report;
    report.folder = folder.empty() || folder.back() == '\\' ? folder : folder + '\\';
    ExtractReporter reporter{&report, ShowStatus, ReportFailure};
    int result = ExtractPayload(&reporter, path.c_str(), buffer, languages);
    if (result != ExtractOk) {
        PrintError(path + ": " + ResultText(result));
        return 1;
    }
    return 0;
}
