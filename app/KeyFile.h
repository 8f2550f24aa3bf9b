#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

// A file of lines key=value, an INI file as QSettings reads it, that people
// also write by hand: with comments, without a [General] header, in an order
// of their own. QSettings would write it back whole, in its own form; here
// one key is changed by changing its line alone, so that every other line
// stays byte for byte as it was. Only the keys outside any section (or in
// [General]) are handled: those are the ones mmhook reads.
class KeyFile {
public:
    // How a value is written after "key=". Escaped: as QSettings reads it,
    // special characters in double quotes with backslash escapes. Literal: as
    // a Windows user writes it and Windows reads INI files, every character
    // itself, so that dir=C:\Maps names C:\Maps; double quotes around the
    // value only keep spaces and a ";" in it.
    enum class Style { Escaped, Literal };

    explicit KeyFile(QString path, Style style = Style::Escaped);

    // Sets `key` to `value` in the file, creating the file and its folder if
    // needed; a file that already says so is not written at all. Nothing when
    // done, else the system's reason. The file is replaced whole by a rename,
    // so a reader sees either the old file or the new one.
    [[nodiscard]] std::optional<std::string> Set(const QString& key, const QString& value) const;

    // `text` with `key` set to `value`: the last line that gives the key has
    // its value replaced, keeping what comes before the value (the key, the
    // spaces around "=") and a comment after it; without such a line, one
    // "key=value" line is added after the file's last key line (or at its
    // end), with the file's own line ending.
    [[nodiscard]] static QByteArray WithValue(const QByteArray& text, const QString& key, const QString& value,
                                              Style style = Style::Escaped);

    // `value` as written after "key=", so that QSettings reads back exactly
    // `value`: as it is when nothing in it means something to the reader,
    // else in double quotes with backslash escapes.
    [[nodiscard]] static QByteArray Escaped(const QString& value);

    // `value` as written after "key=" in the Literal style: as it is, or in
    // double quotes when it has spaces at either end or a ";" that would
    // start a comment. (A value with such a need and a double quote of its
    // own cannot be written; no path or port name has one.)
    [[nodiscard]] static QByteArray Literal(const QString& value);

    // The value `text` gives `key` in the Literal style: that of its last
    // line giving the key, whose name is matched in any letter case as
    // Windows does; nothing when no line gives it. The value is what follows
    // "=", without the spaces around it and a ";" comment after it, or what
    // stands between double quotes. Where every backslash in it is doubled,
    // it was written by someone who escapes them, and each pair is one:
    // C:\\Maps is C:\Maps too, while \\server\share stays as written.
    [[nodiscard]] static std::optional<QString> LiteralValue(const QByteArray& text, const QString& key);

private:
    QString path_;
    Style style_;
};
