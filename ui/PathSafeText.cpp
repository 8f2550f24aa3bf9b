#include "ui/PathSafeText.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

// A box never wraps a line this short, so a path in it stays with its words.
constexpr qsizetype kUnwrappedLine = 60;

// A path or an address, which a box must not break: a line may break after
// any '/' or '\\' in it.
[[nodiscard]] bool IsPath(const QString& word)
{
    const qsizetype start = word.indexOf(QRegularExpression(QStringLiteral("[^'\"(\\[]")));
    const QString bare = start < 0 ? QString() : word.mid(start);
    return bare.startsWith(QLatin1Char('/')) || bare.startsWith(QStringLiteral("~/"))
        || bare.startsWith(QStringLiteral("\\\\")) || bare.contains(QStringLiteral("://"))
        || QRegularExpression(QStringLiteral("^[A-Za-z]:\\\\")).match(bare).hasMatch();
}

// One line of a box; `whole`: never wrapped.
QString BoxLine(const QString& text, bool whole)
{
    if (text.isEmpty())
        return QStringLiteral("<div>&nbsp;</div>");
    return QStringLiteral("<div%1>%2</div>")
        .arg(whole ? QStringLiteral(" style=\"white-space:pre\"") : QString(), text.toHtmlEscaped());
}

} // namespace

QString PathSafeText::Html(const QString& plain)
{
    QString html;
    for (const QString& line : plain.split(QLatin1Char('\n'))) {
        const QStringList words = line.split(QLatin1Char(' '));
        const bool hasPath = std::any_of(words.begin(), words.end(), IsPath);
        if (!hasPath || line.size() <= kUnwrappedLine) {
            html += BoxLine(line, hasPath);
            continue;
        }
        QStringList prose;
        const auto endProse = [&] {
            if (!prose.isEmpty())
                html += BoxLine(prose.join(QLatin1Char(' ')), false);
            prose.clear();
        };
        for (const QString& word : words) {
            if (!IsPath(word)) {
                prose.append(word);
                continue;
            }
            endProse();
            html += BoxLine(word, true);
        }
        endProse();
    }
    return html;
}
