#pragma once

#include <QString>

// Text for a label that wraps, in which a path or an address must not be
// broken: Qt breaks a line after any '/' or '\\', so "such as /" would end one
// line and "dev/ttyUSB0" begin the next.
class PathSafeText {
public:
    // `plain`, lines split at '\n', as rich text: a path in a long line gets a
    // line of its own, which is never wrapped, and the words around it lines
    // of theirs; a short line with a path is kept whole on one line.
    [[nodiscard]] static QString Html(const QString& plain);
};
