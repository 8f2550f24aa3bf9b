#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

// Asks for a source the port list does not offer: a device path (a COM port
// on Windows), tcp://, udp:// or gpsd://. The text is read as --port reads it; while it is wrong
// the dialog stays open and says why.
class OtherSourceDialog : public QDialog {
    Q_OBJECT

public:
    // The dialog, starting from `current`.
    explicit OtherSourceDialog(const QString& current, QWidget* parent = nullptr);

    // The source given, once accepted.
    [[nodiscard]] QString Source() const;

    // Accepts only a text --port would take.
    void accept() override;

private:
    QLineEdit* text_;
    QLabel* reason_;
};
