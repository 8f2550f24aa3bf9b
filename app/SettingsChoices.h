#pragma once

#include "app/Settings.h"
#include "ui/RememberedChoices.h"

// The window's choices kept in the settings file.
class SettingsChoices final : public RememberedChoices {
public:
    // Keeps choices in `settings`, which outlives this.
    explicit SettingsChoices(Settings& settings);

    // Each writes its key of the settings file at once.
    bool KeepPort(const std::string& port, std::string* problem) override;
    bool KeepBaud(const LineSpeed& baud, std::string* problem) override;
    bool KeepFolder(const std::string& folder, std::string* problem) override;
    bool KeepGoAtStart(bool on, std::string* problem) override;
    bool KeepReconnect(bool on, std::string* problem) override;
    bool KeepAnyTalker(bool on, std::string* problem) override;

    // The value in the file, whatever --go said for this run.
    [[nodiscard]] bool GoAtStart() const override;

    // The settings file's path.
    [[nodiscard]] QString Where() const override;

private:
    Settings& settings_;
};
