// mksetup: makes the Kestrune installer from a folder, and lists, tests and extracts one.
#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <filesystem>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#endif

#include "commands.h"
#include "console.h"
#include "pack/host_files.h"
#include "pack/lz_encoder.h"
#include "pack/setup_builder.h"
#include "product_names.h"

#ifndef KSRN_DEFAULT_STUB
#define KSRN_DEFAULT_STUB ""
#endif

namespace {

// These values become the process exit status, and kHelp promises the same three numbers to
// scripts.
enum { ExitOk = 0, ExitFailure = 1, ExitUsage = 2 };

const char kUsage[] =
    "usage: mksetup build FOLDER -o SETUP.EXE [--stub FILE] [--level N] [--threads N]\n"
    "                     [--store] [--no-solid] [--no-record] [-v]\n"
    "       mksetup list SETUP.EXE\n"
    "       mksetup test SETUP.EXE\n"
    "       mksetup extract SETUP.EXE FOLDER [--languages DE,US,other]\n"
    "       mksetup --help | --version\n";

// The level range 1 to 9 is spelled out here and again in Build's error message, while the check
// itself uses pack::MinLevel and pack::MaxLevel; change all of them together.
const char kHelp[] =
    "Makes the " KSRN_PRODUCT_NAME " installer: packs a folder into the setup program's archive and joins it\n"
    "to the setup program, and lists, tests and extracts an installer with the setup program's\n"
    "own reader and decoder.\n"
    "\n"
    "Commands:\n"
    "  build FOLDER -o SETUP.EXE   pack FOLDER behind the setup program into SETUP.EXE\n"
    "      --stub FILE             the setup program to put in front (default: the product's\n"
    "                              " KSRN_SETUP_FILE_NAME " of this build)\n"
    "      --level N               compression level 1 (fastest) to 9 (smallest); default 5\n"
    "      --threads N             threads for compressing, from 1 to the processors this\n"
    "                              machine has (default: all of them; a larger count uses\n"
    "                              all of them); the installer is the same byte for byte\n"
    "                              for every count\n"
    "      --store                 store every file uncompressed\n"
    "      --no-solid              compress every file on its own\n"
    "      --no-record             leave out the archive's length and CRC-32 (the setup program\n"
    "                              then cannot tell a cut or altered installer; for tests)\n"
    "      -v, --verbose           say what was made\n"
    "  list SETUP.EXE              show the entries: sizes, method, time, attributes, CRC-32\n"
    "  test SETUP.EXE              check the whole archive and decode every entry as the setup\n"
    "                              program would\n"
    "  extract SETUP.EXE FOLDER    install the files into FOLDER as the setup program would\n"
    "      --languages LIST        language rows to install: DE, US, other (default: all)\n"
    "\n"
    "SOURCE_DATE_EPOCH, when set, caps every file's time stamp and makes times UTC, so the\n"
    "same folder always gives the same installer.\n"
    "Exit status: 0 success, 1 failure, 2 wrong usage.\n";

// Returns the status instead of exiting, so a caller can write "return Usage(...)" and its locals
// are still destroyed. The text goes to stderr, which keeps stdout free for real output.
int Usage(const std::string& problem) {
    PrintError(problem);
    fputs(kUsage, stderr);
    return ExitUsage;
}

#ifdef _WIN32
// Returning FALSE passes the event on to the next handler; the default one ends the process, so
// the half-written output has to be removed before returning.
BOOL WINAPI OnConsoleEvent(DWORD) {
    pack::RemovePendingOutput();
    return FALSE;
}
#else
// The default action is restored before the signal is raised again, so the process ends as killed
// by that signal and the calling shell can tell. Without the reset, raise would lead back into
// this handler.
void OnSignal(int sig) {
    pack::RemovePendingOutput();
    signal(sig, SIG_DFL);
    raise(sig);
}
#endif

// Options of one command: "--name value", "--name=value", flags, and the positional arguments.
struct Args {
    std::vector<std::string> positional;
    // Kept in the order given, repeats included. The commands walk the list from front to back, so
    // the last of two --level options wins.
    std::vector<std::pair<std::string, std::string>> options;
};

// Splits the arguments into options and positionals and checks names only; values are left to the
// command. On false, *problem holds the message and *out may be partly filled.
bool Parse(int argc, char** argv, const std::vector<std::string>& withValue, const std::vector<std::string>& flags,
           Args* out, std::string* problem) {
    bool onlyPositional = false;
    // Starts at 2 because argv[0] is the program and argv[1] the command.
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        // An empty argument and a lone "-" count as positional. After "--" everything does, which
        // is how a folder whose name starts with a dash can be given.
        if (onlyPositional || a.empty() || a[0] != '-' || a == "-") {
            out->positional.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name = a, value;
        bool hasValue = false;
        size_t eq = a.find('=');
        // Only names with two dashes are split, and at the first '=': "--stub=a=b" gives the value
        // "a=b", while "-o=x" stays whole and is refused as unknown.
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        bool takes = false, flag = false;
        for (const std::string& w : withValue) takes |= w == name;
        for (const std::string& f : flags) flag |= f == name;
        if (takes) {
            if (!hasValue) {
                if (i + 1 >= argc) {
                    *problem = "option " + name + " needs a value";
                    return false;
                }
                // The next argument is taken whatever it looks like, so "-o --store" names the
                // output "--store". The increment keeps the loop from reading it again.
                value = argv[++i];
            }
        } else if (flag) {
            if (hasValue) {
                *problem = "option " + name + " takes no value";
                return false;
            }
        } else {
            *problem = "unknown option " + name;
            return false;
        }
        out->options.emplace_back(name, value);
    }
    return true;
}

// Wrong options or arguments return ExitUsage. A missing default stub, a bad SOURCE_DATE_EPOCH or
// a failed build returns ExitFailure.
int Build(int argc, char** argv) {
    Args args;
    std::string problem;
    if (!Parse(argc, argv, {"-o", "--output", "--stub", "--level", "--threads"},
               {"--store", "--no-solid", "--no-record", "-v", "--verbose"}, &args,
               &problem))
        return Usage(problem);
    pack::BuildOptions o;
    // haveStub records that --stub was given, so the default and its file check are skipped and
    // the given path goes to BuildSetup as it is.
    bool verbose = false, haveStub = false;
    for (const auto& [name, value] : args.options) {
        if (name == "-o" || name == "--output") {
            o.outputPath = value;
        } else if (name == "--stub") {
            o.stubPath = value;
            haveStub = true;
        } else if (name == "--level") {
            char* end = nullptr;
            long level = strtol(value.c_str(), &end, 10);
            // strtol stops at the first character it can't use, so *end catches "5x". An empty
            // value leaves *end at zero and needs its own test.
            if (value.empty() || *end || level < pack::MinLevel || level > pack::MaxLevel)
                return Usage("--level takes a number from 1 to 9, not '" + value + "'");
            o.level = (int)level;
        } else if (name == "--threads") {
            char* end = nullptr;
            // strtol sets errno on overflow but doesn't clear it on success, so an old ERANGE
            // would look like a huge count.
            errno = 0;
            long threads = strtol(value.c_str(), &end, 10);
            // Demanding a leading digit refuses the spaces and signs strtol would accept, so an
            // ERANGE further down can only mean too large a number.
            if (value.empty() || !isdigit((unsigned char)value[0]) || *end || threads < 1)
                return Usage("--threads takes a number of threads from 1 up, not '" + value + "'");
            // More threads than processors would only take turns on them: the output is the same.
            const int processors = pack::ProcessorCount();
            // A count too big for long is capped like any other excess: with 8 processors, 64
            // gives a warning and 8 threads. The cap also makes the cast to int below fit.
            if (errno == ERANGE || threads > processors) {
                PrintWarning("--threads " + value + " is more than the " + std::to_string(processors) +
                             " processors here; using " + std::to_string(processors));
                threads = processors;
            }
            o.threads = (int)threads;
        } else if (name == "--store") {
            o.store = true;
        } else if (name == "--no-solid") {
            o.solid = false;
        } else if (name == "--no-record") {
            o.record = false;
        } else {
            // Parse lets through only the names listed above, so what remains is -v or --verbose.
            // A new flag needs its own branch, or it would just turn on verbose.
            verbose = true;
        }
    }
    if (args.positional.size() != 1) return Usage("build takes one folder");
    if (o.outputPath.empty()) return Usage("build needs the installer's name: -o SETUP.EXE");
    o.inputDir = args.positional[0];
    if (!haveStub) {
        o.stubPath = KSRN_DEFAULT_STUB;
        std::error_code ec;
        // The error_code overload returns false for a path that can't be examined, where the other
        // one would throw.
        if (o.stubPath.empty() || !std::filesystem::is_regular_file(std::filesystem::u8path(o.stubPath), ec)) {
            PrintError("no setup program to put in front: build it (scripts/build.sh win32) or give --stub FILE");
            return ExitFailure;
        }
    }
    if (const char* epoch = getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        long long t = strtoll(epoch, &end, 10);
        // A variable that is set but empty is refused, not treated as unset.
        if (!*epoch || *end || t < 0) {
            PrintError(std::string("SOURCE_DATE_EPOCH is not a number of seconds: '") + epoch + "'");
            return ExitFailure;
        }
        o.haveSourceDateEpoch = true;
        o.sourceDateEpoch = t;
    }
    ProgressBar bar("packing");
    o.warn = [&](const std::string& w) { PrintWarning(w); };
    // Both callbacks capture by reference; bar and the other locals outlive the BuildSetup call
    // that uses them.
    o.progress = [&](uint64_t done, uint64_t total) { bar.Update(done, total); };

    pack::BuildReport report;
    std::string error;
    bool ok = pack::BuildSetup(o, &report, &error);
    // Runs after success and failure alike, before either result is printed.
    bar.Done();
    if (!ok) {
        PrintError(error);
        return ExitFailure;
    }
    if (verbose) {
        // The packed size is everything behind the stub: an installer of 5000000 bytes with a stub
        // of 1000000 shows 4000000.
        printf("%s: %u files and %u empty folders, %llu bytes packed into %llu bytes (%u stored), stub %llu bytes\n",
               o.outputPath.c_str(), report.files, report.folders, (unsigned long long)report.unpackedBytes,
               (unsigned long long)(report.installerBytes - report.stubBytes), report.stored,
               (unsigned long long)report.stubBytes);
    }
    return ExitOk;
}

// Shared by list and test, which take one installer and no options. Any command other than "list"
// would run the test, so main must pass only these two.
int ReadCommand(int argc, char** argv, const char* command) {
    Args args;
    std::string problem;
    if (!Parse(argc, argv, {}, {}, &args, &problem)) return Usage(problem);
    if (args.positional.size() != 1) return Usage(std::string(command) + " takes one installer");
    return strcmp(command, "list") == 0 ? ListInstaller(args.positional[0]) : TestInstaller(args.positional[0]);
}

int Extract(int argc, char** argv) {
    Args args;
    std::string problem;
    if (!Parse(argc, argv, {"--languages"}, {}, &args, &problem)) return Usage(problem);
    if (args.positional.size() != 2) return Usage("extract takes an installer and a folder");
    bool de = true, us = true, other = true;
    for (const auto& opt : args.options) {
        // Each --languages starts from nothing, so a later one replaces an earlier one instead of
        // adding to it.
        de = us = other = false;
        // The added comma ends the last item too: "de,us" becomes "de,us,", giving "de" at 0 and
        // "us" at 3, and the search from 6 finds nothing. An empty item, as in "DE,,US", is
        // refused.
        std::string list = opt.second + ",";
        size_t start = 0;
        for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1) {
            std::string item = list.substr(start, comma - start);
            // The cast keeps bytes above 127 from reaching toupper as negative values, which is
            // undefined.
            for (char& c : item) c = (char)toupper((unsigned char)c);
            if (item == "DE") de = true;
            else if (item == "US") us = true;
            else if (item == "OTHER") other = true;
            else return Usage("--languages takes DE, US and other, not '" + item + "'");
        }
    }
    return ExtractInstaller(args.positional[0], args.positional[1], de, us, other);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Installed before any command runs, so an interrupted build can remove its pending output.
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    signal(SIGHUP, OnSignal);
#endif
    if (argc < 2) return Usage("no command given");
    std::string command = argv[1];
    // Help is recognised only in the command's place; "build --help" reaches Parse and is an
    // unknown option.
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(kUsage, stdout);
        fputs("\n", stdout);
        fputs(kHelp, stdout);
        return ExitOk;
    }
    if (command == "--version") {
        printf("mksetup %s\n", KSRN_VERSION_TEXT);
        return ExitOk;
    }
    if (command == "build") {
#ifdef _WIN32
        // The builder names files through std::filesystem in UTF-8; Windows hands argv over in
        // the ANSI code page, so the build command takes its arguments from the wide command line.
        int n = 0;
        LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
        // If the wide split gives a different count from argv, the two can't be matched, and Build
        // gets the plain argv below.
        if (wide && n == argc) {
            std::vector<std::string> utf8(n);
            // The extra null entry ends the list the way argv itself ends.
            std::vector<char*> args(n + 1, nullptr);
            for (int i = 0; i < n; i++) {
                // With no buffer, the call returns the size needed including the terminator: "abc"
                // gives 4, so the string is sized to 3. A failed conversion returns 0 and leaves
                // an empty argument.
                int len = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
                utf8[i].resize(len > 0 ? len - 1 : 0);
                if (len > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &utf8[i][0], len, nullptr, nullptr);
                // These pointers reach into utf8, which isn't resized after this and lives until
                // Build returns.
                args[i] = &utf8[i][0];
            }
            // Every argument has been copied by now, and one LocalFree releases the pointer array
            // together with its strings.
            LocalFree(wide);
            return Build(n, args.data());
        }
        if (wide) LocalFree(wide);
#endif
        return Build(argc, argv);
    }
    if (command == "list" || command == "test") return ReadCommand(argc, argv, command.c_str());
    if (command == "extract") return Extract(argc, argv);
    return Usage("unknown command '" + command + "'");
}
