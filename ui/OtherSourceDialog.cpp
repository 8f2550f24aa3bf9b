#include "ui/OtherSourceDialog.h"

#include "comm/DevicePath.h"
#include "comm/PortAddress.h"
#include "ui/PathSafeText.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

OtherSourceDialog::OtherSourceDialog(const QString& current, QWidget* parent)
    : QDialog(parent)
    , text_(new QLineEdit(current, this))
    , reason_(new QLabel(this))
{
    setObjectName(QStringLiteral("OtherSourceDialog"));
    setWindowTitle(QStringLiteral("Other source"));
    text_->setObjectName(QStringLiteral("SourceText"));
    text_->setMinimumWidth(360);
    reason_->setObjectName(QStringLiteral("SourceReason"));
    reason_->setWordWrap(true);
    reason_->setTextFormat(Qt::RichText); // a path in it stays whole
    reason_->hide(); // until there is a reason

    // "A device path" or "A COM port", as the system names its serial ports.
    QString kind = QString::fromStdString(DevicePath::Kind());
    kind[0] = kind[0].toUpper();
    auto* hint = new QLabel(kind + QStringLiteral(", tcp://HOST:PORT, udp://[HOST]:PORT or gpsd://HOST[:PORT]:"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &OtherSourceDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OtherSourceDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    layout->addWidget(text_);
    layout->addWidget(reason_);
    layout->addWidget(buttons);
}

QString OtherSourceDialog::Source() const
{
    return text_->text().trimmed();
}

void OtherSourceDialog::accept()
{
    std::string problem;
    if (!PortAddress::Parse(Source().toStdString(), &problem)) {
        reason_->setText(PathSafeText::Html(QString::fromStdString(problem)));
        reason_->show();
        // A reason of two lines or more makes the dialog taller: a dialog
        // does not grow by itself for a label that wraps.
        resize(width(), std::max(height(), layout()->totalHeightForWidth(width())));
        text_->setFocus();
        return;
    }
    QDialog::accept();
}
