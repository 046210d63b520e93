// The named damaged installers of tests/fixtures/bad, each with the exact result it must give
// (results.txt beside them): the extraction's result, the files it leaves, what it reports, and
// the exit status of mksetup test.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/mksetup/commands.h"
#include "extract/driver.h"
#include "extract/selection.h"
#include "harden/harden_support.h"
#include "support/tempdir.h"

using namespace harden;

namespace {

// One line of results.txt, its columns in the order of these fields. Columns are split at blanks
// and lists at commas, so no name may contain either.
struct Fixture {
    std::string file;
    int result = -1;
    std::vector<std::string> installed, failures;
    int testExit = -1;
};

std::vector<std::string> SplitList(const std::string& s) {
    std::vector<std::string> items;
    // An empty list needs a visible sign, because reading by blanks would take the next column in
    // its place.
    if (s == "-") return items;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) items.push_back(item);
    return items;
}

std::vector<Fixture> ReadFixtures() {
    std::vector<Fixture> fixtures;
    std::ifstream in(std::string(KSRN_BAD_FIXTURES) + "/results.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::stringstream fields(line);
        Fixture f;
        std::string installed, failures;
        fields >> f.file >> f.result >> installed >> failures >> f.testExit;
        f.installed = SplitList(installed);
        f.failures = SplitList(failures);
        fixtures.push_back(f);
    }
    return fixtures;
}

// The owner is the vector given as the reporter's first member; each caption is copied into it as
// a string.
void Record(void* owner, const char* caption) { static_cast<std::vector<std::string>*>(owner)->push_back(caption); }

TEST(BadFixtures, EachGivesItsExactResult) {
    std::vector<Fixture> fixtures = ReadFixtures();
    // A results.txt that cannot be opened yields an empty list, and the loop below would then pass
    // without testing anything.
    ASSERT_GE(fixtures.size(), 6u);
    for (const Fixture& f : fixtures) {
        testsupport::TempDir dir;
        Surroundings around(dir.path());
        Bytes bytes;
        ASSERT_TRUE(testsupport::ReadFile(std::string(KSRN_BAD_FIXTURES) + "/" + f.file, &bytes)) << f.file;
        // The run works on a copy in a scratch folder, which keeps the fixture itself out of its
        // reach.
        testsupport::WriteFile(around.installer(), bytes);

        std::vector<std::string> failures;
        ExtractReporter reporter{&failures, nullptr, Record};
        char folder[PathBufferSize];
        snprintf(folder, sizeof folder, "%s", around.target().c_str());
        EXPECT_EQ(ExtractPayload(&reporter, around.installer().c_str(), folder, AllLanguages), f.result) << f.file;
        // Failures are compared in the order they were reported, so the list in results.txt must
        // keep that order.
        EXPECT_EQ(failures, f.failures) << f.file;
        std::vector<std::string> installed;
        for (const auto& [name, content] : ReadTree(around.target())) installed.push_back(name);
        std::vector<std::string> expected = f.installed;
        // ReadTree delivers the names sorted, so the order written in results.txt does not matter
        // for installed files.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(installed, expected) << f.file;
        EXPECT_EQ(around.Check(), "") << f.file;
        int testExit;
        {
            // The inner block ends this object's life before the comparison, so that a failure
            // message is not written while it is in force.
            QuietOutput quiet;
            testExit = TestInstaller(around.installer());
        }
        EXPECT_EQ(testExit, f.testExit) << f.file;
    }
}

}  // namespace
