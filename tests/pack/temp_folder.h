// A scratch folder for one test, removed with everything in it afterwards.
#ifndef KSRN_TESTS_PACK_TEMP_FOLDER_H
#define KSRN_TESTS_PACK_TEMP_FOLDER_H

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

namespace packtest {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return (path_ / std::filesystem::u8path(rel)).u8string(); }

private:
    std::filesystem::path path_;
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> ReadFile(const std::string& path);
// Every file below root with its bytes, by relative path ("/" separators), and every folder
// (mapped to an empty vector and a trailing "/").
std::vector<std::pair<std::string, std::vector<uint8_t>>> TreeOf(const std::string& root);

}  // namespace packtest

#endif
