#include "comm/CommPort.h"
#include "comm/CommError.h"
#include "comm/PortName.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"

#include <QLockFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kGuardMs = 10000; // a guard against hangs, never a speed requirement

double CpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A port on a pseudo-terminal whose handler takes one character per
// notification, as the line assembler does, and records what it took.
class CommPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port.SetPortName(QString::fromStdString(terminal.Path()));
        port.SetInputLen(1);
        port.SetRThreshold(1);
        port.SetOnComm([this] {
            ++notifications;
            EXPECT_EQ(port.CommEvent(), ReceiveSource::kEventReceive);
            if (port.InBufferCount() > 0) {
                const std::string taken(port.Input());
                EXPECT_EQ(taken.size(), 1u);
                received += taken;
            }
            if (onEach)
                onEach();
        });
    }

    bool WaitForReceived(std::size_t count)
    {
        return QTest::qWaitFor([&] { return received.size() >= count; }, kGuardMs);
    }

    PseudoTerminal terminal;
    CommPort port;
    std::string received;
    int notifications = 0;
    std::function<void()> onEach;
};

TEST_F(CommPortTest, DeliversEveryByteInOrderOneCharacterPerNotification)
{
    port.SetPortOpen(true);
    std::string sent;
    for (int i = 0; i < 256; ++i)
        sent.push_back(static_cast<char>(i));
    sent += "$GPRMC,1*00\r\n";
    terminal.Write(sent);
    ASSERT_TRUE(WaitForReceived(sent.size()));
    EXPECT_EQ(received, sent);
    EXPECT_EQ(notifications, static_cast<int>(sent.size()));
    EXPECT_EQ(port.InBufferCount(), 0);
}

TEST_F(CommPortTest, LargeBurstArrivesWhole)
{
    port.SetPortOpen(true);
    std::string sent;
    for (int i = 0; sent.size() < 300000; ++i)
        sent += "$GPRMC," + std::to_string(i) + ",A*00\r\n";
    std::thread writer([&] { terminal.Write(sent); });
    const bool all = WaitForReceived(sent.size());
    writer.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(received, sent);
}

TEST_F(CommPortTest, InputWithoutReadLengthTakesEverythingWaiting)
{
    port.SetInputLen(0);
    port.SetOnComm([this] { received += port.Input(); });
    port.SetPortOpen(true);
    terminal.Write("abc\r\n");
    ASSERT_TRUE(WaitForReceived(5));
    EXPECT_EQ(received, "abc\r\n");
}

TEST_F(CommPortTest, NoThresholdMeansNoNotifications)
{
    port.SetRThreshold(0);
    port.SetPortOpen(true);
    terminal.Write("abc");
    QTest::qWait(200);
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(port.InBufferCount(), 3);
}

TEST_F(CommPortTest, NoNotificationAfterClose)
{
    port.SetPortOpen(true);
    onEach = [this] {
        if (received.size() == 3)
            port.SetPortOpen(false);
    };
    terminal.Write("abcdefgh");
    ASSERT_TRUE(WaitForReceived(3));
    QTest::qWait(200);
    EXPECT_EQ(received, "abc");
    EXPECT_EQ(notifications, 3);
    EXPECT_FALSE(port.PortOpen());
}

// A handler may read the Notification it is handed instead of the port: the
// same bytes, in order, one per notification, whatever the handler does to
// the port meanwhile.
struct NotificationCase {
    const char* label;
    std::size_t sent; // bytes written
    // Called after the handler took its character through the notification.
    void (*after)(CommPort& port, std::string& received);
    std::size_t expected; // bytes received in the end
};

const NotificationCase kNotificationCases[] = {
    // More than one read of the port and one turn of notifications.
    {"EveryByteOfALargeBurst", 300000, [](CommPort&, std::string&) {}, 300000},
    {"ClosedByTheHandler", 300000,
     [](CommPort& port, std::string& received) {
         if (received.size() == 70000)
             port.SetPortOpen(false);
     },
     70000},
    {"HandlerAlsoReadsThePort", 300000,
     [](CommPort& port, std::string& received) {
         if (received.size() % 1000 == 0)
             received += port.Input();
     },
     300000},
};

class NotificationTable : public ::testing::TestWithParam<NotificationCase> { };

