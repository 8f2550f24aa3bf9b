#pragma once

#include "comm/LineSpeed.h"
#include "comm/SerialDevice.h"
#include "comm/SourceLink.h"
#include "comm/SpeedHunt.h"
#include "pipeline/Voice.h"

#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>

// A local serial device (a USB receiver, a pseudo-terminal) read with the
// NMEA 0183 line settings: the given speed, 8 data bits, no parity, 1 stop bit.
//
// At an automatic speed the link hunts for the receiver's speed (see
// SpeedHunt): while it hunts it passes on nothing but the line with a valid
// checksum that ends the hunt, so the characters its user reads are either
// checked NMEA or everything from the lock on.
class SerialLink final : public SourceLink {
    Q_OBJECT

public:
    // A link to the device at `path`, to be opened at `speed`; an automatic
    // speed tries `likely` first when it is not 0.
    SerialLink(const std::string& path, const LineSpeed& speed, std::int32_t likely = 0, QObject* parent = nullptr);

    // How a refusal to open names what to change: by option (the default)
    // or by the window's menu.
    void SetVoice(Voice voice) { device_.SetVoice(voice); }

    // Opens the device; raises CommError 8002, 8010, 8012 or 8015.
    void Open() override;
    void Close() override;
    [[nodiscard]] std::size_t Read(char* into, std::size_t capacity) override;
    [[nodiscard]] std::size_t Waiting() const override;

    // True while an open link at an automatic speed has not found it yet.
    [[nodiscard]] bool Hunting() const { return device_.IsOpen() && hunt_ && !hunt_->Locked(); }

    // The speed the device is set to now.
    [[nodiscard]] std::int32_t Baud() const { return device_.Baud(); }

signals:
    // The hunt listens at `baud` from now on; `heard` tells whether the speed
    // it left received any byte (none of them a valid sentence).
    void SpeedHunting(int baud, bool heard);

    // Every speed has been tried once more without a valid sentence; `heard`
    // tells whether any byte came in that round.
    void SpeedHuntRoundEnded(bool heard);

    // A valid sentence came at `baud`: the link reads at that speed from now on.
    void SpeedLocked(int baud);

private:
    void OnReadyRead();
    void Pump();
    void OnHuntTimer();
    void ArmHuntTimer();
    void OnDeviceLost(const QString& reason);

    SerialDevice device_;
    LineSpeed speed_;
    std::int32_t likely_ = 0;
    std::optional<SpeedHunt> hunt_; // while open at an automatic speed
    QTimer huntTimer_;
    std::string ready_; // checked characters from the hunt, not yet read
    bool reporting_ = false; // open, and no failure reported yet
};
