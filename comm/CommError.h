#pragma once

#include <stdexcept>
#include <string>

// A failure of the serial component, raised as an exception (or sent with
// CommPort::PortLost): a number the user can quote and a text that says what
// went wrong and what to check.
class CommError : public std::runtime_error {
public:
    // The component's error numbers.
    enum Number {
        PortNotFound = 8002, // no device at the port's path
        PortAlreadyOpen = 8005, // "Go" on a port that is already open
        PortAccessDenied = 8010, // the user may not open the device
        PortInUse = 8012, // another program holds the device
        PortOpenFailed = 8015, // the device refused to open or to take the line settings
        PortLost = 8020, // the open device failed or went away (unplugged)
        ConnectionRefused = 8030, // nothing listens at HOST:PORT (server or app not running, wrong port)
        HostNotFound = 8031, // the host name does not resolve
        ConnectionLost = 8032, // the network source closed the connection or the network failed while open
        AddressInUse = 8033, // udp:// could not listen: the port is taken or the address is not this machine's
        SourceUnreachable = 8034, // the network source could not be reached for another reason (no route, timeout)
        SourceSilent = 8035, // no fresh position for --stale seconds; the hand-off files are removed
        FolderUnusable = 8040, // the hand-off folder is missing, or files there can be neither created nor written
        FolderTaken = 8041, // another mmhook hands off in the same folder
        HandoffFailed = 8042, // a hand-off could not be written while running (disk full, folder gone, permissions)
        FilesNotRemoved = 8043, // the folder refused to delete the hand-off files; they were emptied instead
    };

    // An error with `number` and the user-facing `text`.
    CommError(int number, const std::string& text)
        : std::runtime_error(text)
        , number_(number)
    {
    }

    // The error's number.
    [[nodiscard]] int ErrorNumber() const { return number_; }

private:
    int number_;
};
