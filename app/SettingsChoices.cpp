/*
 * Hands each choice the window wants kept to the shared Settings, which checks it and rewrites
 * only that key's line at once; holding nothing but the reference, reads such as GoAtStart and
 * Where show what Settings holds now.
 */
#include "app/SettingsChoices.h"

SettingsChoices::SettingsChoices(Settings& settings)
    : settings_(settings)
{
}

// The result and the reason in `problem` come from Settings unchanged.
bool SettingsChoices::KeepPort(const std::string& port, std::string* problem)
{
    return settings_.SetPort(port, problem);
}

bool SettingsChoices::KeepBaud(const LineSpeed& baud, std::string* problem)
{
    return settings_.SetBaud(baud, problem);
}

bool SettingsChoices::KeepFolder(const std::string& folder, std::string* problem)
{
    return settings_.SetFolder(folder, problem);
}

bool SettingsChoices::KeepGoAtStart(bool on, std::string* problem)
{
    return settings_.SetGo(on, problem);
}

bool SettingsChoices::KeepReconnect(bool on, std::string* problem)
{
    return settings_.SetReconnect(on, problem);
}

bool SettingsChoices::KeepAnyTalker(bool on, std::string* problem)
{
    return settings_.SetAnyTalker(on, problem);
}

bool SettingsChoices::GoAtStart() const
{
    return settings_.Go();
}

QString SettingsChoices::Where() const
{
    return settings_.Path();
}
