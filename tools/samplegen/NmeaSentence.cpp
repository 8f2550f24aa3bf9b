/*
 * Frames sentences as $body*hh with a two-hex-digit XOR checksum; hasValidChecksum recomputes it
 * over the body and compares.
 */
#include "NmeaSentence.h"

std::string NmeaSentence::checksum(std::string_view body)
{
    unsigned char sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char>(c);
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[sum >> 4], digits[sum & 0x0F]};
}

std::string NmeaSentence::make(std::string_view body)
{
    std::string sentence = "$";
    sentence += body;
    sentence += '*';
    sentence += checksum(body);
    return sentence;
}

bool NmeaSentence::hasValidChecksum(std::string_view sentence)
{
    if (sentence.size() < 4 || sentence.front() != '$')
        return false;
    // The star must be third from the end, so a sentence still carrying a line end is rejected.
    const std::size_t star = sentence.size() - 3;
    if (sentence[star] != '*')
        return false;
    return sentence.substr(star + 1) == checksum(sentence.substr(1, star - 1));
}
