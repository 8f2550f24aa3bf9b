#pragma once

#include <chrono>

// How a run ends once its port is closed and its hand-off files are gone: the
// log's last lines get a moment to reach standard error, and the process ends
// at once. Nothing left over may hold it up, such as a host-name lookup that
// still waits for a name server that does not answer, which Qt waits for when
// the application object goes.
class ProgramEnd {
public:
    // How long the log's last lines may take to be written; a reader that
    // takes none in that time gets none.
    static constexpr std::chrono::milliseconds kLogPatience {300};

    // Ends the process with `status`. The destructors still to run (the
    // application object's, the static ones) are skipped: standard output
    // holds nothing by then, a run writes only its log.
    [[noreturn]] static void Now(int status);
};
