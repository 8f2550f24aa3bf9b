#pragma once

#include <QIODevice>
#include <QObject>
#include <QString>

#include <cstddef>
#include <string>

// Where the serial component's characters come from: a serial device, a TCP
// stream, UDP datagrams or a gpsd relay. The component reads a link in chunks
// and hands the characters out one notification at a time; the link only
// moves bytes and reports how it failed.
class SourceLink : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts reading. Raises CommError when the source fails at once; a
    // failure found later (a refused connection, say) arrives as Lost.
    virtual void Open() = 0;

    // Stops reading and drops whatever waits. Never fails; no signal follows.
    virtual void Close() = 0;

    // Moves up to `capacity` waiting characters into `into`; returns how many.
    [[nodiscard]] virtual std::size_t Read(char* into, std::size_t capacity) = 0;

    // How many characters wait to be read.
    [[nodiscard]] virtual std::size_t Waiting() const = 0;

    // True while an opened link is still connecting to its source; Connected
    // follows when it stands. Links that read from the moment Open returns
    // are never connecting.
    [[nodiscard]] virtual bool Connecting() const { return false; }

signals:
    // New characters wait.
    void Arrived();

    // A link that was connecting now stands.
    void Connected();

    // The source failed after Open: CommError `number` and a text that says
    // what to check. Sent once; the link reads nothing more.
    void Lost(int number, const QString& text);

protected:
    // Moves up to `capacity` bytes from the front of `queue` into `into`; for
    // links that keep their own queue of characters ready to be read.
    [[nodiscard]] static std::size_t Drain(std::string& queue, char* into, std::size_t capacity);

    // Reads up to `capacity` bytes from `device` into `into`; for links that
    // read a Qt device directly. A failed read counts as nothing read.
    [[nodiscard]] static std::size_t ReadDevice(QIODevice& device, char* into, std::size_t capacity);
};
