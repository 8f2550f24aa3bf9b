#pragma once

#include <cstdint>
#include <string_view>

// What the line assembler reads from the serial component at each notification.
class ReceiveSource {
public:
    // Notification code meaning "characters have been received".
    static constexpr std::int16_t kEventReceive = 2;

    virtual ~ReceiveSource() = default;

    // The code of the notification being delivered.
    [[nodiscard]] virtual std::int16_t CommEvent() const = 0;

    // How many received characters wait to be taken (at most 32767).
    [[nodiscard]] virtual std::int16_t InBufferCount() const = 0;

    // Removes and returns up to the configured read length of waiting
    // characters; the view stays valid until the next call.
    virtual std::string_view Input() = 0;
};
