/*
 * Plays the bootloader's side of a framed request protocol on bytes in memory, with faults
 * injected on demand. Receive unescapes bytes into a frame and hands a finished one to
 * HandleFrame, which checks its CRC, acts on the flash, records the request and passes a reply to
 * Emit. Emit adds delay, noise, damage or a duplicate and appends the result for the caller, who
 * has to honour the delay. The functions at the end compare or fill the flash from a HEX file and
 * cut a reply into HID reports.
 */
#include "tools/boardsim/sim_board.h"

#include <algorithm>

#include "engine/hex_source.h"

namespace boardsim {
namespace {

constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kDle = 0x10;
constexpr std::size_t kMaxFrame = 2048;

std::uint32_t Le32(const std::uint8_t* p) {
    // Low byte first: 00 10 00 1D gives 0x1D001000. The top byte is widened to unsigned before the
    // shift, since a set high bit would not fit a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

SimBoard::SimBoard(SimFaults faults)
    : faults_(faults), rng_(faults.seed), flash_(kFlashSize, 0xFF) {}

// Bitwise CRC-16, high bit first, polynomial 0x1021, starting from 0; the single byte 01 gives
// 0x1021.
std::uint16_t SimBoard::Crc(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

// The CRC goes in low byte first and is escaped along with the body, as it can contain control
// bytes too. Body {01} has CRC 0x1021 and leaves as 01 10 01 21 10 10 04.
std::vector<std::uint8_t> SimBoard::EncodeResponse(const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> raw = body;
    const std::uint16_t crc = Crc(body.data(), body.size());
    raw.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    raw.push_back(static_cast<std::uint8_t>(crc >> 8));
    std::vector<std::uint8_t> frame{kSoh};
    for (std::uint8_t b : raw) {
        if (b == kSoh || b == kEot || b == kDle)
            frame.push_back(kDle);
        frame.push_back(b);
    }
    frame.push_back(kEot);
    return frame;
}

std::size_t SimBoard::RequestCount(std::uint8_t code) const {
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(),
                      [code](const RequestRecord& r) { return r.code == code; }));
}

std::uint8_t SimBoard::FlashAt(std::uint32_t address) const {
    // The mask folds address aliases onto one physical address; anything outside the flash reads
    // as erased.
    const std::uint32_t physical = address & kPhysicalMask;
    if (physical < kFlashBase || physical >= kFlashBase + kFlashSize)
        return 0xFF;
    return flash_[physical - kFlashBase];
}

void SimBoard::LoadFlash(const std::uint8_t* bytes, std::size_t count) {
    std::copy_n(bytes, std::min<std::size_t>(count, flash_.size()), flash_.begin());
}

// Same checksum as Crc, but read through FlashAt, so addresses outside the flash count as 0xFF
// instead of failing.
std::uint16_t SimBoard::CrcOver(std::uint32_t start, std::uint32_t length) const {
    std::uint16_t crc = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint8_t b = FlashAt(start + i);
        crc = static_cast<std::uint16_t>(crc ^ (b << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

bool SimBoard::Chance(double rate) {
    // A rate of zero draws nothing from the generator, so a fault that is off does not shift the
    // random sequence of the others.
    if (rate <= 0)
        return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < rate;
}

// The decoder state lives in members, so a frame may arrive split over calls, even one byte at a
// time. pending_ lends HandleFrame the output list and is valid only during this call.
void SimBoard::Receive(const std::uint8_t* bytes, std::size_t count, std::vector<Emission>& out) {
    pending_ = &out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t c = bytes[i];
        if (escape_) {
            escape_ = false;
            if (inFrame_ && frame_.size() < kMaxFrame)
                frame_.push_back(c);
            continue;
        }
        if (c == kSoh) {
            // An unescaped SOH restarts the frame even in the middle of one, dropping what was
            // collected.
            inFrame_ = true;
            frame_.clear();
        } else if (c == kDle) {
            // Outside a frame a DLE is ignored, otherwise stray noise could swallow the SOH that
            // follows it.
            escape_ = inFrame_;
        } else if (c == kEot) {
            if (inFrame_)
                HandleFrame();
            inFrame_ = false;
        } else if (inFrame_) {
            if (frame_.size() >= kMaxFrame) {
                inFrame_ = false;  // far too long for any request: resync on the next SOH
            } else {
                frame_.push_back(c);
            }
        }
    }
    pending_ = nullptr;
}

void SimBoard::Emit(std::vector<std::uint8_t> body, std::vector<Emission>& out) {
    if (Chance(faults_.dropRate))
        return;
    Emission e;
    e.delayUs = faults_.delayMs * 1000;
    // Must be tested before replyCode overwrites the first byte, or a substituted code would
    // change which replies get the erase delay.
    if (body[0] == 2)
        e.delayUs += faults_.eraseDelayMs * 1000;
    if (faults_.replyCode != 0)
        body[0] = faults_.replyCode;
    e.split = faults_.splitResponses;
    if (Chance(faults_.noiseRate)) {
        const int n = std::uniform_int_distribution<int>(1, 8)(rng_);
        for (int i = 0; i < n; ++i) {
            e.bytes.push_back(
                static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng_)));
        }
    }
    auto frame = EncodeResponse(body);
    if (Chance(faults_.corruptRate)) {
        // One bit flips anywhere in the encoded frame, so SOH, EOT and escapes can be hit as well
        // as the data.
        const auto at = std::uniform_int_distribution<std::size_t>(0, frame.size() - 1)(rng_);
        frame[at] ^=
            static_cast<std::uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(rng_));
    }
    e.bytes.insert(e.bytes.end(), frame.begin(), frame.end());
    const bool twice = Chance(faults_.duplicateRate);
    out.push_back(e);
    if (twice) {
        Emission again = e;
        // The duplicate repeats the frame with any flipped bit, but without the noise in front of
        // the first copy.
        again.bytes = frame;
        out.push_back(again);
    }
}

bool SimBoard::HandleProgram(const std::uint8_t* records, std::size_t length) {
    // Check the whole request first: a board does not half-apply a damaged request.
    std::size_t pos = 0;
    while (pos < length) {
        if (length - pos < 5)
            return false;
        // Count, two offset bytes, type and checksum make 5 bytes around the data. The record 02
        // 00 10 00 AA 55 EF is 7 long and sums to 0x200, whose low byte is zero as required.
        const std::size_t recordLength = records[pos] + 5u;
        if (length - pos < recordLength)
            return false;
        unsigned sum = 0;
        for (std::size_t i = 0; i < recordLength; ++i)
            sum += records[pos + i];
        if ((sum & 0xFF) != 0)
            return false;
        pos += recordLength;
    }
    for (pos = 0; pos < length; pos += records[pos] + 5u) {
        const std::uint8_t* r = records + pos;
        const std::uint8_t n = r[0];
        const std::uint32_t offset = (r[1] << 8) | r[2];
        switch (r[3]) {
            case 0: {
                for (std::uint32_t i = 0; i < n; ++i) {
                    // base_ outlives the request, so data in a later request continues from the
                    // last address record until an erase resets it.
                    const std::uint32_t physical = (base_ + offset + i) & kPhysicalMask;
                    if (physical >= kFlashBase && physical < kFlashBase + kFlashSize) {
                        // For example 0xFF takes 0x5A as it is, but writing 0xF0 over that leaves
                        // 0x50; only an erase sets bits again.
                        flash_[physical - kFlashBase] &= r[4 + i];  // programming only clears bits
                    } else if (physical >= 0x1FC00000) {
                        bootFlash_[physical] = r[4 + i];
                    } else {
                        // Counted once per record, whose remaining bytes are skipped; later
                        // records still apply and the request still succeeds.
                        ++outOfRange_;
                        break;
                    }
                }
                break;
            }
            case 2:
                base_ = ((r[4] << 8) | r[5]) << 4;
                break;
            case 4:
                // Upper half of the address: data bytes 1D 00 give base 0x1D000000, while type 2
                // above shifts by 4 only.
                base_ = static_cast<std::uint32_t>((r[4] << 8) | r[5]) << 16;
                break;
            default:
                break;  // end of file, start addresses: nothing to do for flash
        }
    }
    return true;
}

void SimBoard::HandleFrame() {
    // The smallest frame is a command code and two CRC bytes; anything shorter is dropped without
    // being counted.
    if (frame_.size() < 3)
        return;
    const std::size_t bodyLength = frame_.size() - 2;
    const std::uint16_t received =
        static_cast<std::uint16_t>(frame_[bodyLength] | (frame_[bodyLength + 1] << 8));
    if (Crc(frame_.data(), bodyLength) != received) {
        // A damaged request is counted here but never enters requests_, and the host gets no
        // answer.
        ++badRequests_;
        return;
    }
    const std::uint8_t code = frame_[0];
    RequestRecord record{code, bodyLength, false};
    std::vector<std::uint8_t> reply{code};
    bool answer = true;
    switch (code) {
        case 1:
            reply.push_back(1);  // bootloader version 1.0
            reply.push_back(0);
            break;
        case 2:
            std::fill(flash_.begin(), flash_.end(), 0xFF);
            bootFlash_.clear();
            base_ = 0;
            ++eraseCount_;
            break;
        case 3:
            ++programRequests_;
            // With a limit of 2 the third Program request is neither applied nor answered, and
            // silent then mutes every later command too.
            if (faults_.stopAfterPrograms >= 0 && programRequests_ > faults_.stopAfterPrograms) {
                faults_.silent = true;
                answer = false;
                break;
            }
            if (!HandleProgram(frame_.data() + 1, bodyLength - 1)) {
                ++badRequests_;
                answer = false;
            }
            break;
        case 4: {
            // A range longer than the flash is no request a host makes; checksumming gigabytes
            // of it would stall the board for minutes.
            if (bodyLength < 11 || Le32(&frame_[5]) > kFlashSize) {
                answer = false;
                break;
            }
            // The address sits in body bytes 1 to 4 and the length in 5 to 8, after the command
            // code.
            std::uint16_t crc = CrcOver(Le32(&frame_[1]), Le32(&frame_[5]));
            if (faults_.wrongCrc)
                crc ^= 0x5A5A;
            reply.push_back(static_cast<std::uint8_t>(crc & 0xFF));
            reply.push_back(static_cast<std::uint8_t>(crc >> 8));
            break;
        }
        case 5:
            applicationStarted_ = true;
            answer = false;  // the board jumps to the application
            break;
        default:
            answer = false;
            break;
    }
    // Silences only the reply: the command has already taken effect on the flash by now.
    if (faults_.silent || code == faults_.ignoreCommand)
        answer = false;
    // Says that the board chose to answer; Emit may still drop the reply, and the record stays
    // marked as answered.
    record.answered = answer;
    requests_.push_back(record);
    if (answer && pending_ != nullptr)
        Emit(std::move(reply), *pending_);
}

bool FlashEquals(const SimBoard& board, const boot::FlashImage& image, std::uint32_t start,
                 std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i) {
        if (board.FlashAt(start + i) != image.At(start + i))
            return false;
    }
    // An empty range is a mismatch, so an image without data never passes as programmed.
    return length > 0;
}

