/*
 * Tests foundation::UserDefaults, a JSON key-value store kept in a file. Each setter writes the
 * file at once with mode 0600, and a missing or damaged file reads as empty. A write that fails
 * stays in memory until synchronize succeeds. Integer and bool values can be read as each other.
 */
#include "Foundation/UserDefaults.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Foundation/Bundle.h"
#include "support/temp_dir.h"

using foundation::UserDefaults;

namespace {

// Reads the whole file; a missing file gives an empty string.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(UserDefaultsTest, MissingKeysReadZeroAndFalse) {
    TempDir tmp;
    UserDefaults defaults(tmp.path() + "/defaults.json");
    EXPECT_EQ(defaults.integerForKey("savedUserInterfaceStyle"), 0);
    EXPECT_FALSE(defaults.boolForKey("VistleMenubarGuideDidShow"));
    // synchronize succeeds with nothing changed, even though no file exists yet.
    EXPECT_TRUE(defaults.synchronize());
}

TEST(UserDefaultsTest, ValuesAreWrittenAtOnceAndSurviveARestart) {
    TempDir tmp;
    const std::string path = tmp.path() + "/defaults.json";
    {
        UserDefaults defaults(path);
        defaults.setInteger(2, "savedUserInterfaceStyle");
        defaults.setBool(true, "VistleMenubarGuideDidShow");
        // No synchronize: a change is on disk when the setter returns.
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    UserDefaults restarted(path);
    EXPECT_EQ(restarted.integerForKey("savedUserInterfaceStyle"), 2);
    EXPECT_TRUE(restarted.boolForKey("VistleMenubarGuideDidShow"));
    // Numbers and booleans read as each other.
    EXPECT_TRUE(restarted.boolForKey("savedUserInterfaceStyle"));
    EXPECT_EQ(restarted.integerForKey("VistleMenubarGuideDidShow"), 1);
    restarted.setInteger(0, "savedUserInterfaceStyle");
    // Writing 0 and reading it back through a new instance shows that zero reads as false.
    EXPECT_FALSE(UserDefaults(path).boolForKey("savedUserInterfaceStyle"));
}

TEST(UserDefaultsTest, ADamagedFileIsLoggedReadAsEmptyAndReplacedByTheNextChange) {
    TempDir tmp;
    const std::string path = tmp.path() + "/defaults.json";
    std::ofstream(path) << "{\"savedUserInterfaceStyle\": 2,";
    UserDefaults defaults(path);
    // Capture starts after construction and the damage message is still expected, so the file is
    // read and checked when the first value is asked for.
    testing::internal::CaptureStderr();
    EXPECT_EQ(defaults.integerForKey("savedUserInterfaceStyle"), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("not a JSON object"), std::string::npos) << log;
    // The next change writes a whole new file in place of the damaged text.
    defaults.setBool(true, "VistleMenubarGuideDidShow");
    EXPECT_TRUE(UserDefaults(path).boolForKey("VistleMenubarGuideDidShow"));
    EXPECT_NE(contentsOf(path).find("VistleMenubarGuideDidShow"), std::string::npos);
}

TEST(UserDefaultsTest, AFailedWriteIsKeptForSynchronize) {
    TempDir tmp;
    const std::string folder = tmp.path() + "/missing";
    // The folder does not exist, so every write fails until it is created.
    UserDefaults defaults(folder + "/defaults.json");
    testing::internal::CaptureStderr();
    defaults.setInteger(1, "savedUserInterfaceStyle");
    EXPECT_EQ(defaults.integerForKey("savedUserInterfaceStyle"), 1) << "kept in memory";
    EXPECT_FALSE(defaults.synchronize());
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Once the folder exists, synchronize writes the value that was kept in memory.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(folder + "/defaults.json").integerForKey("savedUserInterfaceStyle"), 1);
}

TEST(UserDefaultsTest, TheStandardDefaultsLiveInThePreferencesFolder) {
    TempDir tmp;
    setenv("VISTLE_DATA_DIR", tmp.path().c_str(), 1);  // this test's process only
    // standard() keeps its file under VISTLE_DATA_DIR in Library/Preferences, named after the main
    // bundle's identifier.
    UserDefaults::standard().setInteger(1, "savedUserInterfaceStyle");
    const std::string path =
            tmp.path() + "/Library/Preferences/" + foundation::Bundle::main().identifier() + ".json";
    EXPECT_EQ(UserDefaults(path).integerForKey("savedUserInterfaceStyle"), 1);
}
