#pragma once

#include "pipeline/ExchangeFile.h"

#include <string>
#include <string_view>

// The two files through which the moving-map host takes each accepted sentence:
// mmfile.dat holds the sentence and CR LF, mmfile.flg holds "x" CR LF and is
// written after mmfile.dat is complete. Both live in one folder; every file
// named "mmfile.*" there belongs to the exchange and is removed on stop.
class HandoffFiles {
public:
    // Hand-off files in `folder` (relative names resolve against the working directory).
    explicit HandoffFiles(std::string folder = ".");

    // Hands `line` off: replaces mmfile.dat with the line and CR LF, then writes
    // mmfile.flg (each written in place instead where the folder refuses new
    // files but the file is writable). Stops at the first failed step and
    // returns false; leaves no temporary file and no file open either way,
    // never blocks and never writes through a link.
    [[nodiscard]] bool Write(std::string_view line);

    // Deletes every file or symbolic link in the folder that matches "mmfile.*";
    // folders and other kinds of entry are left alone. False if the folder
    // could not be read or an entry could not be deleted.
    [[nodiscard]] bool RemoveAll() const;

    // The folder the files are written in.
    [[nodiscard]] const std::string& Folder() const { return folder_; }

    // True for names the "mmfile.*" wildcard matches: "mmfile" alone or
    // "mmfile." followed by anything, ignoring letter case.
    [[nodiscard]] static bool MatchesPattern(std::string_view name);

private:
    std::string folder_;
    ExchangeFile data_;
    ExchangeFile flag_;
    std::string record_;
};
