/*
 * Turns a box's rich text into what a reader sees. Plain strips the markup and joins the lines,
 * and LaidOutLines repeats the label's layout in a QTextDocument that uses the label's font and
 * content width.
 */
#include "tests/support/BoxText.h"

#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>

QString BoxText::Plain(const QString& boxText)
{
    return QTextDocumentFragment::fromHtml(boxText).toPlainText().replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QStringList BoxText::LaidOutLines(const QLabel& label)
{
    QTextDocument document;
    document.setDefaultFont(label.font());
    document.setDocumentMargin(0);
    document.setHtml(label.text());
    document.setTextWidth(label.contentsRect().width());
    static_cast<void>(document.size()); // lays it out
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i)
            lines.append(block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength()));
    }
    return lines;
}
