#include "app/Settings.h"

#include <QDir>

namespace {

// A folder of the user's profile that the environment names, as Windows
// programs find it; `underHome` in the home folder where it names none.
QString ProfileFolder(const char* variable, const char* underHome)
{
    const QString named = qEnvironmentVariable(variable);
    return QDir::fromNativeSeparators(
        !named.isEmpty() && QDir::isAbsolutePath(named) ? named : QDir::homePath() + "/" + underHome);
}

} // namespace

// A Windows user writes dir=C:\Maps and means it; Windows' own INI reading
// knows no escapes either.
KeyFile::Style Settings::FileStyle()
{
    return KeyFile::Style::Literal;
}

// %APPDATA%\mmhook\mmhook.ini: the user's roaming settings, where Windows
// programs keep theirs.
QString Settings::DefaultPath()
{
    return ProfileFolder("APPDATA", "AppData/Roaming") + QStringLiteral("/mmhook/mmhook.ini");
}

// What the program learns for itself (the speed found) stays on this machine:
// %LOCALAPPDATA%\mmhook\state.
QString Settings::DefaultStatePath()
{
    return ProfileFolder("LOCALAPPDATA", "AppData/Local") + QStringLiteral("/mmhook/state");
}
