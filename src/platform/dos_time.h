// DOS date and time as the POSIX seams store them; shared by the real and the memory file system.
#ifndef KSRN_PLATFORM_DOS_TIME_H
#define KSRN_PLATFORM_DOS_TIME_H

#include <stdint.h>
#include <string.h>
#include <time.h>

// A DOS date (high 16 bits) and local time (low 16 bits) as a time_t; -1 when mktime refuses it.
inline time_t DosTimeToUnix(uint32_t dosDateTime) {
    struct tm t;
    memset(&t, 0, sizeof t);
    uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
    t.tm_year = (int)((date >> 9) & 0x7F) + 80;
    t.tm_mon = (int)((date >> 5) & 0x0F) - 1;
    t.tm_mday = (int)(date & 0x1F);
    t.tm_hour = (int)((time >> 11) & 0x1F);
    t.tm_min = (int)((time >> 5) & 0x3F);
    t.tm_sec = (int)((time & 0x1F) * 2);
    t.tm_isdst = -1;   // local time, with the daylight-saving rule of that date
    return mktime(&t);
}

#endif
