// A read-only file that really cannot be written, also under wine. Wine runs here as the
// superuser, who writes through mode bits, so a read-only attribute alone does not stop a write
// the way Windows stops it; a file made immutable (chattr +i) stops even the superuser. Win32 only.
#ifndef KSRN_TESTS_SUPPORT_IMMUTABLE_FILE_H
#define KSRN_TESTS_SUPPORT_IMMUTABLE_FILE_H

#ifdef _WIN32
#include <string>

namespace testsupport {

// Sets FILE_ATTRIBUTE_READONLY on the file and, under wine, the immutable flag of the Linux file
// behind it. The destructor undoes both, whatever the test did meanwhile.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    // True when opening the file for writing is refused, as Windows refuses it for a read-only
    // file; false where the system lets it be written all the same.
    bool WriteRefused() const;
    // Why WriteRefused is false, for the test's skip message.
    const std::string& why() const { return why_; }

private:
    std::string path_;
    std::string unixPath_;   // set under wine once the immutable flag was asked for
    std::string why_;
};

bool RunningUnderWine();

}  // namespace testsupport
#endif

#endif
