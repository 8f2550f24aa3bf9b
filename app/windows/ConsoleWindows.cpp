#include "app/Console.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <iostream>

namespace {

// The console's output code page before the program set it; 0 while the
// program has set none.
UINT g_codePageFound = 0;

// A standard handle that leads somewhere: a console, a file, a pipe.
bool LeadsSomewhere(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool IsConsole(DWORD which)
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

// Leads the C runtime's descriptor `fd`, its stream and the standard handle
// `which` to the console the process is attached to.
void LeadToConsole(DWORD which, int fd, FILE* stream)
{
    if (!std::freopen("CONOUT$", "w", stream))
        return;
    if (::_fileno(stream) != fd)
        ::_dup2(::_fileno(stream), fd);
    std::setvbuf(stream, nullptr, _IONBF, 0);
    ::SetStdHandle(which, reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
}

} // namespace

// A GUI program started from a console gets none of its own; it attaches to
// its parent's, so --help, the --no-window log and errors appear where the
// user typed the command. A console written to reads UTF-8, as the program
// writes it, so that "…" and a folder's non-ASCII name show as written,
// until Release().
void Console::Attach()
{
    const bool outputLeads = LeadsSomewhere(STD_OUTPUT_HANDLE);
    const bool errorLeads = LeadsSomewhere(STD_ERROR_HANDLE);
    if ((!outputLeads || !errorLeads) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!outputLeads)
            LeadToConsole(STD_OUTPUT_HANDLE, 1, stdout);
        if (!errorLeads)
            LeadToConsole(STD_ERROR_HANDLE, 2, stderr);
        std::cout.clear();
        std::cerr.clear();
    }
    if (IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE)) {
        g_codePageFound = ::GetConsoleOutputCP();
        ::SetConsoleOutputCP(CP_UTF8);
    }
}

// Without a console or a redirection the message would be lost: a program
// started by a double-click shows it in a box.
void Console::TellStartError(const std::string& message)
{
    if (LeadsSomewhere(STD_ERROR_HANDLE)) {
        std::cerr << message;
        return;
    }
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), text.data(), length);
    ::MessageBoxW(nullptr, text.c_str(), L"mmhook", MB_OK | MB_ICONERROR);
}

void Console::Release()
{
    if (g_codePageFound != 0)
        ::SetConsoleOutputCP(g_codePageFound);
    g_codePageFound = 0;
}
