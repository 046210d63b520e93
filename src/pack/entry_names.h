// Entry names as the setup program receives them: texts in the Windows ANSI code page 1252 with
// "\" between folders, each part a name that Windows can hold.
#ifndef KSRN_PACK_ENTRY_NAMES_H
#define KSRN_PACK_ENTRY_NAMES_H

#include <string>

namespace pack {

// UTF-8 to code page 1252. False when the text is not valid UTF-8 or holds a character the
// code page lacks; *offending then names it (as UTF-8, or as a byte in hex).
bool Utf8ToCp1252(const std::string& utf8, std::string* out, std::string* offending);
std::string Cp1252ToUtf8(const std::string& text);

// Why one part of a path (code page 1252) cannot be a file or folder name on Windows: a
// control or reserved character, a trailing dot or space, a device name. Empty when it can.
std::string WindowsNameProblem(const std::string& part);

// The name as Windows compares names: case folded (upper case) within code page 1252.
std::string FoldCase(const std::string& text);

}  // namespace pack

#endif
