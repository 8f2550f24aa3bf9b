#include "comm/PortCatalog.h"

#include "pipeline/Remedy.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

namespace {

// Four lower-case hex digits, as lsusb and udev write USB identifiers.
std::string UsbId(quint16 id)
{
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toStdString();
}

void Append(std::string& list, const std::string& item)
{
    if (item.empty())
        return;
    if (!list.empty())
        list += ", ";
    list += item;
}

std::string DetailsOf(const QSerialPortInfo& port)
{
    std::string details;
    Append(details, port.description().toStdString());
    if (port.manufacturer() != port.description())
        Append(details, port.manufacturer().toStdString());
    if (port.hasVendorIdentifier() && port.hasProductIdentifier())
        Append(details, "USB " + UsbId(port.vendorIdentifier()) + ":" + UsbId(port.productIdentifier()));
    if (!port.serialNumber().isEmpty())
        Append(details, "serial number " + port.serialNumber().toStdString());
    return details;
}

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

std::vector<PortCatalog::Entry> PortCatalog::Available()
{
    std::vector<Entry> entries;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        const std::string device = port.systemLocation().toStdString();
        entries.push_back({StablePath(device, std::string(kByIdFolder)), device, DetailsOf(port)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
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
