#pragma once

#include "pipeline/ExchangeFile.h"

#include <optional>
#include <string>
#include <string_view>

// The two files through which the moving-map host takes each accepted sentence:
// mmfile.dat holds the sentence and CR LF, mmfile.flg holds "x" CR LF and is
// written after mmfile.dat is complete. Both live in one folder, which may
// hold the user's own files too: only the two hand-off files (in any letter
// case) and this program's temporary files are ever removed.
class HandoffFiles {
public:
    // What a clean-up achieved, from best to worst.
    enum class Removal {
        Removed, // no hand-off file stands any more (or none was there)
        Emptied, // the folder refused to delete some; they were emptied instead
        Failed, // one could be neither deleted nor emptied, or the folder not read
    };

    // Hand-off files in `folder` (relative names resolve against the working directory).
    explicit HandoffFiles(std::string folder = ".");

    // The folder, "." when none was given.
    [[nodiscard]] const std::string& Folder() const { return folder_; }

    // Hands `line` off: replaces mmfile.dat with the line and CR LF, then writes
    // mmfile.flg (each written in place instead where the folder refuses new
    // files but the file is writable). Stops at the first failed step and
    // returns false; leaves no temporary file and no file open either way,
    // never blocks and never writes through a link. Allocates nothing once
    // the longest line so far has been written.
    [[nodiscard]] bool Write(std::string_view line);

    // Why the last Write failed: the file and the system's reason, such as
    // "cannot write '/data/mmfile.dat': No space left on device".
    [[nodiscard]] std::string FailureReason() const;

    // Removes mmfile.dat and mmfile.flg in any letter case (files and links,
    // never a folder nor what a link points to), and the temporary files of
    // this program or of an earlier run that has ended. A regular file the
    // folder refuses to delete is emptied in place instead, so no position
    // stays behind. Nothing else in the folder is touched.
    [[nodiscard]] Removal RemoveAll() const;

    // True for the names RemoveAll may remove: mmfile.dat and mmfile.flg in
    // any letter case, and temporary names "mmfile.<pid>.<n>.tmp".
    [[nodiscard]] static bool IsHandoffName(std::string_view name);

    // Nothing if hand-offs can be written in the folder: it is a folder, and
    // this program may create files there or may write both mmfile.dat and
    // mmfile.flg already there. Otherwise a text naming the folder and what
    // to change. Leaves nothing behind in the folder.
    [[nodiscard]] std::optional<std::string> FolderProblem() const;

private:
    std::string folder_;
    ExchangeFile data_;
    ExchangeFile flag_;
    std::string record_;
    const ExchangeFile* failed_ = nullptr;
};
