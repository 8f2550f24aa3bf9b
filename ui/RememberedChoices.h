#pragma once

#include "comm/LineSpeed.h"

#include <QString>

#include <string>

// Where the window keeps what the user chooses in its menu, so that the next
// start begins from it. The program gives it its settings file; the window
// needs nothing more of it than this.
class RememberedChoices {
public:
    virtual ~RememberedChoices() = default;

    // Each Keep stores one choice at once; false, with the reason in
    // `problem`, when it could not be kept.
    virtual bool KeepPort(const std::string& port, std::string* problem) = 0;
    virtual bool KeepBaud(const LineSpeed& baud, std::string* problem) = 0;
    virtual bool KeepFolder(const std::string& folder, std::string* problem) = 0;
    virtual bool KeepGoAtStart(bool on, std::string* problem) = 0;
    virtual bool KeepReconnect(bool on, std::string* problem) = 0;
    virtual bool KeepAnyTalker(bool on, std::string* problem) = 0;

    // Whether the port is opened at start, as kept.
    [[nodiscard]] virtual bool GoAtStart() const = 0;

    // Where the choices are kept, for the user to see.
    [[nodiscard]] virtual QString Where() const = 0;
};
