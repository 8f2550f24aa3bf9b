#pragma once

#include <QString>

#include <string>
#include <string_view>

// A port as the command line gives it (bytes, in whatever encoding the file
// system uses) carried in a QString without loss: valid UTF-8 reads as the
// text it is, and each byte that is not becomes a lone surrogate (U+DC80 to
// U+DCFF) that turns back into the same byte. Qt's own decoding would replace
// such bytes, and the device could then no longer be found.
class PortName {
public:
    // The name for the bytes `path`.
    [[nodiscard]] static QString FromBytes(std::string_view path);

    // The exact bytes `name` was made from; names typed as text give their UTF-8.
    [[nodiscard]] static std::string ToBytes(const QString& name);

    // True if `bytes` is valid UTF-8, so Qt may take it as text unchanged.
    [[nodiscard]] static bool IsUtf8(std::string_view bytes);

private:
    // The length of the valid UTF-8 sequence at the front of `bytes`; 0 if it is not one.
    [[nodiscard]] static std::size_t SequenceLength(std::string_view bytes);
};
