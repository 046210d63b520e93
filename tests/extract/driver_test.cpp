/*
 * Builds small archives in memory, puts them behind a fake installer image on disk, runs
 * ExtractPayload on that file and compares what lands in the target folder with what was packed.
 * The common path is Entry to make an entry, StoredArchive to pack it, and Run to write the
 * installer and extract. The driver talks back through two callbacks, and Recorder keeps their
 * texts so that tests can check the order of names shown and the names reported as failed. Some
 * tests use the status callback to act in the middle of a run, removing a folder or changing a
 * file's times.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <time.h>
#ifndef _WIN32
#include <fcntl.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "extract/driver.h"
#ifdef _WIN32
#include <windows.h>
#endif
#include "extract/selection.h"
#include "support/archive_bytes.h"
#include "support/immutable_file.h"
#include "support/tempdir.h"

using namespace testsupport;

namespace {

// Receives the driver's callbacks. They are plain function pointers, so the object travels as the
// untyped first argument and is cast back here; the texts are copied into strings, so they stay
// readable after the callback returns.
struct Recorder {
    std::vector<std::string> status;
    std::vector<std::string> failures;
    static void Status(void* o, const char* t) { static_cast<Recorder*>(o)->status.push_back(t); }
    static void Failure(void* o, const char* t) { static_cast<Recorder*>(o)->failures.push_back(t); }
    // The reporter holds this object's address, so the recorder must stay in place for the whole
    // run. Assigning a fresh Recorder to the fixture's member clears the lists without moving it.
    ExtractReporter reporter() { return ExtractReporter{this, Status, Failure}; }
};

// One installer file and one target folder per test; every language selected unless a test
// chooses otherwise.
struct DriverTest : ::testing::Test {
    TempDir dir;
    std::string installer;
    std::string target;
    Recorder rec;
    LanguageChoice languages = AllLanguages;

    // Neither path exists yet. The target folder is left for the extraction to make, which lets a
    // test tell a run that never got that far by the folder's absence.
    void SetUp() override {
        installer = dir / "Setup.exe";
        target = dir / "target";
    }

    void Select(bool de, bool us, bool other) { languages = LanguageChoice{{de, us, other}}; }
    // Writes 512 bytes starting with "MZ" and then the archive, so the driver has to find the
    // archive behind a program image. A second call in one test replaces the installer but keeps
    // the target folder, so files of the first run are still there.
    int Run(const Bytes& archive, std::string folder = "") {
        Bytes image(512, 0);
        image[0] = 'M';
        image[1] = 'Z';
        WriteFile(installer, Concat(image, archive));
        // The folder goes in through a writable 260-character buffer because the driver changes it
        // in place; strcpy needs a folder of at most 259 characters here.
        char buf[260];
        strcpy(buf, (folder.empty() ? target : folder).c_str());
        ExtractReporter r = rec.reporter();
        int result = ExtractPayload(&r, installer.c_str(), buf, languages);
        folderAfter = buf;
        return result;
    }
    // Paths for checking use "/", which both platforms accept, while the names inside the archives
    // mostly use "\".
    std::string In(const std::string& rel) const { return dir / ("target/" + rel); }
    std::string folderAfter;
};

// The checksum is left to the archive builder. Tests that need a wrong one, or one of another
// kind, turn autoChecksum off and set fileChecksum themselves.
EntrySpec Entry(const std::string& name, const std::string& data) {
    EntrySpec e;
    e.name = name;
    e.data = FromString(data);
    return e;
}

TEST_F(DriverTest, InstallsStoredEntriesAndReportsEachName) {
    EntrySpec dirEntry = Entry("A\\D", "");
    dirEntry.attributes = 0x10;
    dirEntry.flags = 0x80E0;
    int r = Run(StoredArchive({Entry("README.TXT", "read me"), Entry("A/B/F.TXT", "deep"), dirEntry,
                               Entry("empty.bin", "")}));
    EXPECT_EQ(r, ExtractOk);
    EXPECT_EQ(ReadText(In("README.TXT")), "read me");
    EXPECT_EQ(ReadText(In("A/B/F.TXT")), "deep");
    EXPECT_TRUE(Exists(In("empty.bin")));
    EXPECT_FALSE(Exists(In("A/D")));   // directory entries create nothing
    // Four entries give three names: the directory entry is not shown, and "A/B/F.TXT" is shown
    // with backslashes, so the separators are changed before the status call.
    EXPECT_EQ(rec.status, (std::vector<std::string>{"README.TXT", "A\\B\\F.TXT", "empty.bin"}));
    EXPECT_TRUE(rec.failures.empty());
    // The caller's buffer comes back with the trailing backslash the driver added.
    EXPECT_EQ(folderAfter, target + "\\");
}

// Entries leave a folder and come back to it, deeper and shallower, with skipped entries between:
// every file lands where its name says, and every entry's name is shown.
TEST_F(DriverTest, EntriesMovingBetweenFoldersAllLand) {
    // With the us row off, KSRN_US.HLP becomes the skipped entry, placed between a file in A and
    // one at the root.
    Select(true, false, true);
    const std::vector<std::string> names = {"A\\1.TXT", "A\\2.TXT", "A\\B\\3.TXT", "C\\4.TXT", "A\\5.TXT",
                                            "KSRN_US.HLP", "6.TXT", "A\\B\\C\\7.TXT", "A\\B\\8.TXT", "C\\9.TXT"};
    std::vector<EntrySpec> entries;
    for (const std::string& n : names) entries.push_back(Entry(n, "data of " + n));
    ASSERT_EQ(Run(StoredArchive(entries)), ExtractOk);
    for (const std::string& n : names) {
        std::string rel = n;
        // Turns the archive's separators into "/" so the file can be read back on both platforms.
        for (char& c : rel) c = c == '\\' ? '/' : c;
        if (n == "KSRN_US.HLP") {
            EXPECT_FALSE(Exists(In(rel)));   // its language row is not selected
        } else {
            EXPECT_EQ(ReadText(In(rel)), "data of " + n) << n;
        }
    }
    EXPECT_EQ(rec.status, names);
    EXPECT_TRUE(rec.failures.empty());
}

// A folder that vanishes while the run goes on (here removed while a skipped entry is shown) is
// made again for the next file that goes into it.
TEST_F(DriverTest, FolderRemovedDuringTheRunIsMadeAgain) {
    Select(true, false, true);
    struct Remover {
        std::string folder;
        std::vector<std::string> status;
        static void Status(void* o, const char* t) {
            Remover* r = static_cast<Remover*>(o);
            r->status.push_back(t);
            if (strcmp(t, "KSRN_US.HLP") == 0) std::filesystem::remove_all(r->folder);
        }
        static void Failure(void*, const char* t) { ADD_FAILURE() << "failure reported for " << t; }
    } remover{In("F"), {}};
    Bytes image(512, 0);
    image[0] = 'M';
    image[1] = 'Z';
    WriteFile(installer, Concat(image, StoredArchive({Entry("F\\1.TXT", "one"), Entry("KSRN_US.HLP", "skipped"),
                                                     Entry("F\\2.TXT", "two")})));
    char buf[260];
    strcpy(buf, target.c_str());
    // Run would pass the fixture's recorder, so the installer is built and extracted by hand here
    // with the remover as the callback object.
    ExtractReporter r{&remover, Remover::Status, Remover::Failure};
    ASSERT_EQ(ExtractPayload(&r, installer.c_str(), buf, languages), ExtractOk);
    EXPECT_FALSE(Exists(In("F/1.TXT")));   // went with its folder
    EXPECT_EQ(ReadText(In("F/2.TXT")), "two");
    EXPECT_EQ(remover.status, (std::vector<std::string>{"F\\1.TXT", "KSRN_US.HLP", "F\\2.TXT"}));
}

// Only the de row is selected. A language name has its dot at index 7: in KSRN_US.HLP the
// characters K S R N _ U S fill 0 to 6, whereas KSRN_FRX.HLP has X at 7 and so is an ordinary
// file.
TEST_F(DriverTest, LanguageSelectionInstallsSelectedRowsAndDeletesOthers) {
    MakeDirs(dir / "target");
    // Old copies are put in place first, so their absence afterwards shows a deletion and not just
    // a skipped write. The IT file has no entry in the archive, which is why it survives although
    // its row is off too.
    WriteFile(In("KSRN_US.HLP"), "old us");
    WriteFile(In("KSRN_FR.HLP"), "old fr");
    WriteFile(In("KSRN_IT.HLP"), "old it, not in this payload");
    Select(true, false, false);
    int r = Run(StoredArchive({
        Entry("KSRN_DE.HLP", "de"), Entry("KSRN_US.HLP", "us"), Entry("KSRN_FR.HLP", "fr"),
        Entry("ksrn_us.txt", "lower-case us"),      // follows _US, ignoring case
        Entry("sub\\KSRN_US.HLP", "in a folder"),   // only names at the root can match
        Entry("KSRN_X", "short"),                   // shorter than 8: always installed
        Entry("KSRN_FRX.HLP", "no dot at 7"),       // always installed
        Entry("KSRN.EXE", "program"), Entry("KSRNRES.DLL", "res"),
    }));
    EXPECT_EQ(r, ExtractOk);
    EXPECT_EQ(ReadText(In("KSRN_DE.HLP")), "de");
    EXPECT_FALSE(Exists(In("KSRN_US.HLP")));
    EXPECT_FALSE(Exists(In("KSRN_FR.HLP")));
    EXPECT_FALSE(Exists(In("ksrn_us.txt")));
    EXPECT_EQ(ReadText(In("KSRN_IT.HLP")), "old it, not in this payload");
    EXPECT_EQ(ReadText(In("sub/KSRN_US.HLP")), "in a folder");
    EXPECT_TRUE(Exists(In("KSRN_X")));
    EXPECT_TRUE(Exists(In("KSRN_FRX.HLP")));
    EXPECT_TRUE(Exists(In("KSRN.EXE")));
    EXPECT_TRUE(Exists(In("KSRNRES.DLL")));
    // Skipped entries are still shown.
    EXPECT_EQ(rec.status.size(), 9u);
}

TEST_F(DriverTest, OtherLanguagesRowMatchesEveryLanguageFileNotCaughtBefore) {
    // KSRN_DE.HLP belongs to the de row even while that row is off; it does not fall through to
    // the selected row for other languages. KSRN_LT has no row of its own, so that last row
    // decides it.
    Select(false, true, true);
    EXPECT_EQ(Run(StoredArchive({Entry("KSRN_DE.HLP", "de"), Entry("KSRN_US.HLP", "us"), Entry("KSRN_LT.chm", "lt")})),
              ExtractOk);
    EXPECT_FALSE(Exists(In("KSRN_DE.HLP")));
    EXPECT_TRUE(Exists(In("KSRN_US.HLP")));
    EXPECT_TRUE(Exists(In("KSRN_LT.chm")));
}

TEST_F(DriverTest, ExistingSettingsFileIsLeftExactlyAsItWas) {
    MakeDirs(dir / "target");
    WriteFile(In("KSRNZIP.SET"), "user settings");
    struct stat before;
    ASSERT_EQ(stat(In("KSRNZIP.SET").c_str(), &before), 0);
    EntrySpec set = Entry("KSRNZIP.SET", "shipped settings");
    // Read-only and archive: had the driver applied the entry's attributes to the kept file, the
    // mode comparison below would show it.
    set.attributes = 0x21;
    EXPECT_EQ(Run(StoredArchive({set, Entry("Sub\\KSRNZIP.SET", "in sub")})), ExtractOk);
    struct stat after;
    ASSERT_EQ(stat(In("KSRNZIP.SET").c_str(), &after), 0);
    EXPECT_EQ(ReadText(In("KSRNZIP.SET")), "user settings");
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // Sub held no such file before the run, so this entry is written like an ordinary one.
    EXPECT_EQ(ReadText(In("Sub/KSRNZIP.SET")), "in sub");
}

// The file on disk and the entry have the same lower-case spelling, so the test also holds where
// file names are case-sensitive. after.txt shows that keeping the user's file does not end the
// run.
TEST_F(DriverTest, SettingsFileInAnotherCaseLeavesTheUsersFileAlone) {
    MakeDirs(dir / "target");
    WriteFile(In("ksrnzip.set"), "user settings");
    EXPECT_EQ(Run(StoredArchive({Entry("ksrnzip.set", "shipped settings"), Entry("after.txt", "after")})), ExtractOk);
    EXPECT_EQ(ReadText(In("ksrnzip.set")), "user settings");
    EXPECT_EQ(ReadText(In("after.txt")), "after");
}

TEST_F(DriverTest, SettingsFileIsInstalledIntoAFolderWithoutOne) {
    EXPECT_EQ(Run(StoredArchive({Entry("KSRNZIP.SET", "shipped")})), ExtractOk);
    EXPECT_EQ(ReadText(In("KSRNZIP.SET")), "shipped");
}

// The entries' DOS time 0x3C6F43CA, 2010-03-15 08:30:20 local time, as the file system holds it.
void ExpectEntryTime(time_t when) {
    // The date word 0x3C6F splits into year 30, month 3, day 15, and the time word 0x43CA into
    // hour 8, minute 30 and 10 two-second units. struct tm counts years from 1900 and months from
    // 0, so 1980 + 30 is seen as 110 and March as 2.
    struct tm local = *localtime(&when);
    EXPECT_EQ(local.tm_year, 110);
    EXPECT_EQ(local.tm_mon, 2);
    EXPECT_EQ(local.tm_mday, 15);
    EXPECT_EQ(local.tm_hour, 8);
    EXPECT_EQ(local.tm_min, 30);
    EXPECT_EQ(local.tm_sec, 20);
}

TEST_F(DriverTest, DosTimeAndReadOnlyAttributeAreRestored) {
    EntrySpec e = Entry("stamped.txt", "time");
    e.dateTime = 0x3C6F43CA;   // 2010-03-15 08:30:20 local time
    e.attributes = 0x21;       // read-only, archive
    EXPECT_EQ(Run(StoredArchive({e})), ExtractOk);
    struct stat st;
    ASSERT_EQ(stat(In("stamped.txt").c_str(), &st), 0);
    ExpectEntryTime(st.st_mtime);
    EXPECT_FALSE(st.st_mode & S_IWUSR);
    // Windows refuses to delete a read-only file, so the attribute comes off before the test ends.
    MakeWritable(In("stamped.txt"));
}

// A sub-block between two files is passed over by its sizes; its data here holds a whole file
// block, which must not be taken for an entry.
TEST_F(DriverTest, SubBlockBetweenTwoFilesIsSkipped) {
    Bytes ghost = FileBlock(Entry("ghost.txt", "never an entry"));
    // The block states the ghost's size as the size of the data behind it. A reader that stepped
    // over the header alone would land exactly on a well-formed file block and install ghost.txt.
    Bytes sub = Concat(RawBlock(0x77, 0x8000, 40, (uint32_t)ghost.size(), Bytes(29, 0)), ghost);
    Bytes archive = Concat(Concat(Concat(Marker(), MainHeaderBlock()), FileBlock(Entry("first.txt", "one"))), sub);
    archive = Concat(archive, FileBlock(Entry("second.txt", "two")));
    EXPECT_EQ(Run(archive), ExtractOk);
    EXPECT_EQ(ReadText(In("first.txt")), "one");
    EXPECT_EQ(ReadText(In("second.txt")), "two");
    EXPECT_FALSE(Exists(In("ghost.txt")));
    EXPECT_EQ(rec.status, (std::vector<std::string>{"first.txt", "second.txt"}));
    EXPECT_TRUE(rec.failures.empty());
}

// Only the last-write time comes from the entry: the other times are passed back as the system
// had them. A status call comes while the entry's file is open, before its data is written, so
// the test gives the file a distinctive access (and, on Windows, creation) time then.
struct StampProbe {
    std::string path;
    bool stamped = false;
};
// Set just for the length of RunStamped. The callback argument is taken by the recorder, which the
// failure callback needs, so the status callback reaches its probe through this pointer instead.
// It must be set before a status call for stamped.txt, which dereferences it without a check.
StampProbe* g_stamp = nullptr;

#ifdef _WIN32
// 2001-01-01 00:00:00 UTC as a FILETIME.
const ULONGLONG kDistinctTime = 126227808000000000ull;

// A FILETIME is two 32-bit halves, so the 64-bit count is split here and joined again in
// FromFileTime.
FILETIME AsFileTime(ULONGLONG t) {
    FILETIME f;
    f.dwLowDateTime = (DWORD)t;
    f.dwHighDateTime = (DWORD)(t >> 32);
    return f;
}
// The high half is widened before the shift; shifting a 32-bit value by 32 bits would be
// undefined.
ULONGLONG FromFileTime(const FILETIME& f) {
    return ((ULONGLONG)f.dwHighDateTime << 32) | f.dwLowDateTime;
}

// Reads the times by path without opening the file for its data, so the look itself does not count
// as a read. On failure the three results are left as they were.
bool GetTimes(const std::string& path, ULONGLONG* created, ULONGLONG* accessed, ULONGLONG* written) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) return false;
    *created = FromFileTime(a.ftCreationTime);
    *accessed = FromFileTime(a.ftLastAccessTime);
    *written = FromFileTime(a.ftLastWriteTime);
    return true;
}

// Asks just for the right to change attributes and shares reading, writing and deletion, because
// the driver still holds the file open when this runs. A null pointer tells SetFileTime to leave
// that time alone: the last-write time here, and the creation time when the flag is false.
bool StampTimes(const std::string& path, bool creation) {
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME t = AsFileTime(kDistinctTime);
    bool ok = SetFileTime(h, creation ? &t : nullptr, &t, nullptr) != FALSE;
    CloseHandle(h);
    return ok;
}

void StampOnStatus(void*, const char* name) {
    if (strcmp(name, "stamped.txt") == 0) g_stamp->stamped = StampTimes(g_stamp->path, true);
}

// The entry's DOS time 0x3C6F43CA as the driver must store it: local time converted to UTC.
ULONGLONG ExpectedWriteTime() {
    // DosDateTimeToFileTime takes the date first, which is the high word of 0x3C6F43CA, and then
    // the time, the low word. Its result is still local time, hence the second conversion.
    FILETIME local, utc;
    DosDateTimeToFileTime(0x3C6F, 0x43CA, &local);
    LocalFileTimeToFileTime(&local, &utc);
    return FromFileTime(utc);
}
#else
const time_t kDistinctTime = 978307200;   // 2001-01-01 00:00:00 UTC

// times[0] is the access time and times[1] the last-write time; UTIME_OMIT leaves the latter
// untouched. Other names are ignored, and the result is kept so that a test can first check that
// the stamp took effect.
void StampOnStatus(void*, const char* name) {
    if (strcmp(name, "stamped.txt") != 0) return;
    struct timespec times[2];
    times[0].tv_sec = kDistinctTime;
    times[0].tv_nsec = 0;
    times[1].tv_sec = 0;
    times[1].tv_nsec = UTIME_OMIT;
    g_stamp->stamped = utimensat(AT_FDCWD, g_stamp->path.c_str(), times, 0) == 0;
}
#endif

struct StampedRun : DriverTest {
    StampProbe probe;
    // Installs one entry, stamped.txt, giving it the distinctive times while it is open.
    int RunStamped() {
        // The path is known before the file exists; the file appears during the run, and the
        // status callback then finds it there.
        probe.path = In("stamped.txt");
        g_stamp = &probe;
        Bytes image(512, 0);
        image[0] = 'M';
        image[1] = 'Z';
        WriteFile(installer, Concat(image, StoredArchive({Entry("stamped.txt", "time")})));
        char folder[260];
        strcpy(folder, target.c_str());
        // One object pointer serves both callbacks: Recorder::Failure casts it to Recorder, while
        // StampOnStatus ignores it.
        ExtractReporter r{&rec, StampOnStatus, Recorder::Failure};
        int result = ExtractPayload(&r, installer.c_str(), folder, languages);
        g_stamp = nullptr;
        return result;
    }
};

// Checks first that the stamp was made, since without it a kept access time would prove nothing.
TEST_F(StampedRun, LastWriteTimeIsSetAndTheAccessTimeIsKept) {
    EXPECT_EQ(RunStamped(), ExtractOk);
    ASSERT_TRUE(probe.stamped);
#ifdef _WIN32
    ULONGLONG created = 0, accessed = 0, written = 0;
    ASSERT_TRUE(GetTimes(probe.path, &created, &accessed, &written));
    EXPECT_EQ(written, ExpectedWriteTime());
    // Windows may move the access time when the data is written (where access updates are on),
    // but never to the entry's time.
    EXPECT_NE(accessed, ExpectedWriteTime());
    // The access time is either the stamp itself or a later one set by Windows. An earlier value
    // would mean the driver had replaced it.
    EXPECT_GE(accessed, kDistinctTime);
#else
    struct stat st;
    ASSERT_EQ(stat(probe.path.c_str(), &st), 0);
    // An exact match works here because writing does not move the access time on POSIX. The test
    // must not read the file before this point, as a read may move it.
    EXPECT_EQ(st.st_atime, kDistinctTime);
    ExpectEntryTime(st.st_mtime);
#endif
}

#ifdef _WIN32
TEST_F(StampedRun, CreationTimeIsKept) {
    // Wine on a Linux file system does not keep a creation time that SetFileTime passes, so
    // whether the driver passes the file's own back cannot be seen there.
    std::string probeFile = dir / "creation-probe";
    // Tries on a scratch file the same stamping the run depends on. The test is skipped when the
    // stamp cannot be made, cannot be read back, or comes back as another value.
    WriteFile(probeFile, "x");
    ULONGLONG probeCreated = 0, a = 0, w = 0;
    if (!StampTimes(probeFile, true) || !GetTimes(probeFile, &probeCreated, &a, &w) || probeCreated != kDistinctTime)
        GTEST_SKIP() << "this file system does not keep a creation time set by SetFileTime (wine on Linux)";
    EXPECT_EQ(RunStamped(), ExtractOk);
    ASSERT_TRUE(probe.stamped);
    ULONGLONG created = 0, accessed = 0, written = 0;
    ASSERT_TRUE(GetTimes(probe.path, &created, &accessed, &written));
    EXPECT_EQ(created, kDistinctTime);
}
#endif

// The time and attributes are set while the output is still open: a file written in many
// chunks keeps them after the close, and an attribute value of 0 leaves the file writable.
TEST_F(DriverTest, TimeAndAttributesHoldAfterTheCloseForLargeFilesAndEveryReadOnlyCase) {
    // Four attribute values separate the read-only bit from the archive bit: 0x21 and 0x01 have
    // bit 0 set and must end read-only, 0x20 and 0x00 must stay writable.
    struct Case {
        const char* name;
        uint32_t attributes;
        bool readOnly;
    };
    const Case cases[] = {{"big-ro.bin", 0x21, true}, {"big-archive.bin", 0x20, false},
                          {"big-none.bin", 0x00, false}, {"big-ro-only.bin", 0x01, true}};
    std::vector<EntrySpec> entries;
    for (const Case& c : cases) {
        // The name at the end makes the contents differ, so data written to the wrong file, or a
        // lost last chunk, shows up in the comparison.
        EntrySpec e = Entry(c.name, std::string(200000, 'x') + c.name);   // several copy buffers
        e.dateTime = 0x3C6F43CA;   // 2010-03-15 08:30:20 local time
        e.attributes = c.attributes;
        entries.push_back(e);
    }
    EXPECT_EQ(Run(StoredArchive(entries)), ExtractOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadText(In(c.name)), std::string(200000, 'x') + c.name);
        struct stat st;
        ASSERT_EQ(stat(In(c.name).c_str(), &st), 0);
        ExpectEntryTime(st.st_mtime);
        EXPECT_EQ((st.st_mode & S_IWUSR) == 0, c.readOnly);
#ifdef _WIN32
        DWORD attributes = GetFileAttributesA(In(c.name).c_str());
        EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly);
#endif
        MakeWritable(In(c.name));
    }
}

// The header carries a checksum that "damaged" does not have. The mismatch is known only after the
// data has been read, so the output already exists and has to be deleted. Files finished earlier
// stay, later entries are not reached, and the failure text is the entry's name and not the full
// path.
TEST_F(DriverTest, BadChecksumDeletesTheFileReportsTheNameAndStops) {
    EntrySpec bad = Entry("bad.txt", "damaged");
    bad.autoChecksum = false;
    bad.fileChecksum = 0x12345678;
    EXPECT_EQ(Run(StoredArchive({Entry("good.txt", "ok"), bad, Entry("after.txt", "never")})), ExtractBadChecksum);
    EXPECT_TRUE(Exists(In("good.txt")));
    EXPECT_FALSE(Exists(In("bad.txt")));
    EXPECT_FALSE(Exists(In("after.txt")));
    EXPECT_EQ(rec.failures, std::vector<std::string>{"bad.txt"});
}

TEST_F(DriverTest, EncryptedAndOldCompressedEntriesFailTheirCheck) {
    EntrySpec enc = Entry("secret.txt", "ciphertext!");
    enc.autoChecksum = false;
    // The checksum is that of the plain text while the data is something else of the same length,
    // 11 bytes. The driver does not decrypt, so what it writes cannot match and the entry ends
    // like a damaged one.
    enc.fileChecksum = Crc32Of(std::string("plaintext!!"));
    enc.flags |= 0x0004;
    EXPECT_EQ(Run(StoredArchive({enc})), ExtractBadChecksum);
    EXPECT_FALSE(Exists(In("secret.txt")));

    EntrySpec v15 = Entry("old.bin", "packed by an older method");
    // This entry claims to be compressed although its data is plain text, and its checksum belongs
    // to yet another text, so the check fails whatever the driver makes of the bytes.
    v15.method = 0x33;
    v15.version = 15;
    v15.autoChecksum = false;
    v15.fileChecksum = Crc32Of(std::string("something"));
    EXPECT_EQ(Run(StoredArchive({v15})), ExtractBadChecksum);
    EXPECT_FALSE(Exists(In("old.bin")));
}

// Unlike a failed check, an unsupported version ends the run before the file is made, with
// ExtractStopped and without a failure report.
TEST_F(DriverTest, UnsupportedVersionStopsAfterTheGoodEntries) {
    EntrySpec v29 = Entry("new.bin", "newer format");
    v29.version = 29;
    EXPECT_EQ(Run(StoredArchive({Entry("one.txt", "1"), v29, Entry("two.txt", "2")})), ExtractStopped);
    EXPECT_TRUE(Exists(In("one.txt")));
    EXPECT_FALSE(Exists(In("new.bin")));
    EXPECT_FALSE(Exists(In("two.txt")));
    EXPECT_TRUE(rec.failures.empty());
}

// The flag matters on the first entry alone, where it makes the whole file count as having no
// archive. The same entry in second place installs normally, its data and checksum being complete
// in themselves.
TEST_F(DriverTest, FirstEntryContinuedFromAVolumeIsNoArchive) {
    EntrySpec cont = Entry("part2.bin", "rest");
    cont.flags |= 0x0001;
    EXPECT_EQ(Run(StoredArchive({cont})), ExtractNoArchive);
    EXPECT_FALSE(Exists(In("part2.bin")));
    // Later entries may carry the flag.
    EXPECT_EQ(Run(StoredArchive({Entry("part1.bin", "start"), cont})), ExtractOk);
}

TEST_F(DriverTest, NoArchiveOrNoInstaller) {
    // A thousand bytes of 'A' hold no archive marker. This case and the missing installer give the
    // same result, and neither makes the target folder.
    EXPECT_EQ(Run(Bytes(1000, 0x41)), ExtractNoArchive);
    char folder[260];
    strcpy(folder, target.c_str());
    ExtractReporter r = rec.reporter();
    EXPECT_EQ(ExtractPayload(&r, (dir / "missing.exe").c_str(), folder, languages), ExtractNoArchive);
    EXPECT_FALSE(Exists(dir / "target"));
}

TEST_F(DriverTest, TruncatedInstallerFailsTheCutEntry) {
    Bytes a = StoredArchive({Entry("whole.txt", "complete"), Entry("cut.txt", std::string(5000, 'c'))});
    // The cut takes the last 1000 bytes, well within the 5000 bytes of cut.txt, so its header is
    // still whole and the file is begun. It then fails its check for want of data, and the partial
    // output is deleted.
    a.resize(a.size() - 1000);
    EXPECT_EQ(Run(a), ExtractBadChecksum);
    EXPECT_TRUE(Exists(In("whole.txt")));
    EXPECT_FALSE(Exists(In("cut.txt")));
}

TEST_F(DriverTest, NamesThatLeaveTheFolderAreNeverWritten) {
    // Besides paths that climb out or are absolute, the list has names Windows reads differently
    // from how they are spelt. Trailing dots and blanks are dropped, so "KSRNZIP.SET." would reach
    // the settings file; a colon names a drive or a stream; device names count in subfolders and
    // with an extension too. The bytes B9, B2 and B3 are superscript 1, 2 and 3 in Latin-1, which
    // Windows accepts as port digits.
    const char* names[] = {
        "..\\escape.txt", "a\\..\\..\\escape.txt", "/abs.txt", "\\\\server\\share\\x.txt", "C:\\x.txt",
        "C:x.txt", "file.txt:stream", "...\\x.txt", "a\\.. \\x.txt", "NUL", "sub\\com1.txt", "KSRN_FR.\\..\\..\\x",
        "KSRNZIP.SET.", "KSRNZIP.SET ", "dir.\\x.txt", "COM0", "sub\\lpt0.txt", "CONIN$", "conout$.log",
        "COM\xB9", "sub\\LPT\xB2.txt", "lpt\xB3 .doc",
    };
    MakeDirs(dir / "target");
    // A file already stands where the climbing names would lead, so a write through them would
    // change its text.
    WriteFile(dir / "escape.txt", "outside");
    for (const char* name : names) {
        rec = Recorder();
        // With other languages off, the name starting KSRN_FR must still be refused as a bad path
        // and not passed over as an unselected language file, which would let the run go on to
        // after.txt.
        Select(true, true, false);
        EXPECT_EQ(Run(StoredArchive({Entry(name, "evil"), Entry("after.txt", "never")})), ExtractStopped) << name;
        EXPECT_EQ(rec.failures.size(), 1u) << name;
        EXPECT_FALSE(Exists(In("after.txt"))) << name;
    }
    EXPECT_EQ(ReadText(dir / "escape.txt"), "outside");
    EXPECT_FALSE(Exists(dir / "x.txt"));
    // Harmless names that merely look odd still install.
    rec = Recorder();
    EXPECT_EQ(Run(StoredArchive({Entry("a..b.txt", "ok"), Entry("..name", "ok"), Entry("CONFIG.SYS", "ok")})), ExtractOk);
    EXPECT_TRUE(Exists(In("a..b.txt")));
}

TEST_F(DriverTest, OutputPathsThatDoNotFitAreRefused) {
    // Target, one separator and the name add up to 259, which with the terminating null fills a
    // 260-character buffer. With a target of 40 characters the name gets 259 - 40 - 1 = 218.
    std::string longName(259 - target.size() - 1, 'n');   // exactly fills 259 characters
    EXPECT_EQ(Run(StoredArchive({Entry(longName, "fits")})), ExtractOk) << longName.size();
    rec = Recorder();
    std::string tooLong = longName + "x";
    EXPECT_EQ(Run(StoredArchive({Entry(tooLong, "too long"), Entry("after.txt", "never")})), ExtractStopped);
    // No full path could be formed, so the report carries the entry's own name.
    EXPECT_EQ(rec.failures, std::vector<std::string>{tooLong});
    EXPECT_FALSE(Exists(In("after.txt")));
}

TEST_F(DriverTest, OutputThatCannotBeCreatedReportsTheFullPath) {
    MakeDirs(dir / "target/blocker");   // a folder where the file should go
    EXPECT_EQ(Run(StoredArchive({Entry("blocker", "x"), Entry("after.txt", "never")})), ExtractStopped);
    ASSERT_EQ(rec.failures.size(), 1u);
    // Here the path was formed and opening it failed, so the report shows the full path, unlike
    // the reports for a bad name or checksum.
    EXPECT_EQ(rec.failures[0], target + "\\blocker");
    EXPECT_FALSE(Exists(In("after.txt")));
}

TEST_F(DriverTest, OlderArchiveUsesTheSixteenBitChecksum) {
    // "RE~^" with "RSFX" at offsets 28..31 and a main header directly behind it.
    Bytes image(64, 0x90);
    memcpy(&image[28], "RSFX", 4);
    // These 13 bytes include their own length at offset 5, so the file block follows at 64 + 13 =
    // 77.
    Bytes main = {0x52, 0x45, 0x7E, 0x5E, 0x00, 13, 0, 0, 0, 0, 0, 0, 0};
    EntrySpec e = Entry("old.txt", "abc");
    e.autoChecksum = false;
    // The sum adds a byte and then rotates left by one bit: 0x61 gives 0xC2, adding 0x62 gives
    // 0x124 and then 0x248, adding 0x63 gives 0x2AB and then 0x556. The CRC-32 of "abc" would not
    // match.
    e.fileChecksum = 0x0556;
    // Run cannot be used, because its image has no "RSFX" at offset 28.
    WriteFile(installer, Concat(Concat(image, main), FileBlock(e)));
    char buf[260];
    strcpy(buf, target.c_str());
    ExtractReporter r = rec.reporter();
    EXPECT_EQ(ExtractPayload(&r, installer.c_str(), buf, languages), ExtractOk);
    EXPECT_EQ(ReadText(In("old.txt")), "abc");
}

#ifdef _WIN32
// Windows' own rules: a read-only file cannot be replaced, and names ignore case.
TEST_F(DriverTest, ReadOnlyFileInTheWayIsReportedAndKept) {
    MakeDirs(dir / "target");
    WriteFile(In("KSRN.EXE"), "installed earlier");
    ReadOnlyFile readOnly(In("KSRN.EXE"));
    // Some accounts and file systems let a read-only file be written; the refusal the test relies
    // on would not occur there, so it is skipped.
    if (!readOnly.WriteRefused()) GTEST_SKIP() << "a read-only file can be written here: " << readOnly.why();
    EXPECT_EQ(Run(StoredArchive({Entry("KSRN.EXE", "new program"), Entry("after.txt", "never")})), ExtractStopped);
    EXPECT_EQ(rec.failures, std::vector<std::string>{target + "\\KSRN.EXE"});
    EXPECT_EQ(ReadText(In("KSRN.EXE")), "installed earlier");
    EXPECT_FALSE(Exists(In("after.txt")));
}

TEST_F(DriverTest, SettingsFileFoundWhateverTheCaseOnDisk) {
    MakeDirs(dir / "target");
    WriteFile(In("ksrnzip.set"), "user settings");
    EXPECT_EQ(Run(StoredArchive({Entry("KSRNZIP.SET", "shipped")})), ExtractOk);
    EXPECT_EQ(ReadText(In("KSRNZIP.SET")), "user settings");
}

TEST_F(DriverTest, SettingsFileNamedInAnotherCaseKeepsTheUsersFile) {
    MakeDirs(dir / "target");
    WriteFile(In("KSRNZIP.SET"), "user settings");
    // Two spellings in one archive, both unlike the one on disk, must lead to the same kept file.
    EXPECT_EQ(Run(StoredArchive({Entry("ksrnzip.set", "shipped"), Entry("KsrnZip.Set", "shipped")})), ExtractOk);
    EXPECT_EQ(ReadText(In("KSRNZIP.SET")), "user settings");
}
#endif

}  // namespace
