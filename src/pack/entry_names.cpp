/*
 * Converts entry names between UTF-8 and code page 1252 and tests them against the Windows naming
 * rules. Utf8ToCp1252 produces the single-byte form that FoldCase and WindowsNameProblem work on,
 * so those two can go byte by byte. Cp1252ToUtf8 leads back to UTF-8, also for the device name in
 * a problem text. Nothing is kept between calls.
 */
#include "pack/entry_names.h"

#include <stdint.h>
#include <stdio.h>

#include "extract/reserved_names.h"

namespace pack {

namespace {

// Code points of the bytes 0x80..0x9F in code page 1252; 0 where the code page defines none.
const uint16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Outside 0x80..0x9F byte and code point are equal; the rest is looked up, so U+20AC, at index 0,
// gives 0x80. U+0081 is refused, because its slot in the table is 0.
bool ToCp1252(uint32_t cp, unsigned char* b) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        *b = (unsigned char)cp;
        return true;
    }
    for (int i = 0; i < 32; i++) {
        if (kHigh[i] && kHigh[i] == cp) {
            *b = (unsigned char)(0x80 + i);
            return true;
        }
    }
    return false;
}

// Three bytes are the most it writes, which covers code points up to 0xFFFF; the callers' largest
// is 0xFFFD. U+20AC becomes E2 82 AC.
void AppendUtf8(std::string* s, uint32_t cp) {
    if (cp < 0x80) {
        s->push_back((char)cp);
    } else if (cp < 0x800) {
        s->push_back((char)(0xC0 | (cp >> 6)));
        s->push_back((char)(0x80 | (cp & 0x3F)));
    } else {
        s->push_back((char)(0xE0 | (cp >> 12)));
        s->push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
        s->push_back((char)(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

// Stops at the first character that fails, leaving the part converted so far in `out`. `offending`
// is set only on failure: to the lead byte in hex for malformed input, or to the character itself
// when the code page lacks it.
bool Utf8ToCp1252(const std::string& utf8, std::string* out, std::string* offending) {
    out->clear();
    const unsigned char* p = (const unsigned char*)utf8.data();
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        uint32_t cp;
        size_t len;
        unsigned char c = p[i];
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            len = 0;
            cp = 0;
        }
        // A sequence cut off by the end of the string fails here, before the loop could read past
        // it. For C3 A9, cp starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
        bool valid = len > 0 && i + len <= n;
        for (size_t k = 1; valid && k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80) valid = false;
            else cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms and surrogates are not valid UTF-8.
        if (valid && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                      (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
            valid = false;
        if (!valid) {
            char hex[8];
            snprintf(hex, sizeof(hex), "0x%02X", c);
            *offending = std::string("byte ") + hex + " (not UTF-8)";
            return false;
        }
        unsigned char b;
        if (!ToCp1252(cp, &b)) {
            *offending = utf8.substr(i, len);
            return false;
        }
        out->push_back((char)b);
        i += len;
    }
    return true;
}

// Never fails: the five bytes the code page leaves undefined become U+FFFD, so they do not survive
// a round trip.
std::string Cp1252ToUtf8(const std::string& text) {
    std::string s;
    for (unsigned char c : text) {
        uint32_t cp = c;
        if (c >= 0x80 && c < 0xA0) cp = kHigh[c - 0x80] ? kHigh[c - 0x80] : 0xFFFD;
        AppendUtf8(&s, cp);
    }
    return s;
}

// Maps byte to byte, so the length stays the same. 0xFF needs its own case because subtracting
// 0x20 would give 0xDF, which is ß.
std::string FoldCase(const std::string& text) {
    std::string s = text;
    for (char& ch : s) {
        unsigned char c = (unsigned char)ch;
        if (c >= 'a' && c <= 'z') c -= 0x20;
        else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c -= 0x20;   // à..þ but ÷
        else if (c == 0xFF) c = 0x9F;                              // ÿ -> Ÿ
        else if (c == 0x9A || c == 0x9C || c == 0x9E) c -= 0x10;   // š œ ž -> Š Œ Ž
        ch = (char)c;
    }
    return s;
}

// Takes one path component in code page 1252, not a whole path, since a separator is itself a
// problem. An empty result means no problem was found.
std::string WindowsNameProblem(const std::string& part) {
    if (part.empty()) return "an empty name";
    for (unsigned char c : part) {
        if (c < 0x20) return "a control character";
        switch (c) {
        case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
            return std::string("the character '") + (char)c + "'";
        default: break;
        }
    }
    char last = part.back();
    if (last == '.' || last == ' ') return last == '.' ? "a trailing dot" : "a trailing space";
    // Only the part DeviceBaseLength measures is compared, folded first so that "con" and "CON"
    // get the same answer.
    std::string up = FoldCase(part.substr(0, DeviceBaseLength(part.data(), part.size())));
    if (IsReservedDeviceBase(up.data(), up.size())) return "the reserved device name " + Cp1252ToUtf8(up);
    return std::string();
}

}  // namespace pack