TEST_P(NotificationTable, ServesEveryByteInOrderOnePerNotification)
{
    const NotificationCase& c = GetParam();
    PseudoTerminal terminal;
    CommPort port;
    port.SetPortName(QString::fromStdString(terminal.Path()));
    port.SetInputLen(1);
    port.SetRThreshold(1);
    std::string received;
    port.SetOnComm([&](CommPort::Notification& notification) {
        EXPECT_EQ(notification.CommEvent(), ReceiveSource::kEventReceive);
        if (notification.InBufferCount() == 0)
            return;
        const std::string_view taken = notification.Input();
        EXPECT_EQ(taken.size(), 1u);
        received += taken;
        c.after(port, received);
    });
    port.SetPortOpen(true);
    std::string sent;
    for (std::size_t i = 0; sent.size() < c.sent; ++i)
        sent += "$GPRMC," + std::to_string(i) + ",A*00\r\n";
    sent.resize(c.sent);
    // Written as room comes, and given up once the test has seen its end:
    // a port closed by the handler takes no more.
    std::jthread writer([&terminal, rest = std::string_view(sent)](std::stop_token stop) mutable {
        while (!rest.empty() && !stop.stop_requested())
            rest.remove_prefix(terminal.TryWrite(rest));
    });
    const bool all = QTest::qWaitFor([&] { return received.size() >= c.expected; }, kGuardMs);
    QTest::qWait(100); // nothing more may come
    writer.request_stop();
    writer.join();
    ASSERT_TRUE(all) << received.size() << " of " << c.expected;
    EXPECT_EQ(received.size(), c.expected);
    EXPECT_TRUE(received == sent.substr(0, c.expected)) << "bytes lost, repeated or out of order";
}

