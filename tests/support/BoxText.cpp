#include "tests/support/BoxText.h"

#include <QTextDocumentFragment>

QString BoxText::Plain(const QString& boxText)
{
    return QTextDocumentFragment::fromHtml(boxText).toPlainText().replace(QLatin1Char('\n'), QLatin1Char(' '));
}
