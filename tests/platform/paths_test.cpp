/*
 * Checks how Paths chooses the data root and how Bundle chooses its resource folder. The root
 * comes from the configure argument, then VISTLE_DATA_DIR, then an absolute XDG_DATA_HOME plus
 * "/vistle", then HOME plus "/.local/share/vistle". Documents, Library/Preferences and
 * Library/Keychain under the root are created with mode 0700. Later environment changes do not
 * move a root once it is in use, and configure with a different root is refused.
 */
#include "Foundation/Paths.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "Foundation/Bundle.h"
#include "support/temp_dir.h"

using foundation::Bundle;
using foundation::Paths;

// The root is chosen once per process: every test runs in a process of its
// own and sets the environment before the first call.

namespace {

// Besides the 0777 mask, which drops the type and special bits, this asserts that the path is a
// directory.
mode_t folderMode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
    return st.st_mode & 0777;
}

}  // namespace

TEST(PathsTest, TheOptionComesFirstAndTheLayoutIsCreatedPrivate) {
    TempDir option;
    TempDir env;
    // The variable is set as well, so the test shows that the configure argument wins over it.
    setenv("VISTLE_DATA_DIR", env.path().c_str(), 1);
    std::string error;
    ASSERT_TRUE(Paths::configure(option.path() + "/data", &error)) << error;
    EXPECT_EQ(Paths::dataRoot(), option.path() + "/data");
    EXPECT_EQ(Paths::documentsDirectory(), option.path() + "/data/Documents");
    EXPECT_EQ(Paths::preferencesDirectory(), option.path() + "/data/Library/Preferences");
    EXPECT_EQ(Paths::keychainDirectory(), option.path() + "/data/Library/Keychain");
    EXPECT_EQ(folderMode(Paths::documentsDirectory()), 0700u);
    EXPECT_EQ(folderMode(Paths::preferencesDirectory()), 0700u);
    EXPECT_EQ(folderMode(Paths::keychainDirectory()), 0700u);
}

TEST(PathsTest, TheEnvironmentWhenNoOptionIsGiven) {
    TempDir env;
    setenv("VISTLE_DATA_DIR", env.path().c_str(), 1);
    // A nonexistent XDG folder is set alongside, so the test shows that VISTLE_DATA_DIR wins over
    // it. An empty argument counts as no option.
    setenv("XDG_DATA_HOME", "/nonexistent-xdg", 1);
    std::string error;
    ASSERT_TRUE(Paths::configure("", &error)) << error;
    EXPECT_EQ(Paths::dataRoot(), env.path());
}

TEST(PathsTest, TheXdgDataFolderWhenNothingElseIsSet) {
    TempDir xdg;
    unsetenv("VISTLE_DATA_DIR");
    setenv("XDG_DATA_HOME", xdg.path().c_str(), 1);
    // With no configure call, the first query picks the root and creates the whole layout, as the
    // Keychain folder check shows.
    EXPECT_EQ(Paths::dataRoot(), xdg.path() + "/vistle");
    EXPECT_EQ(folderMode(xdg.path() + "/vistle/Library/Keychain"), 0700u);
}

TEST(PathsTest, HomeWhenTheXdgFolderIsUnsetOrRelative) {
    TempDir home;
    unsetenv("VISTLE_DATA_DIR");
    setenv("XDG_DATA_HOME", "relative/xdg", 1);  // ignored, as the XDG rules say
    setenv("HOME", home.path().c_str(), 1);
    EXPECT_EQ(Paths::dataRoot(), home.path() + "/.local/share/vistle");
}

TEST(PathsTest, ChosenOnceSoALaterHomeChangeMovesNothing) {
    TempDir home;
    TempDir later;
    unsetenv("VISTLE_DATA_DIR");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", home.path().c_str(), 1);
    // This first query fixes the root, so the later HOME and VISTLE_DATA_DIR changes have no
    // effect.
    const std::string documents = Paths::documentsDirectory();
    // The app points HOME at Documents for adb.
    setenv("HOME", documents.c_str(), 1);
    setenv("VISTLE_DATA_DIR", later.path().c_str(), 1);
    EXPECT_EQ(Paths::documentsDirectory(), documents);
    EXPECT_EQ(Paths::dataRoot(), home.path() + "/.local/share/vistle");
    std::string error;
    // A different root after the choice is refused with "already in use", while naming the chosen
    // root again is accepted.
    EXPECT_FALSE(Paths::configure(later.path(), &error));
    EXPECT_NE(error.find("already in use"), std::string::npos) << error;
    EXPECT_TRUE(Paths::configure(Paths::dataRoot(), &error)) << "naming the same root again is fine";
}

TEST(PathsTest, ARelativeOptionIsMadeAbsoluteAtOnce) {
    TempDir cwd;
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    std::string error;
    ASSERT_TRUE(Paths::configure("rel/data", &error)) << error;
    ASSERT_EQ(chdir("/"), 0);  // as the app does at launch
    // The relative argument was resolved against the working directory at configure time, so it
    // still points under cwd after the chdir to "/".
    EXPECT_EQ(Paths::dataRoot(), cwd.path() + "/rel/data");
    EXPECT_EQ(folderMode(cwd.path() + "/rel/data/Documents"), 0700u);
}

TEST(BundleTest, ResourceFolderFromTheOptionTheEnvironmentOrTheExecutable) {
    TempDir env;
    setenv("VISTLE_BUNDLE_DIR", env.path().c_str(), 1);
    std::string error;
    // With an empty argument, VISTLE_BUNDLE_DIR gives the resource folder, and pathForResource
    // joins it to the name with "/".
    ASSERT_TRUE(Bundle::configureMain("", &error)) << error;
    EXPECT_EQ(Bundle::main().resourcePath(), env.path());
    EXPECT_EQ(Bundle::main().pathForResource("vistle-server"), env.path() + "/vistle-server");
    EXPECT_EQ(Bundle::main().displayName(), "Vistle");
    EXPECT_FALSE(Bundle::main().identifier().empty());
    EXPECT_EQ(Bundle::main().localizedString("Connect"), "Connect");
    // Once the main bundle is configured, naming another folder fails.
    EXPECT_FALSE(Bundle::configureMain("/elsewhere", &error));
}

TEST(BundleTest, TheExecutablesFolderByDefault) {
    unsetenv("VISTLE_BUNDLE_DIR");
    char self[4096] = {};
    // readlink does not write a terminating NUL. The zeroed buffer and the size minus one leave
    // one in place, and the folder is the text before the last '/'.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    std::string folder(self);
    folder = folder.substr(0, folder.find_last_of('/'));
    EXPECT_EQ(Bundle::main().resourcePath(), folder);
}
