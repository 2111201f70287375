// The simulated board's request parser over arbitrary host bytes. Input: one control byte, then
// the payload. Bits 0-5 of the control byte set the chunk size (1 to 64, a HID report's payload
// at most). Bit 7 clear: the payload is the host's byte stream as it is. Bit 7 set: the payload
// is a list of request bodies (a byte holding the length less one, then the body), framed here
// by the host's encoder, so that mutated requests get past the board's CRC check to the commands.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/boot_frame.h"
#include "engine/crc16.h"
#include "tools/boardsim/sim_board.h"

namespace {

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "boardsim_request_fuzz: %s\n", what);
        std::abort();
    }
}

constexpr std::size_t kQueryCrcBudget = 2;  // see the loop below

// A response must be exactly one frame: SOH, body and CRC with SOH, EOT and DLE escaped, EOT.
void RequireWellFormed(const std::vector<std::uint8_t>& frame) {
    Require(frame.size() >= 5, "response shorter than any frame");
    Require(frame.front() == boot::kSoh && frame.back() == boot::kEot,
            "response not framed by SOH and EOT");
    std::vector<std::uint8_t> body;
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
        std::uint8_t c = frame[i];
        if (c == boot::kDle) {
            Require(i + 2 < frame.size(), "response ends in an escape");
            c = frame[++i];
            Require(c == boot::kSoh || c == boot::kEot || c == boot::kDle,
                    "needless escape in a response");
        } else {
            Require(c != boot::kSoh && c != boot::kEot, "unescaped control byte inside a response");
        }
        body.push_back(c);
    }
    Require(body.size() >= 3, "response without a command code");
    const std::size_t n = body.size() - 2;
    const std::uint16_t received = static_cast<std::uint16_t>(body[n] | (body[n + 1] << 8));
    // The host's CRC, not the board's own: a fault in either shows up here.
    Require(boot::Crc16(body.data(), static_cast<std::uint32_t>(n)) == received,
            "response with a wrong CRC");
    Require(body[0] >= 1 && body[0] <= 4, "response to a command the board never answers");
    Require(n <= 250, "response longer than the host can receive");
}

// Frames each length-prefixed body of the payload, as the host would send it.
std::vector<std::uint8_t> FrameBodies(const std::uint8_t* data, std::size_t size) {
    static boot::FrameEncoder encoder;
    std::vector<std::uint8_t> stream;
    std::uint8_t body[256 + 2];  // room for the CRC behind the longest body
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t want = data[pos++] + 1u;
        const std::size_t n = std::min(want, size - pos);
        if (n == 0)
            break;
        std::copy(data + pos, data + pos + n, body);
        pos += n;
        Require(encoder.EncodeFrame(body, n), "a 256-byte body did not fit the frame buffer");
        stream.insert(stream.end(), encoder.txFrame.begin(),
                      encoder.txFrame.begin() + encoder.txLength);
    }
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t chunk = (data[0] & 0x3F) + 1u;
    const std::vector<std::uint8_t> stream = (data[0] & 0x80)
                                                 ? FrameBodies(data + 1, size - 1)
                                                 : std::vector<std::uint8_t>(data + 1, data + size);

    // Every input meets a fresh board; copying one keeps its 5 MiB flash model from being
    // allocated and faulted in anew for each input.
    static const boardsim::SimBoard pristine;
    static boardsim::SimBoard board;
    board = pristine;
    std::vector<boardsim::Emission> out;
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
        board.Receive(stream.data() + pos, std::min(chunk, stream.size() - pos), out);
        // A QueryCrc over the whole flash takes the instrumented board most of a second; a host
        // sends one per update, so a few are plenty and hundreds would only read as a hang.
        if (board.RequestCount(4) >= kQueryCrcBudget)
            break;
    }
    for (const auto& e : out)
        RequireWellFormed(e.bytes);
    return 0;
}
