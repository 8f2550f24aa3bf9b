#pragma once

class CommPort;
class HandoffFiles;

// Opens the port for "Go" and closes it for "Stop" and for the window closing;
// closing also removes the hand-off files, so the host never takes a position
// from a receiver that is no longer being read.
class PortControl {
public:
    // Control of `port`, cleaning up `files` on stop.
    PortControl(CommPort& port, HandoffFiles& files)
        : port_(port)
        , files_(files)
    {
    }

    // Opens the port, taking one character per notification as soon as one
    // waits. Raises CommError when the port cannot be opened.
    void Start();

    // Closes the port, then deletes every mmfile.* file. Silent: a file that
    // cannot be deleted stays, and nothing is reported.
    void Stop() noexcept;

private:
    CommPort& port_;
    HandoffFiles& files_;
};
