#pragma once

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

    // The folder the files are written in.
    const std::string& Folder() const { return folder_; }

    // Hands `line` off: replaces mmfile.dat with the line and CR LF, then writes
    // mmfile.flg. Stops at the first failed step and returns false; leaves no
    // temporary file and no file open either way.
    bool Write(std::string_view line);

    // Deletes every file or symbolic link in the folder that matches "mmfile.*";
    // folders and other kinds of entry are left alone. False if the folder
    // could not be read or an entry could not be deleted.
    bool RemoveAll() const;

    // True for names the "mmfile.*" wildcard matches: "mmfile" alone or
    // "mmfile." followed by anything, ignoring letter case.
    static bool MatchesPattern(std::string_view name);

private:
    int CreateTemporary(std::string& path);
    bool ReplaceDataFile(std::string_view line);
    bool WriteFlagFile() const;

    std::string folder_;
    std::string dataPath_;
    std::string flagPath_;
    std::string temporaryPrefix_;
    std::string record_;
    unsigned long temporaryCounter_ = 0;
};