INSTANTIATE_TEST_SUITE_P(Handlers, NotificationTable, ::testing::ValuesIn(kNotificationCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CommPortTest, CloseDropsWaitingCharactersAndReopenReadsNewOnes)
{
    port.SetPortOpen(true);
    terminal.Write("abc");
    ASSERT_TRUE(WaitForReceived(3));
    port.SetPortOpen(false);
    port.SetPortOpen(false); // closing a closed port is harmless
    port.SetPortOpen(true);
    terminal.Write("xyz");
    ASSERT_TRUE(WaitForReceived(6));
    EXPECT_EQ(received, "abcxyz");
}

TEST_F(CommPortTest, OpeningAnOpenPortRaisesAndKeepsItOpen)
{
    port.SetPortOpen(true);
    try {
        port.SetPortOpen(true);
        FAIL() << "expected CommError";
    } catch (const CommError& error) {
        EXPECT_EQ(error.ErrorNumber(), CommError::PortAlreadyOpen);
    }
    EXPECT_TRUE(port.PortOpen());
    terminal.Write("ok");
    EXPECT_TRUE(WaitForReceived(2));
}

// The open of `path`: the error number raised, or 0 if it opened.
int OpenErrorNumber(const std::string& path, std::string* text = nullptr)
{
    CommPort port;
    port.SetPortName(QString::fromStdString(path));
    try {
        port.SetPortOpen(true);
    } catch (const CommError& error) {
        if (text)
            *text = error.what();
        EXPECT_FALSE(port.PortOpen());
        return error.ErrorNumber();
    }
    return 0;
}

// The tests run as root, who may open any device. A user who may not is made
// honestly: a child process gives up root for the unprivileged "nobody" (no
// supplementary groups) and opens the device itself; the error number and
// text come back through a pipe.
std::optional<std::pair<int, std::string>> OpenErrorNumberAsNobody(const std::string& path)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return std::nullopt;
    int channel[2];
    if (::pipe(channel) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(1);
        std::string text;
        const std::string report = std::to_string(OpenErrorNumber(path, &text)) + " " + text;
        const ssize_t written = ::write(channel[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string report;
    char chunk[512];
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        report.append(chunk, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty())
        return std::nullopt;
    const std::size_t space = report.find(' ');
    return std::make_pair(std::stoi(report.substr(0, space)), report.substr(space + 1));
}

enum class Device { Missing, MissingLocked, NotATerminal, RegularFile, Folder, Terminal };

struct OpenFailureCase {
    const char* name;
    Device device;
    bool heldOpen; // another open of the same device is in progress
    const char* group; // the device is given to this group, with rights for root and it alone; null: left as it is
    bool asNobody; // opened by a user without rights to the device
    int number;
    const char* textMentions;
    const char* textNeverSays;
};

class OpenFailureTable : public ::testing::TestWithParam<OpenFailureCase> { };

std::string PathOf(Device device, const PseudoTerminal& terminal, const TempFolder& folder)
{
    switch (device) {
    case Device::Missing:
        return "/dev/mmhook-no-such-port";
    case Device::MissingLocked:
        return "/dev/mmhook-locked-no-such-port";
    case Device::NotATerminal:
        return "/dev/null";
    case Device::RegularFile:
        return folder.PathOf("receiver.log");
    case Device::Folder:
        return folder.Path();
    case Device::Terminal:
        break;
    }
    return terminal.Path();
}

TEST_P(OpenFailureTable, RaisesItsNumberAndSaysWhatToCheck)
{
    const OpenFailureCase& c = GetParam();
    PseudoTerminal terminal;
    TempFolder folder;
    folder.Write("receiver.log", "$GPRMC,1\r\n");
    const std::string path = PathOf(c.device, terminal, folder);
    if (c.group) {
        const group* owner = ::getgrnam(c.group);
        ASSERT_TRUE(owner) << c.group;
        ASSERT_EQ(::chown(path.c_str(), 0, owner->gr_gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.group == std::string("root") ? 0600 : 0660), 0);
    }
    // The serial layer locks a device's name in /var/lock while it opens it:
    // another mmhook trying the same missing device at the same moment.
    QLockFile nameLock(QStringLiteral("/var/lock/LCK..mmhook-locked-no-such-port"));
    if (c.device == Device::MissingLocked)
        ASSERT_TRUE(nameLock.tryLock()) << "could not lock the name";
    CommPort holder;
    if (c.heldOpen) {
        holder.SetPortName(QString::fromStdString(path));
        holder.SetPortOpen(true);
    }
    std::string text;
    int number = 0;
    if (c.asNobody) {
        const auto outcome = OpenErrorNumberAsNobody(path);
        ASSERT_TRUE(outcome) << "could not open as the user nobody";
        std::tie(number, text) = *outcome;
    } else {
        number = OpenErrorNumber(path, &text);
    }
    EXPECT_EQ(number, c.number) << text;
    EXPECT_NE(text.find(c.textMentions), std::string::npos) << text;
    EXPECT_EQ(text.find(c.textNeverSays), std::string::npos) << text;
    if (c.heldOpen) {
        EXPECT_TRUE(holder.PortOpen()) << "the first open must be left alone";
    }
}

const OpenFailureCase kOpenFailureCases[] = {
    {"MissingPath", Device::Missing, false, nullptr, false, CommError::PortNotFound, "/dev/mmhook-no-such-port",
     "Permission"},
    {"MissingPathWhoseNameIsLocked", Device::MissingLocked, false, nullptr, false, CommError::PortNotFound,
     "/dev/mmhook-locked-no-such-port", "not allowed"},
    {"NotASerialDevice", Device::NotATerminal, false, nullptr, false, CommError::PortOpenFailed, "could not be opened",
     "Permission"},
    {"RegularFile", Device::RegularFile, false, nullptr, false, CommError::PortOpenFailed,
     "is not a serial device (it is a regular file)", "could not be opened"},
    {"Folder", Device::Folder, false, nullptr, false, CommError::PortOpenFailed,
     "is not a serial device (it is a folder)", "could not be opened"},
    {"SecondOpenOfTheSameDevice", Device::Terminal, true, nullptr, false, CommError::PortInUse,
     "--port gpsd://localhost", "Permission error"},
    {"DeviceOfAGroupTheUserIsNotIn", Device::Terminal, false, "dialout", true, CommError::PortAccessDenied,
     "usermod -aG dialout", "root"},
    // Joining the group root would give away far more than the device.
    {"DeviceOnlyRootMayOpen", Device::Terminal, false, "root", true, CommError::PortAccessDenied, "udev rule",
     "usermod"},
};

INSTANTIATE_TEST_SUITE_P(Devices, OpenFailureTable, ::testing::ValuesIn(kOpenFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the system tells, the in-use message names the program that holds
// the device: here a child of this test, which opens it as mmhook would.
TEST(CommPortInUseTest, NamesTheProgramThatHoldsTheDevice)
{
    PseudoTerminal terminal;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        CommPort holder;
        holder.SetPortName(QString::fromStdString(terminal.Path()));
        try {
            holder.SetPortOpen(true);
        } catch (...) {
            ::_exit(1);
        }
        const ssize_t written = ::write(ready[1], "x", 1);
        for (;;)
            ::pause();
        ::_exit(written == 1 ? 0 : 1);
    }
    ::close(ready[1]);
    char held = 0;
    const bool childHolds = ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
    std::string text;
    const int number = childHolds ? OpenErrorNumber(terminal.Path(), &text) : 0;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(childHolds) << "the child could not open the device";
    EXPECT_EQ(number, CommError::PortInUse) << text;
    EXPECT_NE(text.find("(process " + std::to_string(child) + ")"), std::string::npos) << text;
}

struct NameCase {
    const char* name;
    std::string bytes;
};

class PortNameTable : public ::testing::TestWithParam<NameCase> { };

// Every byte string comes back unchanged, and text stays readable as text.
TEST_P(PortNameTable, BytesComeBackUnchanged)
{
    const std::string& bytes = GetParam().bytes;
    const QString name = PortName::FromBytes(bytes);
    EXPECT_EQ(PortName::ToBytes(name), bytes);
    if (PortName::IsUtf8(bytes)) {
        EXPECT_EQ(name, QString::fromStdString(bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PortNameTable,
    ::testing::Values(NameCase {"Plain", "/dev/ttyUSB0"}, NameCase {"Utf8", "/dev/serial/by-id/usb-\xc3\xa9t\xc3\xa9"},
                      NameCase {"OutsideTheBasicPlane", "/tmp/\xf0\x9f\x9b\xb0"},
                      NameCase {"NotUtf8", "/tmp/gps-\xff\xfe"}, NameCase {"Latin1", "/tmp/karten-\xe4\xf6\xfc"},
                      NameCase {"EncodedSurrogate", "/tmp/\xed\xb3\xbf"}, NameCase {"Overlong", "/tmp/\xc0\xaf"},
                      NameCase {"CutSequence", "/tmp/\xe2\x82"}, NameCase {"NulInside", std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// A link to the device whose name is not UTF-8 is opened by its exact bytes.
TEST_F(CommPortTest, DeviceBehindALinkNamedInAnotherEncodingOpens)
{
    TempFolder folder;
    const std::string link = folder.PathOf("gps-\xff\xfe");
    ASSERT_EQ(::symlink(terminal.Path().c_str(), link.c_str()), 0);
    port.SetPortName(PortName::FromBytes(link));
    port.SetPortOpen(true);
    terminal.Write("$GPRMC,1*00\r\n");
    EXPECT_TRUE(WaitForReceived(13)) << received;
    EXPECT_EQ(received, "$GPRMC,1*00\r\n");
}

// The device going away mid-sentence: the port reports it once, closes
// itself, and the program neither dies nor spins on the dead device.
TEST_F(CommPortTest, DeviceLostClosesThePortOnceWithoutSpinning)
{
    QSignalSpy lost(&port, &CommPort::PortLost);
    port.SetPortOpen(true);
    terminal.Write("$GPRMC,12");
    ASSERT_TRUE(WaitForReceived(9));
    terminal.CloseSlave();
    terminal.CloseMaster();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lost.count() > 0; }, kGuardMs));
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(lost.first().at(0).toInt(), CommError::PortLost);

    const double before = CpuSeconds();
    QTest::qWait(500);
    const double spent = CpuSeconds() - before;
    EXPECT_EQ(lost.count(), 1);
    EXPECT_LT(spent, 0.25) << "the event loop must idle, not spin on the dead device";
}

TEST_F(CommPortTest, PortWorksAgainOnceTheDeviceIsBack)
{
    QSignalSpy lost(&port, &CommPort::PortLost);
    port.SetPortOpen(true);
    terminal.CloseSlave();
    terminal.CloseMaster();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lost.count() > 0; }, kGuardMs));

    PseudoTerminal replacement;
    port.SetPortName(QString::fromStdString(replacement.Path()));
    port.SetPortOpen(true);
    replacement.Write("back\r\n");
    ASSERT_TRUE(WaitForReceived(6));
    EXPECT_EQ(received, "back\r\n");
}

// Under an endless flood the event loop still runs other work between batches,
// and a close issued from it ends the notifications at once.
TEST_F(CommPortTest, FloodLeavesTheEventLoopFree)
{
    port.SetPortOpen(true);
    std::atomic<bool> flooding {true};
    std::thread writer([&] {
        const std::string chunk(4096, 'z');
        while (flooding)
            terminal.TryWrite(chunk);
    });
    ASSERT_TRUE(WaitForReceived(100000));
    bool timerRan = false;
    int notificationsAtClose = -1;
    QTimer::singleShot(0, [&] {
        timerRan = true;
        port.SetPortOpen(false);
        notificationsAtClose = notifications;
    });
    const bool ran = QTest::qWaitFor([&] { return timerRan; }, kGuardMs);
    QTest::qWait(100);
    flooding = false;
    writer.join();
    ASSERT_TRUE(ran) << "a queued event must run while input keeps coming";
    EXPECT_EQ(notifications, notificationsAtClose);
}

} // namespace
