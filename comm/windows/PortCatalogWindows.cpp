#include "comm/PortCatalog.h"

#include <windows.h>

#include <setupapi.h>

#include <QString>

#include <algorithm>
#include <map>

namespace {

// The class Device Manager shows as "Ports (COM & LPT)".
constexpr GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string Utf8(const wchar_t* text, DWORD length)
{
    return QString::fromWCharArray(text, static_cast<qsizetype>(length)).toStdString();
}

// A text value of `key`; empty when it has none.
QString RegistryText(HKEY key, const wchar_t* name)
{
    wchar_t text[256] {};
    DWORD bytes = sizeof text - sizeof text[0];
    DWORD type = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) != ERROR_SUCCESS
        || type != REG_SZ)
        return {};
    return QString::fromWCharArray(text);
}

// The name Device Manager gives the port `device` is: "USB Serial Device",
// without the "(COM5)" it ends in, which the listing says already.
QString FriendlyName(HDEVINFO set, SP_DEVINFO_DATA& device, const QString& port)
{
    wchar_t text[256] {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(text),
                                             sizeof text - sizeof text[0], nullptr)
        || type != REG_SZ)
        return {};
    QString name = QString::fromWCharArray(text).trimmed();
    const QString suffix = QStringLiteral(" (") + port + QLatin1Char(')');
    if (name.endsWith(suffix, Qt::CaseInsensitive))
        name.chop(suffix.size());
    return name;
}

// The ports present, by their COM name, with the names Device Manager gives
// them. A port that no driver describes (Wine's) has none.
std::map<QString, QString> FriendlyNames()
{
    std::map<QString, QString> names;
    const HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return names;
    SP_DEVINFO_DATA device {};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const QString port = RegistryText(key, L"PortName");
        ::RegCloseKey(key);
        if (!port.isEmpty())
            names[port.toUpper()] = FriendlyName(set, device, port);
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return names;
}

} // namespace

// The COM ports Windows knows, as the serial drivers list them in the
// registry: each value is named after the driver's device and holds the
// port's name. (Qt's settings cannot read these: the value names hold "\".)
// The driver's device (\Device\Serial0) means nothing to a user: a port is
// described by the name Device Manager shows for it.
std::vector<PortCatalog::Entry> PortCatalog::Available()
{
    const std::map<QString, QString> friendlyNames = FriendlyNames();
    std::vector<Entry> entries;
    HKEY list = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &list)
        != ERROR_SUCCESS)
        return entries;
    for (DWORD index = 0;; ++index) {
        wchar_t device[256];
        wchar_t port[64];
        DWORD deviceLength = sizeof device / sizeof device[0];
        DWORD portBytes = sizeof port - sizeof port[0];
        DWORD type = 0;
        const LONG status = ::RegEnumValueW(list, index, device, &deviceLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(port), &portBytes);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        DWORD portLength = portBytes / sizeof port[0];
        while (portLength > 0 && port[portLength - 1] == L'\0')
            --portLength;
        const std::string name = Utf8(port, portLength);
        if (name.empty())
            continue;
        const auto friendly = friendlyNames.find(QString::fromStdString(name).toUpper());
        entries.push_back(
            {name, name, friendly == friendlyNames.end() ? std::string() : friendly->second.toStdString()});
    }
    ::RegCloseKey(list);
    // COM2 before COM10.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.path.size() != b.path.size() ? a.path.size() < b.path.size() : a.path < b.path;
    });
    return entries;
}
