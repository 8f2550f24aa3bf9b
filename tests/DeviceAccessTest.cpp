/*
 * Tests DeviceAccess on files made in a temporary folder: which group owns a device, what is
 * reported for a missing one, and the advice texts. Each advice case makes its own file and text
 * through a lambda. One parameterized test checks that the command-line voice names its remedy,
 * and that the window voice names a menu remedy and never contains "--". The case only root may
 * open is skipped unless the test runs as root.
 */
#include "comm/DeviceAccess.h"
#include "tools/kit/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

#include <grp.h>
#include <unistd.h>

namespace {

TEST(DeviceAccessTest, NamesTheGroupThatOwnsTheDevice)
{
    TempFolder folder;
    folder.Write("ttyFAKE", "");
    const group* dialout = ::getgrnam("dialout");
    // Without a dialout group the process's own group is used, so the test still runs; the
    // expected name follows the same choice.
    const gid_t gid = dialout ? dialout->gr_gid : ::getgid();
    const std::string name = dialout ? "dialout" : ::getgrgid(gid)->gr_name;
    // A uid of -1 leaves the owner as it is; only the group changes.
    ASSERT_EQ(::chown(folder.PathOf("ttyFAKE").c_str(), static_cast<uid_t>(-1), gid), 0);

    EXPECT_EQ(DeviceAccess::OwningGroup(folder.PathOf("ttyFAKE")), name);
    const std::string advice = DeviceAccess::PermissionAdvice(folder.PathOf("ttyFAKE"), "Permission denied");
    EXPECT_NE(advice.find(folder.PathOf("ttyFAKE")), std::string::npos);
    EXPECT_NE(advice.find("\"" + name + "\""), std::string::npos);
    EXPECT_NE(advice.find("usermod -aG " + name), std::string::npos);
}

TEST(DeviceAccessTest, MissingDeviceGivesNoGroupAndPlainAdvice)
{
    EXPECT_EQ(DeviceAccess::OwningGroup("/dev/mmhook-no-such-port"), "");
    EXPECT_FALSE(DeviceAccess::CanOpen("/dev/mmhook-no-such-port"));
    const std::string advice = DeviceAccess::PermissionAdvice("/dev/mmhook-no-such-port", "Permission denied");
    // With no owning group known, the advice offers no usermod command.
    EXPECT_EQ(advice.find("usermod"), std::string::npos);
    EXPECT_NE(advice.find("/dev/mmhook-no-such-port"), std::string::npos);
}

struct AdviceCase {
    const char* name;
    // The advice on a device or file `path` in `folder`, in `voice`.
    std::function<std::string(const TempFolder& folder, Voice voice)> advice;
    const char* commandLine; // how the command line names the remedy
    const char* window; // how the window does
};

const AdviceCase kAdvice[] = {
    {"OnlyRootMayOpen",
     [](const TempFolder& folder, Voice voice) {
         const std::string device = folder.Write("ttyROOT", "");
         // If the chown fails, the text "<not root>" is returned instead, so the expectations
         // below fail rather than pass on a file root does not own.
         return ::chown(device.c_str(), 0, 0) == 0 ? DeviceAccess::PermissionAdvice(device, "Permission denied", voice)
                                                   : std::string("<not root>");
     },
     "use --port gpsd://localhost", "choose gpsd on this computer: right-click, Source"},
    {"InUse", [](const TempFolder& folder, Voice voice) { return DeviceAccess::InUseAdvice(folder.Path(), voice); },
     "use --port gpsd://localhost", "choose gpsd on this computer: right-click, Source"},
    {"NotADevice",
     [](const TempFolder& folder, Voice voice) { return DeviceAccess::NotADevice(folder.Write("notes", ""), voice); },
     "(see --list-ports)", "choose the receiver's port: right-click, Source"},
};

class AdviceTable : public ::testing::TestWithParam<AdviceCase> { };

// The window names the menu item that mends it, never an option.
TEST_P(AdviceTable, NamesTheRemedyInTheReadersWords)
{
    const AdviceCase& c = GetParam();
    if (::geteuid() != 0 && std::string(c.name) == "OnlyRootMayOpen")
        GTEST_SKIP() << "needs root, to give the device to root";
    TempFolder folder;
    // The lambda runs again for the failure message; each run writes its file anew in the same
    // folder.
    EXPECT_NE(c.advice(folder, Voice::CommandLine).find(c.commandLine), std::string::npos)
        << c.advice(folder, Voice::CommandLine);
    const std::string window = c.advice(folder, Voice::Window);
    EXPECT_NE(window.find(c.window), std::string::npos) << window;
    EXPECT_EQ(window.find("--"), std::string::npos) << window;
}

INSTANTIATE_TEST_SUITE_P(Advice, AdviceTable, ::testing::ValuesIn(kAdvice),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
