// The by-id mapping on a folder laid out like /dev, with udev's relative links.
#include "comm/PortCatalog.h"
#include "tools/kit/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Link names as udev writes them under by-id, shared by the fixture and the mapping rows.
constexpr const char* kFtdiLink = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
constexpr const char* kUbloxLink = "usb-u-blox_AG_-_www.u-blox.com_u-blox_7_-_GPS_GNSS_Receiver-if00";

// dev/ttyUSB0, dev/ttyACM0, dev/ttyS0 and dev/ttyUSB1 stand in for devices;
// dev/serial/by-id holds links as udev writes them, plus the odd cases.
class PortCatalogFixture {
public:
    // The by-id folder is made first, which also creates dev/, before the empty device files and
    // links are written into it. Relative targets like "../../ttyUSB0" resolve from
    // dev/serial/by-id back to dev/. The Prolific link instead holds the device's full path.
    PortCatalogFixture()
    {
        fs::create_directories(ByIdFolder());
        for (const char* device : {"ttyUSB0", "ttyACM0", "ttyS0", "ttyUSB1", "ttyUSB2"})
            folder_.Write("dev/" + std::string(device), "");
        fs::create_symlink("../../ttyUSB0", ByIdFolder() + "/" + kFtdiLink);
        fs::create_symlink("../../ttyACM0", ByIdFolder() + "/" + kUbloxLink);
        fs::create_symlink(Device("ttyUSB1"), ByIdFolder() + "/usb-Prolific_Technology_Inc._USB-Serial-if00-port0");
        // One device with two links: the first by name is the one given.
        fs::create_symlink("../../ttyUSB2", ByIdFolder() + "/usb-Garmin_GPS_18x-if00-port0");
        fs::create_symlink("../../ttyUSB2", ByIdFolder() + "/usb-Garmin_GPS_18x-if01-port0");
        // A link read by its text alone: no device file behind it.
        fs::create_symlink("../../ttyUSB7", ByIdFolder() + "/usb-Gone_Receiver-if00");
        // A udev rule's own name for a device, pointing at the kernel device.
        fs::create_symlink("ttyACM0", Device("gps0"));
    }

    // Paths are built inside the fixture's own temporary folder, so StablePath is run on a tree
    // laid out like /dev but not on the real one.
    std::string Device(const std::string& name) const { return folder_.PathOf("dev/" + name); }
    std::string ByIdFolder() const { return folder_.PathOf("dev/serial/by-id"); }
    std::string Link(const std::string& name) const { return ByIdFolder() + "/" + name; }

private:
    TempFolder folder_;
};

// An empty expectedLink means StablePath must give back the device path it was given.
struct MappingCase {
    const char* name;
    const char* device; // under the fixture's dev/
    const char* expectedLink; // under dev/serial/by-id; empty: the device itself
};

class StablePathTable : public ::testing::TestWithParam<MappingCase> { };

TEST_P(StablePathTable, GivesTheLinkLeadingToTheDevice)
{
    // A fresh fixture is built for each row, so no row sees links or files another one made.
    const PortCatalogFixture fixture;
    const MappingCase& c = GetParam();
    const std::string device = fixture.Device(c.device);
    // The first character is tested to tell an empty expectedLink from a link name.
    const std::string expected = *c.expectedLink ? fixture.Link(c.expectedLink) : device;
    EXPECT_EQ(PortCatalog::StablePath(device, fixture.ByIdFolder()), expected);
}

// gps0 is itself a link to ttyACM0, yet it maps to the u-blox link. ttyUSB7 has no device file,
// and its dangling link is still found by its target text. ttyS0 has no link and ttyUSB9 does not
// exist, so each comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Devices, StablePathTable,
    ::testing::Values(
        MappingCase {"UsbSerialAdapter", "ttyUSB0", kFtdiLink}, MappingCase {"UsbReceiver", "ttyACM0", kUbloxLink},
        MappingCase {"AbsoluteLinkTarget", "ttyUSB1", "usb-Prolific_Technology_Inc._USB-Serial-if00-port0"},
        MappingCase {"TwoLinksGiveTheFirstByName", "ttyUSB2", "usb-Garmin_GPS_18x-if00-port0"},
        MappingCase {"DeviceReachedThroughAnotherLink", "gps0", kUbloxLink},
        MappingCase {"MatchedByTheLinkTextAlone", "ttyUSB7", "usb-Gone_Receiver-if00"},
        MappingCase {"BuiltInPortWithoutLink", "ttyS0", ""}, MappingCase {"DeviceNotPresent", "ttyUSB9", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A by-id folder that does not exist, here the never-created comm/by-path, or an empty folder path
// leaves the device path unchanged.
TEST(PortCatalogTest, NoByIdFolderGivesTheDevice)
{
    const PortCatalogFixture fixture;
    EXPECT_EQ(PortCatalog::StablePath(fixture.Device("ttyUSB0"), fixture.Device("comm/by-path")),
              fixture.Device("ttyUSB0"));
    EXPECT_EQ(PortCatalog::StablePath("/dev/ttyUSB0", ""), "/dev/ttyUSB0");
}

// entry holds, in order, the path to show, the device it leads to and the details, as the rows'
// brace lists give them.
struct LineCase {
    const char* name;
    PortCatalog::Entry entry;
    const char* line;
};

class LineTable : public ::testing::TestWithParam<LineCase> { };

// Line gives the path, then the device in parentheses only when it differs from the path, then any
// details, each part two spaces apart; empty details add nothing.
TEST_P(LineTable, NamesThePathFirst)
{
    EXPECT_EQ(GetParam().entry.Line(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LineTable,
    ::testing::Values(
        LineCase {"LinkDeviceAndDetails",
                  {"/dev/serial/by-id/usb-FTDI-if00-port0", "/dev/ttyUSB0", "FT232R USB UART, FTDI, USB 0403:6001"},
                  "/dev/serial/by-id/usb-FTDI-if00-port0  (/dev/ttyUSB0)  FT232R USB UART, FTDI, USB 0403:6001"},
        LineCase {"DeviceOnlyOnce", {"/dev/ttyS0", "/dev/ttyS0", "16550A"}, "/dev/ttyS0  16550A"},
        LineCase {"NothingKnown", {"/dev/ttyS1", "/dev/ttyS1", ""}, "/dev/ttyS1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Listing ends every entry's Line with "\n", and an empty list gives the command-line NoPorts text
// with its own newline instead of an empty string.
TEST(PortCatalogTest, ListingHasOneLinePerPortOrSaysThereIsNone)
{
    EXPECT_EQ(PortCatalog::Listing({}), PortCatalog::NoPorts(Voice::CommandLine) + "\n");
    EXPECT_EQ(PortCatalog::Listing({{"/dev/serial/by-id/usb-FTDI-if00-port0", "/dev/ttyUSB0", "FTDI"},
                                    {"/dev/ttyS0", "/dev/ttyS0", ""}}),
              "/dev/serial/by-id/usb-FTDI-if00-port0  (/dev/ttyUSB0)  FTDI\n/dev/ttyS0\n");
}

} // namespace
