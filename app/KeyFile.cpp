#include "app/KeyFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace {

// One line of the file: its text and what ended it ("\n", "\r\n", "\r", or
// nothing for a last line without an end).
struct Line {
    QByteArray body;
    QByteArray end;
};

std::vector<Line> SplitLines(const QByteArray& text)
{
    std::vector<Line> lines;
    qsizetype start = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] != '\n' && text[at] != '\r')
            continue;
        const qsizetype endLength = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
        lines.push_back({text.mid(start, at - start), text.mid(at, endLength)});
        at += endLength - 1;
        start = at + 1;
    }
    if (start < text.size())
        lines.push_back({text.mid(start), {}});
    return lines;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The line without the spaces around it, and without the byte-order mark
// the reader skips at the start of a file.
QByteArray Trimmed(QByteArray body)
{
    if (body.startsWith("\xef\xbb\xbf"))
        body.remove(0, 3);
    return body.trimmed();
}

// What the reader makes of a line, as far as finding a key goes.
struct Shape {
    bool header = false;
    bool generalHeader = false; // [General], in any letter case
    QByteArray key; // empty unless the line gives a key
};

Shape ShapeOf(const QByteArray& body)
{
    const QByteArray trimmed = Trimmed(body);
    Shape shape;
    if (trimmed.startsWith('[')) {
        shape.header = true;
        const qsizetype close = trimmed.indexOf(']');
        const QByteArray name = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
        shape.generalHeader = name.compare("general", Qt::CaseInsensitive) == 0;
        return shape;
    }
    const qsizetype equals = trimmed.indexOf('=');
    if (!trimmed.startsWith(';') && equals > 0)
        shape.key = trimmed.left(equals).trimmed();
    return shape;
}

// Where the value of a key line starts and ends: after "=" and the spaces
// that follow it, up to a comment (";" outside double quotes) and the spaces
// before that. A backslash escapes the next character in the Escaped style
// only.
std::pair<qsizetype, qsizetype> ValueSpan(const QByteArray& body, KeyFile::Style style)
{
    qsizetype start = body.indexOf('=') + 1;
    while (start < body.size() && IsBlank(body[start]))
        ++start;
    qsizetype end = start;
    bool quoted = false;
    for (; end < body.size(); ++end) {
        if (body[end] == '\\' && style == KeyFile::Style::Escaped)
            ++end;
        else if (body[end] == '"')
            quoted = !quoted;
        else if (body[end] == ';' && !quoted)
            break;
    }
    end = std::min(end, body.size());
    while (end > start && IsBlank(body[end - 1]))
        --end;
    return {start, end};
}

// The line after which a new key goes: the last key line of the keys mmhook
// reads, else the [General] header; -1 for before the first section, or for
// the end of a file without sections (`atEnd`).
qsizetype InsertAfter(const std::vector<Line>& lines, bool& atEnd)
{
    qsizetype lastKey = -1;
    qsizetype generalHeader = -1;
    qsizetype firstHeader = -1;
    bool inGeneral = true;
    for (qsizetype i = 0; i < static_cast<qsizetype>(lines.size()); ++i) {
        const Shape shape = ShapeOf(lines[i].body);
        if (shape.header) {
            inGeneral = shape.generalHeader;
            if (firstHeader < 0)
                firstHeader = i;
            if (shape.generalHeader && generalHeader < 0)
                generalHeader = i;
        } else if (inGeneral && !shape.key.isEmpty()) {
            lastKey = i;
        }
    }
    atEnd = lastKey < 0 && generalHeader < 0 && firstHeader < 0;
    if (lastKey >= 0)
        return lastKey;
    return generalHeader >= 0 ? generalHeader : firstHeader - 1;
}

QByteArray Joined(const std::vector<Line>& lines)
{
    QByteArray text;
    for (const Line& line : lines)
        text += line.body + line.end;
    return text;
}

bool IsHexDigit(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The characters QSettings reads specially, anywhere in a value.
bool NeedsQuotes(const QString& value)
{
    if (value.startsWith(u' ') || value.endsWith(u' ') || value.startsWith(u'\t') || value.endsWith(u'\t'))
        return true;
    for (const QChar c : value) {
        if (c < u' ' || c == u'\x7f' || c == u'"' || c == u'\\' || c == u';' || c == u',' || c == u'=')
            return true;
    }
    return false;
}

// True when every backslash in `value` stands in a pair with the next.
bool BackslashesDoubled(const QString& value)
{
    for (qsizetype at = 0; at < value.size(); ++at) {
        if (value[at] != u'\\')
            continue;
        if (at + 1 == value.size() || value[at + 1] != u'\\')
            return false;
        ++at;
    }
    return true;
}

// The value of a key line in the Literal style.
QString LiteralOf(const QByteArray& body)
{
    const auto [start, end] = ValueSpan(body, KeyFile::Style::Literal);
    QByteArray value = body.mid(start, end - start);
    if (value.startsWith('"')) {
        const qsizetype close = value.indexOf('"', 1);
        value = value.mid(1, close < 0 ? -1 : close - 1);
    }
    QString text = QString::fromUtf8(value);
    if (BackslashesDoubled(text))
        text.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return text;
}

} // namespace

