#include "comm/PortCatalog.h"

#include "pipeline/Remedy.h"

#include <QDir>
#include <QFileInfo>

namespace {

// True if the link at `link` leads to `device`. udev's links are relative
// ("../../ttyUSB0"), so the target is compared as a cleaned absolute path; a
// device reached through further links is matched by its canonical path.
bool LeadsTo(const QFileInfo& link, const QString& device)
{
    const QString target = QDir::cleanPath(link.symLinkTarget());
    if (target == QDir::cleanPath(device))
        return true;
    const QString canonical = QFileInfo(device).canonicalFilePath();
    return !canonical.isEmpty() && link.canonicalFilePath() == canonical;
}

} // namespace

std::string PortCatalog::Entry::Line() const
{
    std::string line = path;
    if (device != path)
        line += "  (" + device + ")";
    if (!details.empty())
        line += "  " + details;
    return line;
}

std::string PortCatalog::NoPorts(Voice voice)
{
    return "No serial ports found. Plug the receiver in, or read it through gpsd or the network ("
        + Remedy::WhereSourcesAre(voice) + ").";
}

std::string PortCatalog::Listing(const std::vector<Entry>& ports)
{
    if (ports.empty())
        return NoPorts() + "\n";
    std::string listing;
    for (const Entry& port : ports)
        listing += port.Line() + "\n";
    return listing;
}

std::string PortCatalog::StablePath(const std::string& device, const std::string& byIdFolder)
{
    const QDir folder(QString::fromStdString(byIdFolder));
    const QString wanted = QString::fromStdString(device);
    // Sorted by name so a device with several links always gets the same one.
    for (const QFileInfo& link : folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (link.isSymLink() && LeadsTo(link, wanted))
            return link.absoluteFilePath().toStdString();
    }
    return device;
}
