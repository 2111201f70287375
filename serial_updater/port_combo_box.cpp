/*
 * A directly connected slot finishes before the base class opens the list.
 */
#include "serial_updater/port_combo_box.h"

namespace serial {

void PortComboBox::showPopup() {
    emit aboutToShowPopup();
    QComboBox::showPopup();
}

}  // namespace serial
