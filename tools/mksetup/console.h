// Console output of mksetup: one-line errors and warnings, a progress bar when stderr is a
// terminal (nothing otherwise), names shown in the console's character set.
#ifndef KSRN_MKSETUP_CONSOLE_H
#define KSRN_MKSETUP_CONSOLE_H

#include <stdint.h>

#include <string>

void PrintError(const std::string& message);
void PrintWarning(const std::string& message);

// An archive's entry name (code page 1252, "\" separators) for this console.
std::string ConsoleName(const char* entryName);

class ProgressBar {
public:
    explicit ProgressBar(const char* label);
    ~ProgressBar();
    void Update(uint64_t done, uint64_t total);
    void Done();

private:
    bool active_;
    const char* label_;
    int shown_ = -1;
    int64_t lastDraw_ = 0;
};

#endif
