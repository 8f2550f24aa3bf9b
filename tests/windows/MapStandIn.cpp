// A moving map of the old kind, for the Windows end-to-end test: it polls
// for mmfile.flg, then reads mmfile.dat with the C library (which does not
// share deletion, as such maps do not), and deletes the flag. Every line it
// reads must be whole: one of the lines of the log file given, with CR LF.
//
//   map-stand-in FOLDER LOGFILE SECONDS
//
// Prints how many hand-offs it read; fails if it read none or any was torn.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

namespace {

std::set<std::string> LinesOf(const char* path)
{
    std::set<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.insert(line + "\r\n");
    }
    return lines;
}

bool ReadWhole(const std::string& path, std::string& content)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char buffer[1024];
    const std::size_t count = std::fread(buffer, 1, sizeof buffer, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    content.assign(buffer, count);
    return !failed;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::cerr << "usage: map-stand-in FOLDER LOGFILE SECONDS\n";
        return 2;
    }
    const std::string folder = argv[1];
    const std::set<std::string> lines = LinesOf(argv[2]);
    const ULONGLONG end = ::GetTickCount64() + std::stoul(argv[3]) * 1000ULL;
    int read = 0;
    int torn = 0;
    while (::GetTickCount64() < end) {
        const std::string flag = folder + "\\mmfile.flg";
        if (::GetFileAttributesA(flag.c_str()) == INVALID_FILE_ATTRIBUTES) {
            ::Sleep(5);
            continue;
        }
        std::string content;
        if (ReadWhole(folder + "\\mmfile.dat", content)) {
            ++read;
            if (!lines.contains(content)) {
                if (torn++ == 0)
                    std::cerr << "torn: '" << content << "'\n";
            }
        }
        ::DeleteFileA(flag.c_str());
    }
    std::cout << read << " read, " << torn << " torn\n";
    return read > 0 && torn == 0 ? 0 : 1;
}
