// The tests' one scratch folder: made fresh, removed with everything in it afterwards (read-only
// files and folders a test left included). Paths are returned in the product's form (ANSI, "\"
// separators on Windows); with small file helpers for such paths.
#ifndef KSRN_TESTS_SUPPORT_TEMPDIR_H
#define KSRN_TESTS_SUPPORT_TEMPDIR_H

#include <stdint.h>

#include <string>
#include <vector>

namespace testsupport {

class TempDir {
public:
    // Below the system's temporary folder (TMPDIR, in the build tree), or below parent.
    explicit TempDir(const std::string& parent = std::string());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The folder, without a trailing separator.
    const std::string& path() const { return path_; }
    // path() + separator + relative ("/" in relative becomes the native separator).
    std::string operator/(const std::string& relative) const;

private:
    std::string path_;
};

char NativeSeparator();
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFile(const std::string& path, const std::string& text);
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes);
std::string ReadText(const std::string& path);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);
void MakeWritable(const std::string& path);

}  // namespace testsupport

#endif
