#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace boot {
class FlashImage;
}

namespace boardsim {

/// Physical flash the board models: 5 MiB from 0x1D000000. Upper address bits are ignored,
/// as the device's address mapping does, so 0x9D000000 and 0x1D000000 are the same byte.
inline constexpr std::uint32_t kFlashBase = 0x1D000000;
inline constexpr std::uint32_t kFlashSize = 0x500000;
inline constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;

/// What can go wrong, on the board and on the wire back to the host.
struct SimFaults {
    // The board.
    bool silent = false;             ///< never answers anything
    std::uint8_t ignoreCommand = 0;  ///< never answers this command code (0: none)
    bool wrongCrc = false;           ///< answers QueryCrc with a CRC that is off
    int stopAfterPrograms = -1;      ///< answers only this many Program requests (-1: all)
    std::uint32_t eraseDelayMs = 0;  ///< an erase keeps the board busy this long before it answers
    std::uint8_t replyCode = 0;      ///< answers with this code instead of the request's (0: echo)
    // The wire back to the host.
    double dropRate = 0;          ///< a response is lost
    double corruptRate = 0;       ///< one bit of a response flips
    double duplicateRate = 0;     ///< a response comes twice
    double noiseRate = 0;         ///< random bytes come before a response
    std::uint32_t delayMs = 0;    ///< every response comes this much later
    bool splitResponses = false;  ///< responses arrive a byte at a time (HID: across two reports)
    std::uint64_t seed = 1;
};

/// One response as it leaves the board: after delayUs, these bytes.
struct Emission {
    std::uint32_t delayUs = 0;
    std::vector<std::uint8_t> bytes;
    bool split = false;
};

/// A response as the data bytes of 64-byte HID input reports, in order, zeros after its end.
/// A split response leads with filler so that its frame straddles two reports.
std::vector<std::array<std::uint8_t, 64>> HidReportData(const Emission& e);

/// One request the board decoded, for its log and for tests.
struct RequestRecord {
    std::uint8_t code = 0;
    std::size_t bodyLength = 0;
    bool answered = false;
};

/// The board side of the protocol, written from the wire format: a device decoder (resync on
/// SOH, DLE escapes, CRC check), the five commands, a flash model. Single-threaded: the
/// caller serialises Receive and the inspection calls.
class SimBoard {
public:
    explicit SimBoard(SimFaults faults = {});

    /// Feeds bytes from the host; each complete request appends what the board sends back.
    void Receive(const std::uint8_t* bytes, std::size_t count, std::vector<Emission>& out);

    SimFaults& Faults() { return faults_; }
    const std::vector<RequestRecord>& Requests() const { return requests_; }
    std::size_t RequestCount(std::uint8_t code) const;

    /// The flash model at a target address (either mapping); 0xFF outside the model.
    std::uint8_t FlashAt(std::uint32_t address) const;
    const std::uint8_t* Flash() const { return flash_.data(); }
    /// Bytes programmed at or above the boot flash (physical 0x1FC00000), by address.
    const std::map<std::uint32_t, std::uint8_t>& BootFlash() const { return bootFlash_; }

    /// The flash model from its start (0x1D000000) holds these bytes, as a board that was
    /// programmed before; bytes beyond the model are ignored.
    void LoadFlash(const std::uint8_t* bytes, std::size_t count);

    bool ApplicationStarted() const { return applicationStarted_; }
    int EraseCount() const { return eraseCount_; }
    int ProgramRequests() const { return programRequests_; }
    int BadRequests() const { return badRequests_; }
    int OutOfRangeRecords() const { return outOfRange_; }

    /// CRC-16 (XMODEM) of the model over [start, start + length), as QueryCrc answers it.
    std::uint16_t CrcOver(std::uint32_t start, std::uint32_t length) const;

    /// Encodes a response body into a frame (SOH, stuffed body and CRC, EOT).
    static std::vector<std::uint8_t> EncodeResponse(const std::vector<std::uint8_t>& body);
    /// Bit-by-bit CRC-16/XMODEM, independent of the host's table-driven one.
    static std::uint16_t Crc(const std::uint8_t* data, std::size_t length);

private:
    void HandleFrame();
    bool HandleProgram(const std::uint8_t* records, std::size_t length);
    void Emit(std::vector<std::uint8_t> body, std::vector<Emission>& out);
    bool Chance(double rate);

    SimFaults faults_;
    std::mt19937_64 rng_;
    std::vector<std::uint8_t> flash_;
    std::map<std::uint32_t, std::uint8_t> bootFlash_;
    std::uint32_t base_ = 0;
    bool applicationStarted_ = false;
    int eraseCount_ = 0;
    int programRequests_ = 0;
    int badRequests_ = 0;
    int outOfRange_ = 0;
    std::vector<RequestRecord> requests_;
    // Device decoder.
    std::vector<std::uint8_t> frame_;
    bool inFrame_ = false;
    bool escape_ = false;
    std::vector<Emission>* pending_ = nullptr;
};

/// The board's flash equals image over [start, start + length) (target addresses), and the
/// range is not empty.
bool FlashEquals(const SimBoard& board, const boot::FlashImage& image, std::uint32_t start,
                 std::uint32_t length);

/// The board holds the image of a HEX file over the range its verification covers.
bool BoardHoldsFile(const SimBoard& board, const std::string& hexPath);

/// Puts the image of a HEX file into the board's flash, as an earlier update would have.
/// False when the file is refused.
bool LoadFileIntoFlash(SimBoard& board, const std::string& hexPath);

}  // namespace boardsim
