#pragma once

#include <QString>
#include <QStringList>

class QLabel;

// What a box of the window says, as its reader sees it: its texts are rich
// text, so that a path keeps a line of its own.
class BoxText {
public:
    // The text of `boxText` without its markup, its lines joined by spaces.
    [[nodiscard]] static QString Plain(const QString& boxText);

    // The lines of `label` as it lays its rich text out at its width, each
    // as its text.
    [[nodiscard]] static QStringList LaidOutLines(const QLabel& label);
};
