// The device names that Windows reserves in every folder: one list for the builder, which refuses
// them, and for the setup program, which never writes them. Header-only, so that the builder can
// use it without linking the setup program's code. Names are code page 1252 bytes.
#ifndef KSRN_EXTRACT_RESERVED_NAMES_H
#define KSRN_EXTRACT_RESERVED_NAMES_H

#include <stddef.h>
#include <string.h>

// How much of one name component Windows compares with the device names: the text before the
// first '.', trailing spaces dropped ("nul.txt" and "COM1 .log" are the devices NUL and COM1).
inline size_t DeviceBaseLength(const char* part, size_t len) {
    size_t base = 0;
    while (base < len && part[base] != '.') base++;
    while (base > 0 && part[base - 1] == ' ') base--;
    return base;
}

// True when the `len` bytes at `base` are a reserved device name, case ignored: CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, and COM or LPT followed by a digit 0 to 9 or by a superscript one, two
// or three (0xB9, 0xB2, 0xB3 in code page 1252; they have no case).
inline bool IsReservedDeviceBase(const char* base, size_t len) {
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    static const char* const kPorts[] = {"COM", "LPT"};
    static const char kPortNumbers[] = "0123456789\xB9\xB2\xB3";
    char up[8];
    if (len == 0 || len >= sizeof up) return false;
    for (size_t i = 0; i < len; i++) {
        char c = base[i];
        up[i] = (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
    }
    up[len] = '\0';
    for (const char* device : kDevices) {
        if (strcmp(up, device) == 0) return true;
    }
    if (len != 4 || up[3] == '\0' || !strchr(kPortNumbers, up[3])) return false;
    for (const char* port : kPorts) {
        if (memcmp(up, port, 3) == 0) return true;
    }
    return false;
}

// True when one name component (its `len` bytes at `part`) names a device.
inline bool IsReservedDeviceName(const char* part, size_t len) {
    return IsReservedDeviceBase(part, DeviceBaseLength(part, len));
}

#endif
