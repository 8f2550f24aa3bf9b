#include "app/Settings.h"

#include <QDir>
#include <QFile>

namespace {

// An XDG base folder: the environment's `variable` when it holds an absolute
// path, as desktops expect (a relative one is ignored), else `underHome` in
// the home folder.
QString BaseFolder(const char* variable, const char* underHome)
{
    const QString named = QFile::decodeName(qgetenv(variable));
    return !named.isEmpty() && QDir::isAbsolutePath(named) ? named : QDir::homePath() + "/" + underHome;
}

} // namespace

KeyFile::Style Settings::FileStyle()
{
    return KeyFile::Style::Escaped;
}

QString Settings::DefaultPath()
{
    return BaseFolder("XDG_CONFIG_HOME", ".config") + QStringLiteral("/mmhook/mmhook.conf");
}

QString Settings::DefaultStatePath()
{
    return BaseFolder("XDG_STATE_HOME", ".local/state") + QStringLiteral("/mmhook/state");
}