KeyFile::KeyFile(QString path, Style style)
    : path_(std::move(path))
    , style_(style)
{
}

QByteArray KeyFile::Literal(const QString& value)
{
    const bool needsQuotes = value.startsWith(u' ') || value.endsWith(u' ') || value.startsWith(u'\t')
        || value.endsWith(u'\t') || value.startsWith(u'"') || value.contains(u';');
    return needsQuotes && !value.contains(u'"') ? '"' + value.toUtf8() + '"' : value.toUtf8();
}

std::optional<QString> KeyFile::LiteralValue(const QByteArray& text, const QString& key)
{
    const QByteArray name = key.toUtf8();
    bool inGeneral = true;
    std::optional<QString> value;
    for (const Line& line : SplitLines(text)) {
        const Shape shape = ShapeOf(line.body);
        if (shape.header)
            inGeneral = shape.generalHeader;
        else if (inGeneral && !shape.key.isEmpty() && shape.key.compare(name, Qt::CaseInsensitive) == 0)
            value = LiteralOf(Trimmed(line.body));
    }
    return value;
}

QByteArray KeyFile::Escaped(const QString& value)
{
    // A leading "@" marks one of QSettings' typed values; "@@" stands for "@".
    const QString text = value.startsWith(u'@') ? u'@' + value : value;
    if (!NeedsQuotes(text))
        return text.toUtf8();
    static constexpr std::pair<char16_t, char> kNamed[]
        = {{u'\a', 'a'}, {u'\b', 'b'}, {u'\f', 'f'}, {u'\n', 'n'}, {u'\r', 'r'},
           {u'\t', 't'}, {u'\v', 'v'}, {u'"', '"'},  {u'\\', '\\'}};
    QByteArray escaped = "\"";
    bool afterHex = false; // a hex digit right after \xNN would be read as part of it
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        const auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                        [code](const auto& pair) { return pair.first == code; });
        if (named != std::end(kNamed)) {
            escaped += '\\';
            escaped += named->second;
        } else if (code < u' ' || code == u'\x7f' || (afterHex && IsHexDigit(code))) {
            escaped += "\\x" + QByteArray::number(code, 16);
            afterHex = true;
            continue;
        } else {
            escaped += QString(c).toUtf8();
        }
        afterHex = false;
    }
    return escaped + '"';
}

QByteArray KeyFile::WithValue(const QByteArray& text, const QString& key, const QString& value, Style style)
{
    std::vector<Line> lines = SplitLines(text);
    const QByteArray name = key.toUtf8();
    const QByteArray escaped = style == Style::Literal ? Literal(value) : Escaped(value);
    bool inGeneral = true;
    qsizetype found = -1;
    for (qsizetype i = 0; i < static_cast<qsizetype>(lines.size()); ++i) {
        const Shape shape = ShapeOf(lines[i].body);
        if (shape.header)
            inGeneral = shape.generalHeader;
        else if (inGeneral && shape.key == name)
            found = i;
    }
    if (found >= 0) {
        QByteArray& body = lines[static_cast<std::size_t>(found)].body;
        const auto [start, end] = ValueSpan(body, style);
        body = body.left(start) + escaped + body.mid(end);
        return Joined(lines);
    }
    const QByteArray lineEnd = lines.empty() || lines.front().end.isEmpty() ? QByteArray("\n") : lines.front().end;
    bool atEnd = false;
    const qsizetype after = InsertAfter(lines, atEnd);
    const auto at = static_cast<std::size_t>(atEnd ? static_cast<qsizetype>(lines.size()) : after + 1);
    if (at > 0 && lines[at - 1].end.isEmpty())
        lines[at - 1].end = lineEnd;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line {name + '=' + escaped, lineEnd});
    return Joined(lines);
}

std::optional<std::string> KeyFile::Set(const QString& key, const QString& value) const
{
    QFile file(path_);
    const bool existed = file.exists();
    QByteArray text;
    if (existed) {
        if (!file.open(QIODevice::ReadOnly))
            return file.errorString().toStdString();
        text = file.readAll();
        file.close();
    }
    const QByteArray changed = WithValue(text, key, value, style_);
    if (existed && changed == text)
        return std::nullopt;
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder))
        return "its folder " + folder.toStdString() + " cannot be created";
    QSaveFile out(path_);
    // A folder that takes no new file may still hold a file that can be written.
    out.setDirectWriteFallback(true);
    if (!out.open(QIODevice::WriteOnly) || out.write(changed) != changed.size() || !out.commit())
        return out.errorString().toStdString();
    return std::nullopt;
}
