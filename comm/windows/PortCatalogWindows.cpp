#include "comm/PortCatalog.h"

#include <windows.h>

#include <QString>

#include <algorithm>

namespace {

std::string Utf8(const wchar_t* text, DWORD length)
{
    return QString::fromWCharArray(text, static_cast<qsizetype>(length)).toStdString();
}

} // namespace

// The COM ports Windows knows, as the serial drivers list them in the
// registry: each value is named after the driver's device and holds the
// port's name. (Qt's settings cannot read these: the value names hold "\".)
std::vector<PortCatalog::Entry> PortCatalog::Available()
{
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
        if (!name.empty())
            entries.push_back({name, name, Utf8(device, deviceLength)});
    }
    ::RegCloseKey(list);
    // COM2 before COM10.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.path.size() != b.path.size() ? a.path.size() < b.path.size() : a.path < b.path;
    });
    return entries;
}
