#pragma once

#include "comm/GpsdRelayFilter.h"
#include "comm/TcpLink.h"

#include <string>

// The NMEA sentences a running gpsd relays, as given by gpsd://HOST[:PORT]:
// once connected it asks for them with ?WATCH={"enable":true,"nmea":true}, the
// only thing mmhook ever sends to a source, and passes on only the NMEA lines
// of the answer (see GpsdRelayFilter). Fails as a TCP link does.
class GpsdLink final : public TcpLink {
    Q_OBJECT

public:
    // A link to the gpsd at `host`, `port`.
    GpsdLink(const QString& host, quint16 port, QObject* parent = nullptr);

    void Close() override;
    [[nodiscard]] std::size_t Read(char* into, std::size_t capacity) override;
    [[nodiscard]] std::size_t Waiting() const override { return ready_.size(); }

protected:
    [[nodiscard]] QString ServerName() const override;
    void OnConnected() override;
    void OnData() override;

private:
    void Pump();

    GpsdRelayFilter filter_;
    std::string ready_; // NMEA lines that passed the filter, not yet read
};
