#pragma once

// What both HID links share, whatever the platform: how a frame becomes output reports and
// which present device is the board.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace hid {

inline constexpr std::size_t kReportData = 64;
inline constexpr std::size_t kReportSize = kReportData + 1;  ///< report id 0, then the data
inline constexpr int kReadWaitMs = 100;

using Report = std::array<std::uint8_t, kReportSize>;

/// Sends the frame as ceil(length / 64) output reports: report id 0, the next 64-byte slice,
/// zeros after the frame's end (never the bytes that lie beyond it). send(report) returns
/// false when the report could not be written: the rest cannot be decoded without that
/// slice, so the frame ends there and the worker's resend covers it.
template <class Send>
void SendAsReports(const std::uint8_t* frame, std::size_t length, Send&& send) {
    Report report;
    for (std::size_t at = 0; at < length; at += kReportData) {
        report.fill(0);
        std::copy_n(frame + at, std::min(kReportData, length - at), report.begin() + 1);
        if (!send(report)) {
            return;
        }
    }
}

/// The device is the board: both ids equal, all 32 bits of the wanted ones (no USB id is
/// wider than 16 bits, so a wider wanted id matches nothing).
inline bool IdsMatch(std::uint32_t deviceVendor, std::uint32_t deviceProduct,
                     std::uint32_t vendorId, std::uint32_t productId) {
    return deviceVendor == vendorId && deviceProduct == productId;
}

}  // namespace hid
