#pragma once

// A fake of the Win32 calls the Windows HID link makes, serving simulated boards, with the
// system's semantics for a HID device of 65-byte reports: WriteFile takes exactly the output
// report's 65 bytes, report id 0 first, completed at once (or held, see SetTakesReports); an
// overlapped ReadFile of 65 bytes is pending until an input report comes (report id 0, then the
// board's 64 bytes) and completes through its OVERLAPPED and event, or with STATUS_CANCELLED when
// cancelled or its handle closed; a device that cannot be opened has no handle, so
// HidD_GetAttributes and HidD_GetSerialNumberString cannot be asked. Each device may have
// nodes in a device tree (its own, then those above it), which the cfgmgr32 calls serve as the
// system does. Events and waits are the system's own.
//
// Thread-safe: the worker reads and writes while the test thread configures and inspects.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hid_updater/win32_hid_api.h"

namespace boardsim {
class SimBoard;
}

namespace fakewinhid {

/// No devices, the library present, every count zero. Call while no handle is open.
void Reset();

/// A present HID interface, enumerated after those added before it. board answers its output
/// reports (nullptr: a device that never answers); the board must outlive the device's use.
/// A device that is not openable fails CreateFileW with ERROR_ACCESS_DENIED.
void AddDevice(const std::wstring& path, std::uint16_t vendorId, std::uint16_t productId,
               boardsim::SimBoard* board, bool openable = true);
/// A device that stays attached but takes no output report: an overlapped WriteFile stays
/// pending until cancelled or its handle closed, a synchronous one is held as long (at most
/// kHeldWriteSafetyS, then it fails).
void SetTakesReports(const std::wstring& path, bool takes);
inline constexpr int kHeldWriteSafetyS = 20;
/// After it has taken a report that carries an Erase request, the device takes no report for
/// ms (a board busy erasing); ms < 0: never again. Held overlapped writes complete once it
/// takes reports again.
void SetHoldAfterErase(const std::wstring& path, int ms);
/// A held write of the device is never completed by CancelIoEx nor by closing its handle, as
/// with a driver that ignores cancels: it stays pending while the process lives.
void SetIgnoresCancel(const std::wstring& path, bool ignores);
/// HidD_GetSerialNumberString's answer for the device; empty (the default): the device has no
/// serial number, and the call fails.
void SetSerialNumber(const std::wstring& path, const std::wstring& serial);

/// A node of the device tree, as cfgmgr32 tells it.
struct TreeNode {
    std::wstring instanceId;
    std::wstring hardwareId;    ///< its first hardware id; empty: none
    std::wstring locationPath;  ///< its location path; empty: none
    bool uniqueId = false;      ///< CM_DEVCAP_UNIQUEID among its capabilities
    std::uint64_t arrival = 0;  ///< its last arrival (a FILETIME); 0: not told
};
/// The device's node and the nodes above it, nearest first. None (the default): the device's
/// interface names a node the tree does not have, as for a device that has just left.
void SetTreeNodes(const std::wstring& path, std::vector<TreeNode> nodes);

/// LoadLibraryExW finds no hid.dll.
void SetLibraryMissing(bool missing);

struct Calls {
    std::vector<std::wstring> librariesLoaded;  ///< LoadLibraryExW's names, in order
    std::vector<DWORD> libraryFlags;            ///< and its flags (all ones: a file given)
    int deviceLists = 0;                        ///< SetupDiGetClassDevsW calls
    int openLists = 0;                          ///< device lists not yet destroyed
    int opens = 0;                              ///< successful CreateFileW calls
    int openHandles = 0;                        ///< device handles not yet closed
    int overlappedOpens = 0;                    ///< of the opens, those with FILE_FLAG_OVERLAPPED
    int attributeQueries = 0;                   ///< HidD_GetAttributes calls that succeeded
    int attributeQueriesOnSyncHandle = 0;
    int serialQueries = 0;   ///< HidD_GetSerialNumberString calls on an open handle
    int writes = 0;          ///< WriteFile calls that succeeded
    int badWrites = 0;       ///< WriteFile calls refused: wrong length, report id, handle
    int reads = 0;           ///< ReadFile calls
    int pendingReads = 0;    ///< reads started and not yet completed
    int cancelledReads = 0;  ///< reads completed with STATUS_CANCELLED
    int cancels = 0;         ///< CancelIo and CancelIoEx calls
    int pendingWrites = 0;   ///< writes held by a device that takes no reports
    int cancelledWrites = 0;
    int eventsCreated = 0;
    int manualResetEvents = 0;
    DWORD lastWaitMs = 0;   ///< WaitForSingleObject's timeout, latest call
    int registrations = 0;  ///< device notification registrations in force
    int registrationsMade = 0;
};
Calls Recorded();

/// Every buffer given to WriteFile for the device, as passed (report id included).
std::vector<std::vector<std::uint8_t>> Written(const std::wstring& path);

/// The table of fakes, for hid::win::UseHid.
const hid::win::Win32Hid& Table();

/// Puts the fake in place for the links made while it lives, reset and empty.
class Installed {
public:
    Installed() {
        Reset();
        hid::win::UseHid(&Table());
    }
    ~Installed() {
        hid::win::UseHid(nullptr);
        Reset();
    }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

}  // namespace fakewinhid
