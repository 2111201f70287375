#pragma once

// A fake of hidapi's C API, linked into tests in place of the library. It implements the
// functions the HID link calls, with the signatures of <hidapi.h> and the library's semantics
// for a device without numbered reports: hid_write takes the report id (0) in byte 0 and
// the 64 data bytes after it and returns 65; hid_read_timeout gives the 64 data bytes of one
// input report with no report id in front, 0 when none came within the timeout (a real wait)
// and -1 on an error. Each device can be served by a simulated board, whose responses become
// input reports at once (the board's delay faults are not modelled; splitResponses is: the
// frame then straddles two reports, after filler).
//
// Thread-safe: the worker reads and writes while the test thread configures and inspects.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace boardsim {
class SimBoard;
}

namespace fakehid {

/// No devices, hid_init succeeds, every count zero. Call while no handle is open.
void Reset();

/// A present device, enumerated after those added before it. board answers its output
/// reports (nullptr: a device that never answers); the board must outlive the device's use.
/// A device that is not openable fails hid_open_path with errno EACCES.
void AddDevice(const std::string& path, std::uint16_t vendorId, std::uint16_t productId,
               boardsim::SimBoard* board, bool openable = true);
/// The errno that a failing hid_open_path leaves; makes the device not openable.
void SetOpenError(const std::string& path, int error);
/// Serial number and product string of the device's enumeration entry.
void SetStrings(const std::string& path, const std::wstring& serialNumber,
                const std::wstring& product);
/// hid_write on the device fails (-1) without reaching the board.
void SetWriteFails(const std::string& path, bool fails);
/// hid_write on the device takes ms before it returns, as a driver does whose board takes no
/// more reports (its own time-out); the call cannot be interrupted, as with hidraw.
void SetWriteDelay(const std::string& path, int ms);
/// After it has taken a report that carries an Erase request, the device takes no report for
/// ms (a board busy erasing); ms < 0: never again. A write meanwhile waits until it takes
/// reports again, or fails (-1) after kHeldWriteTimeoutMs, the kernel's time-out for a USB
/// transfer.
void SetHoldAfterErase(const std::string& path, int ms);
inline constexpr int kHeldWriteTimeoutMs = 5000;
/// hid_read_timeout on the device fails (-1) at once while it stays present and enumerated,
/// as a stalled transfer can make it fail.
void SetReadFails(const std::string& path, bool fails);
/// The device goes away: it is no longer enumerated and reads and writes on its open handles
/// fail with -1.
void Unplug(const std::string& path);
/// hid_init fails (-1).
void SetInitFails(bool fails);

struct Calls {
    int inits = 0;
    int exits = 0;
    int enumerations = 0;
    int opens = 0;   ///< successful hid_open_path calls
    int closes = 0;  ///< hid_close calls
    int reads = 0;
    int writes = 0;
    int lastReadTimeoutMs = 0;
    std::size_t lastReadLength = 0;
};
Calls Recorded();

/// Every buffer given to hid_write for the device, as passed (report id included).
std::vector<std::vector<std::uint8_t>> Written(const std::string& path);

}  // namespace fakehid
