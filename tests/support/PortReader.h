#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A reader of a serial port, as mmhook is one: opens the port by path and
// reads what arrives. Every wait is bounded by kTestGuard so a
// broken replay fails the test instead of hanging it.
class PortReader {
public:
    // Opens the port at `path`; check IsOpen().
    explicit PortReader(std::string path);
    ~PortReader();
    PortReader(const PortReader&) = delete;
    PortReader& operator=(const PortReader&) = delete;

    // Whether the port is open.
    bool IsOpen() const;

    // Reads until `count` bytes have come, the other side has gone, or the guard ran out.
    std::string Read(std::size_t count);

    // Reads until the other side has gone (the replay ended) or the guard ran out.
    std::string ReadToEnd();

    // Reads until at least `lines` CR LF line ends have come (or the other side has gone).
    std::string ReadLines(std::size_t lines);

    // Writes `bytes` to the port, as a reader that talks back; false if they could not all go.
    bool Write(std::string_view bytes);

    // Closes the port, as mmhook's Stop does.
    void Close();

    // Opens the port again, as mmhook's Go does.
    bool Reopen();

private:
    bool ReadSome(std::string& into, std::size_t most);

    std::string path_;
    int fd_ = -1;
};
