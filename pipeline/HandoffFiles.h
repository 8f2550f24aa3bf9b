#pragma once

#include "pipeline/ExchangeFile.h"
#include "pipeline/FolderLock.h"
#include "pipeline/FolderPathWatch.h"
#include "pipeline/Voice.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The two files through which the moving-map host takes each accepted sentence:
// mmfile.dat holds the sentence and CR LF, mmfile.flg holds "x" CR LF and is
// written after mmfile.dat is complete. Both live in one folder, which may
// hold the user's own files too: only the two hand-off files (in any letter
// case) and this program's temporary files are ever removed. Nothing is
// written or removed but in a folder this program has claimed (FolderLock),
// through the claimed folder's handle, so that two of them never hand off
// into, or clean up, one folder.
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

    // How the texts of a refusal name the way to another folder: by --dir
    // (the default) or by the window's menu.
    void SetVoice(Voice voice)
    {
        voice_ = voice;
        lock_.SetVoice(voice);
    }

    // Hands off in `folder` from now on; a claim on the old one is given up.
    void SetFolder(std::string folder);

    // Claims the folder: nothing if it is claimed now (also when it was
    // already), else a text naming the folder and why not: the mmhook that
    // holds it (HeldByAnother), or what keeps it from being claimed at all,
    // such as its being missing. A claimed folder the path no longer leads
    // to (renamed, removed, replaced) is given up, with this program's files
    // in it, for the one now at the path.
    [[nodiscard]] std::optional<std::string> Claim();

    // What this program reads, left with each claim for an mmhook refused
    // the folder to name.
    void SetClaimantReads(std::string reads) { lock_.SetReads(std::move(reads)); }

    // This program as its claim names it; nothing while the folder is not claimed.
    [[nodiscard]] std::optional<FolderLock::Claimant> Claimant() const { return lock_.Self(); }

    // Gives the claim up; nothing happens if it is not held.
    void Release() noexcept;

    // True while the folder is claimed.
    [[nodiscard]] bool Claimed() const { return lock_.Held(); }

    // Whether the last claim (Claim's, or a hand-off's) was refused because
    // another mmhook holds the folder now at the path.
    [[nodiscard]] bool HeldByAnother() const { return !refusal_.empty(); }

    // Hands `line` off: replaces mmfile.dat with the line and CR LF, then writes
    // mmfile.flg (each written in place instead where the folder refuses new
    // files but the file is writable). Stops at the first failed step and
    // returns false; leaves no temporary file and no file open either way,
    // never blocks and never writes through a link. Writes only in the
    // claimed folder, and only while the folder's path still leads there
    // (as of the last LookAtFolderPath that found the way unchanged, else
    // now); where it no longer does, the folder now at the path is claimed
    // in its stead if it can be. Allocates nothing once the longest line so
    // far has been written.
    [[nodiscard]] bool Write(std::string_view line);

    // Reads what the system has told of changes on the way to the folder by
    // its path. Until the next call, a hand-off trusts the path where
    // nothing was told and walks it where something was, so that a folder
    // renamed, removed or replaced before the call is never written through
    // its old name after it. Call it whenever input arrives: then a
    // sentence is never handed off into a folder its path had left before
    // the sentence's bytes came, at the cost of one read per arrival and
    // none per hand-off. Without a call, every hand-off walks the path.
    void LookAtFolderPath();

    // Why the last Write failed: the file and the system's reason, such as
    // "cannot write '/data/mmfile.dat': No space left on device".
    [[nodiscard]] std::string FailureReason() const;

    // The system's error number for the same failure (such as ENOSPC); 0
    // where it was no error of the system's (another mmhook holds the folder).
    [[nodiscard]] int FailureError() const;

    // Removes mmfile.dat and mmfile.flg in any letter case (files and links,
    // never a folder nor what a link points to), and the temporary files of
    // this program or of an earlier run that has ended. A regular file the
    // folder refuses to delete is emptied in place instead, so no position
    // stays behind. Nothing else in the folder is touched. Removes in the
    // claimed folder, or claims a free one for the removal alone; a folder
    // another mmhook holds is left alone (Removed: those files are its own).
    [[nodiscard]] Removal RemoveAll();

    // Nothing if hand-offs can be written in the folder: it is a folder, and
    // this program may create files there or may write both mmfile.dat and
    // mmfile.flg already there. Otherwise a text naming the folder and what
    // to change. Leaves nothing behind in the folder, and tries nothing in a
    // folder another mmhook holds.
    [[nodiscard]] std::optional<std::string> FolderProblem();

private:
    [[nodiscard]] bool FollowFolder();

    std::string folder_;
    FolderLock lock_;
    FolderPathWatch pathWatch_;
    bool pathTrusted_ = false; // nothing has changed on the way since the last look
    ExchangeFile data_;
    ExchangeFile flag_;
    std::string record_;
    const ExchangeFile* failed_ = nullptr;
    std::string refusal_; // another mmhook holds the folder now at the path
    int folderError_ = 0; // the folder at the path could not be claimed at all
    Voice voice_ = Voice::CommandLine;
};
