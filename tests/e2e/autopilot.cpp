// setup_autopilot SETUP.EXE PICTURE.BMP [FOLDER]: runs the installer as a person who accepts the
// defaults would (optionally typing another folder), keeps a picture of the dialog, presses OK,
// reads and closes the final message and reports what happened. Used for headless demonstrations
// and by the installer benchmark, which passes "-" as the picture: no picture and no pause for it.
// Its last line gives the times (seconds) the benchmark reads: start to dialog, OK pressed to the
// final message seen, answer to exit, start to exit of the installer on the pilot's clock, and the
// installer's life from the system's process times (creation to exit: no polling in it). The
// dialog is waited for by the system's input-idle signal, so the pilot queries no window while
// the installer starts (--poll-start: by looking through the windows every 20 ms instead, as
// the pilot did before); the message is seen by polling, late by up to 20 ms.
//
// setup_autopilot --time PROGRAM [ARGUMENTS...]: starts the program the same way, waits for its end
// and gives its start-to-exit time, its life and its exit code, so another installer's silent run
// is timed from the same kind of start as ours.
#include <stdio.h>
#include <string.h>

#include <string>

#include "resources/resource_ids.h"
#include "setup_pilot.h"

namespace {

// On a desktop system the desktop is there before any installer starts. Under wine its process
// (explorer) is started by the first program that needs it and ends a while after the last one:
// asked for here, before the clock starts, it is up for both kinds of installer alike and stays
// while the pilot runs.
void EnsureDesktop() {
    GetDesktopWindow();
}

int TimeProgram(int argc, char** argv) {
    std::string commandLine;
    for (int i = 2; i < argc; i++) {
        if (i > 2) commandLine += ' ';
        bool quote = strchr(argv[i], ' ') != nullptr || i == 2;
        commandLine += quote ? std::string("\"") + argv[i] + "\"" : std::string(argv[i]);
    }
    EnsureDesktop();
    double start = pilot::Seconds();
    pilot::Process p;
    if (!pilot::Start(commandLine, &p)) {
        fprintf(stderr, "setup_autopilot: cannot start %s (error %lu)\n", argv[2], (unsigned long)GetLastError());
        return 1;
    }
    DWORD code = 0;
    if (!pilot::WaitExit(p, 300000, &code)) {
        fprintf(stderr, "setup_autopilot: %s did not end\n", argv[2]);
        pilot::Kill(p);
        return 1;
    }
    double ended = pilot::Seconds();
    printf("exit code: %lu\n", (unsigned long)code);
    printf("timing:    start-exit=%.3f life=%.3f\n", ended - start, pilot::Lifetime(p));
    return code == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "--time") == 0) return TimeProgram(argc, argv);
    bool pollStart = argc > 1 && strcmp(argv[1], "--poll-start") == 0;
    if (pollStart) {
        argc--;
        argv++;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: setup_autopilot [--poll-start] SETUP.EXE PICTURE.BMP [FOLDER]\n");
        return 2;
    }
    EnsureDesktop();
    double start = pilot::Seconds();
    pilot::Process p;
    if (!pilot::Start(std::string("\"") + argv[1] + "\"", &p)) {
        fprintf(stderr, "setup_autopilot: cannot start %s (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    // Should the signal not come (or come early), the search below finds the dialog by polling.
    if (!pollStart) pilot::WaitInputIdle(p, 60000);
    HWND dialog = pilot::WaitDialog(p, "  Setup Kestrune", 60000);
    if (!dialog) {
        fprintf(stderr, "setup_autopilot: the setup dialog did not appear\n");
        pilot::Kill(p);
        return 1;
    }
    double dialogSeen = pilot::Seconds();
    if (argc > 3) pilot::SetControlText(dialog, IDC_FOLDER, argv[3]);
    if (strcmp(argv[2], "-") != 0) {
        Sleep(500);   // let the dialog paint before the picture is taken
        pilot::SaveWindowBitmap(dialog, argv[2]);
    }
    printf("folder:    %s\n", pilot::ControlText(dialog, IDC_FOLDER).c_str());
    printf("languages: Deutsch=%d English=%d Additional=%d\n", pilot::IsChecked(dialog, IDC_GERMAN),
           pilot::IsChecked(dialog, IDC_ENGLISH), pilot::IsChecked(dialog, IDC_OTHER_LANGUAGES));
    printf("options:   Start Menu=%d Desktop=%d\n", pilot::IsChecked(dialog, IDC_START_MENU),
           pilot::IsChecked(dialog, IDC_DESKTOP));
    pilot::Click(dialog, IDC_INSTALL);
    double okPressed = pilot::Seconds();
    pilot::MessageBoxInfo box;
    if (!pilot::WaitMessageBox(p, dialog, 120000, &box)) {
        fprintf(stderr, "setup_autopilot: no message after OK\n");
        pilot::Kill(p);
        return 1;
    }
    printf("message:   [%s] %s\n", box.caption.c_str(), box.text.c_str());
    pilot::Dismiss(box);
    double answered = pilot::Seconds();
    DWORD code = 0;
    if (!pilot::WaitExit(p, 10000, &code)) {
        // A failure message leaves the dialog open: close it as Exit would.
        pilot::Command(dialog, IDC_EXIT);
        pilot::WaitExit(p, 10000, &code);
        printf("exit code: %lu (installation failed)\n", (unsigned long)code);
        return 1;
    }
    double ended = pilot::Seconds();
    printf("exit code: %lu\n", (unsigned long)code);
    printf("timing:    start-dialog=%.3f ok-message=%.3f answer-exit=%.3f start-exit=%.3f life=%.3f\n",
           dialogSeen - start, box.foundAt - okPressed, ended - answered, ended - start, pilot::Lifetime(p));
    return 0;
}
