#pragma once

#include <QString>

// What a box of the window says, as its reader sees it: its texts are rich
// text, so that a path keeps a line of its own.
class BoxText {
public:
    // The text of `boxText` without its markup, its lines joined by spaces.
    [[nodiscard]] static QString Plain(const QString& boxText);
};
