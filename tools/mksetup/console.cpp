/*
 * Writes messages and a progress line to stderr. The bar asks once, when constructed, whether
 * stderr is a terminal; Update then redraws one line in place, and Done wipes it and ends drawing
 * for good.
 */
#include "console.h"

#include <stdio.h>

#include <chrono>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "pack/entry_names.h"

namespace {
bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void PrintError(const std::string& message) { fprintf(stderr, "mksetup: %s\n", message.c_str()); }
void PrintWarning(const std::string& message) { fprintf(stderr, "mksetup: warning: %s\n", message.c_str()); }

std::string ConsoleName(const char* entryName) {
#ifdef _WIN32
    return entryName;   // the console shows ANSI texts as they are
#else
    return pack::Cp1252ToUtf8(entryName);
#endif
}

// Keeps the label's pointer, not a copy, so the text must outlive the bar.
ProgressBar::ProgressBar(const char* label) : active_(StderrIsTerminal()), label_(label) {}

ProgressBar::~ProgressBar() { Done(); }

void ProgressBar::Update(uint64_t done, uint64_t total) {
    if (!active_ || total == 0) return;
    int permille = (int)(done * 1000 / total);
    int64_t now = NowMs();
    // The 100 ms wait is waived from 1000 on, so the full bar still appears.
    if (permille == shown_ || (now - lastDraw_ < 100 && permille < 1000)) return;
    shown_ = permille;
    lastDraw_ = now;
    const int width = 30;
    // 1234 of 2000 gives permille 617: 18 marks and 61%.
    int filled = permille * width / 1000;
    char bar[width + 1];
    for (int i = 0; i < width; i++) bar[i] = i < filled ? '#' : '.';
    bar[width] = '\0';
    fprintf(stderr, "\r%s [%s] %3d%%", label_, bar, permille / 10);
    fflush(stderr);
}

void ProgressBar::Done() {
    if (active_ && shown_ >= 0) {
        // 60 blanks cover the 38 fixed columns and a label of up to 22.
        fprintf(stderr, "\r%*s\r", 60, "");
        fflush(stderr);
    }
    shown_ = -1;
    active_ = false;
}