namespace {

// The image of a HEX file and the range its verification covers; false when it is refused.
bool FileImage(const std::string& hexPath, boot::FlashImage& image, std::uint32_t& start,
               std::uint32_t& length) {
    boot::HexSource hex;
    if (!hex.Open(hexPath))
        return false;
    std::uint16_t crc = 0;
    hex.LoadImage(image, start, length, crc);
    return true;
}

}  // namespace

bool BoardHoldsFile(const SimBoard& board, const std::string& hexPath) {
    boot::FlashImage image;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    // FileImage has to run first, as it fills the image and range that FlashEquals reads.
    return FileImage(hexPath, image, start, length) && FlashEquals(board, image, start, length);
}

bool LoadFileIntoFlash(SimBoard& board, const std::string& hexPath) {
    boot::FlashImage image;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    if (!FileImage(hexPath, image, start, length))
        return false;
    board.LoadFlash(image.Data(), boot::FlashImage::Size());  // the image window is the model
    return true;
}

std::vector<std::array<std::uint8_t, 64>> HidReportData(const Emission& e) {
    constexpr std::size_t kData = 64;
    std::vector<std::uint8_t> stream;
    if (e.split) {
        // Leading zeros push the frame across a report boundary. A 10-byte frame gets 59 zeros, so
        // 5 bytes end the first report and 5 open the second; the clamp leaves at least one zero
        // in front for long frames.
        const std::size_t half = std::clamp<std::size_t>(e.bytes.size() / 2, 1, kData - 1);
        stream.assign(kData - half, 0);
    }
    stream.insert(stream.end(), e.bytes.begin(), e.bytes.end());
    std::vector<std::array<std::uint8_t, kData>> reports;
    for (std::size_t at = 0; at < stream.size(); at += kData) {
        // Zeroed first, so a short last chunk is padded to the full 64 bytes.
        std::array<std::uint8_t, kData> report{};
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at),
                    std::min(kData, stream.size() - at), report.begin());
        reports.push_back(report);
    }
    return reports;
}

}  // namespace boardsim
