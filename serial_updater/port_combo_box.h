#pragma once

#include <QComboBox>

namespace serial {

/// The port box: tells when its list is about to open, so that the list can be rebuilt first.
class PortComboBox final : public QComboBox {
    Q_OBJECT

public:
    using QComboBox::QComboBox;
    void showPopup() override;

signals:
    void aboutToShowPopup();
};

}  // namespace serial
