// Logging off, as Windows does it to a program, for the Windows tests: every
// top-level window of each running PROGRAM (mmhook.exe) is asked whether the session
// may end and then told that it ends; once they have all answered, the
// process is ended, as Windows may end it then. The hand-off files must be
// gone by that time.
//
//   session-end PROGRAM FOLDER
//
// Prints how many windows it told; fails if it found none or if mmfile.dat
// or mmfile.flg is left in FOLDER.
#include <windows.h>

#include <tlhelp32.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

std::vector<DWORD> ProcessesNamed(const wchar_t* name)
{
    std::vector<DWORD> found;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (::lstrcmpiW(entry.szExeFile, name) == 0)
            found.push_back(entry.th32ProcessID);
    }
    ::CloseHandle(snapshot);
    return found;
}

struct Search {
    DWORD process;
    std::vector<HWND> windows;
};

BOOL CALLBACK AddWindowOf(HWND window, LPARAM searchPointer)
{
    auto* search = reinterpret_cast<Search*>(searchPointer);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == search->process)
        search->windows.push_back(window);
    return TRUE;
}

// Windows waits a few seconds for each answer before it goes on.
LRESULT Tell(HWND window, UINT message, WPARAM ending)
{
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(window, message, ending, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &answer);
    return static_cast<LRESULT>(answer);
}

int EndSessionOf(DWORD process)
{
    Search search {process, {}};
    ::EnumWindows(AddWindowOf, reinterpret_cast<LPARAM>(&search));
    for (HWND window : search.windows)
        Tell(window, WM_QUERYENDSESSION, 0);
    for (HWND window : search.windows)
        Tell(window, WM_ENDSESSION, TRUE);
    if (const HANDLE handle = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process)) {
        ::TerminateProcess(handle, 1);
        ::WaitForSingleObject(handle, 10000);
        ::CloseHandle(handle);
    }
    return static_cast<int>(search.windows.size());
}

bool Exists(const std::string& path)
{
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::cerr << "usage: session-end PROGRAM FOLDER\n";
        return 2;
    }
    const std::string program = argv[1];
    const std::string folder = argv[2];
    int told = 0;
    for (DWORD process : ProcessesNamed(std::wstring(program.begin(), program.end()).c_str()))
        told += EndSessionOf(process);
    if (told == 0) {
        std::cerr << "no window of " << program << " to tell\n";
        return 1;
    }
    bool left = false;
    for (const char* name : {"\\mmfile.dat", "\\mmfile.flg"}) {
        if (Exists(folder + name)) {
            std::cerr << name + 1 << " is left after the session's end\n";
            left = true;
        }
    }
    std::cout << "told " << told << " window(s) the session ends\n";
    return left ? 1 : 0;
}
