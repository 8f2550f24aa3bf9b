/*
 * Lists serial ports through QSerialPortInfo. Each entry gets its by-id link as path when
 * StablePath finds one, the kernel device, and a comma-joined details line.
 */
#include "comm/PortCatalog.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace {

// Four lower-case hex digits, as lsusb and udev write USB identifiers.
std::string UsbId(quint16 id)
{
    // A vendor id of 0x67b, for example, becomes "067b".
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
    // The manufacturer is skipped when it equals the description, so the same words do not show
    // twice; empty items are dropped by Append.
    if (port.manufacturer() != port.description())
        Append(details, port.manufacturer().toStdString());
    if (port.hasVendorIdentifier() && port.hasProductIdentifier())
        Append(details, "USB " + UsbId(port.vendorIdentifier()) + ":" + UsbId(port.productIdentifier()));
    if (!port.serialNumber().isEmpty())
        Append(details, "serial number " + port.serialNumber().toStdString());
    return details;
}

} // namespace

std::vector<PortCatalog::Entry> PortCatalog::Available()
{
    std::vector<Entry> entries;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        const std::string device = port.systemLocation().toStdString();
        entries.push_back({StablePath(device, std::string(kByIdFolder)), device, DetailsOf(port)});
    }
    // Sorted after StablePath has run, so entries are ordered by the name the user gives --port
    // rather than by kernel device.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}
