#pragma once

// The log of a verified update, line by line, as the windows show it and bootflash prints it:
// what the end-to-end tests of both programs expect.

#include <string>
#include <vector>

namespace testsupport {

inline const std::vector<std::string> kSerialSuccessLog = {"",
                                                           "Update started...",
                                                           "Connected",
                                                           "Flash erased",
                                                           "Programming...",
                                                           "Programming complete",
                                                           "Verification successful",
                                                           "Board reset",
                                                           "Disconnected",
                                                           "",
                                                           "=== UPGRADE COMPLETE ==="};

// The dash of "micro–B" is an en dash.
inline const std::vector<std::string> kHidSuccessLog = {
    "Update started",
    "Connecting...",
    "Connected",
    "Flash erased",
    "Programming flash...",
    "Programming complete",
    "Verification successful",
    "=== UPGRADE COMPLETE ===",
    "a) Remove the USB-C CHARGER and micro\u2013B USB cables",
    "b) Slide the switch S4 to OFF and then to ON",
    "c) Push the POWER button to power up the Lumaris"};

}  // namespace testsupport
