/*
 * Converts between raw path bytes and QString port names so that any byte string survives the
 * round trip. SequenceLength checks one UTF-8 sequence at the front of its input, and both IsUtf8
 * and FromBytes walk the bytes with it. FromBytes decodes valid sequences normally and turns each
 * other byte into a lone low surrogate, which ToBytes turns back into that byte.
 */
#include "comm/PortName.h"

namespace {

// Since bytes below 0x80 always decode, escapes only fall in U+DC80 to U+DCFF, e.g. byte 0xFF
// becomes U+DCFF.
constexpr char16_t kEscapeBase = 0xDC00;

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

} // namespace

// Overlong forms, surrogates and values above U+10FFFF are not valid UTF-8.
std::size_t PortName::SequenceLength(std::string_view bytes)
{
    // Callers pass a non-empty view, so reading the lead byte is in range.
    const auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    char32_t value = 0;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 exceed
    // U+10FFFF, so both fall to the rejecting branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as invalid.
    if (bytes.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(at(i)))
            return 0;
        value = (value << 6) | (at(i) & 0x3F);
    }
    // Indexed by length: E0 80 80 decodes to 0, below 0x800, so it is rejected as overlong.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

bool PortName::IsUtf8(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = SequenceLength(bytes.substr(at));
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

QString PortName::FromBytes(std::string_view path)
{
    QString name;
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t length = SequenceLength(path.substr(at));
        // Only the lead byte is escaped; decoding resumes at the next byte.
        if (length == 0) {
            name.append(QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(path[at]))));
            ++at;
            continue;
        }
        name.append(QString::fromUtf8(path.data() + at, static_cast<qsizetype>(length)));
        at += length;
    }
    return name;
}

// A lone low surrogate from U+DC80 stands for the byte it was made from; a
// real character outside the basic plane is a high surrogate and a low one.
std::string PortName::ToBytes(const QString& name)
{
    std::string bytes;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name.at(i).unicode();
        // A low surrogate right after a high one is half of a real character, not an escape.
        const bool paired = i > 0 && QChar::isHighSurrogate(name.at(i - 1).unicode());
        if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF && !paired) {
            bytes.push_back(static_cast<char>(unit - kEscapeBase));
            continue;
        }
        // Taking the pair together lets toStdString encode it as one four-byte sequence.
        const qsizetype take = QChar::isHighSurrogate(unit) && i + 1 < name.size() ? 2 : 1;
        bytes += name.mid(i, take).toStdString();
        i += take - 1;
    }
    return bytes;
}
