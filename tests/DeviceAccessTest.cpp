#include "comm/DeviceAccess.h"
#include "tools/kit/TempFolder.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

namespace {

TEST(DeviceAccessTest, NamesTheGroupThatOwnsTheDevice)
{
    TempFolder folder;
    folder.Write("ttyFAKE", "");
    const group* dialout = ::getgrnam("dialout");
    const gid_t gid = dialout ? dialout->gr_gid : ::getgid();
    const std::string name = dialout ? "dialout" : ::getgrgid(gid)->gr_name;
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
    EXPECT_EQ(advice.find("usermod"), std::string::npos);
    EXPECT_NE(advice.find("/dev/mmhook-no-such-port"), std::string::npos);
}

} // namespace
