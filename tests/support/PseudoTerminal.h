#pragma once

#include <string>
#include <string_view>

// A pseudo-terminal standing in for a GPS receiver: the test writes to the
// master side, the program under test opens the slave's path as its port.
// The test keeps the slave open too, so writes before the port opens are kept.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The slave's path, e.g. /dev/pts/3.
    const std::string& Path() const { return path_; }

    // Writes all of `bytes` to the master side (blocking while the terminal is full).
    void Write(std::string_view bytes);

    // Writes what fits without blocking; returns how many bytes went.
    std::size_t TryWrite(std::string_view bytes);

    // Closes the master side: to the port this is a device unplugged.
    void CloseMaster();

    // Closes the test's own hold on the slave side.
    void CloseSlave();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};
