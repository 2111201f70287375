/*
 * Allocates the image buffer once, fills it with the erased value before any use, and frees it
 * with its allocation size.
 */
#include "engine/flash_image.h"

#include <cstring>

#include "engine/large_buffer.h"

namespace boot {

FlashImage::FlashImage() : bytes_(static_cast<std::uint8_t*>(AllocateLarge(kImageSize))) {
    Fill(kErasedByte);
}

void FlashImage::Free::operator()(std::uint8_t* p) const noexcept {
    FreeLarge(p, kImageSize);
}

void FlashImage::Fill(std::uint8_t value) {
    std::memset(bytes_.get(), value, kImageSize);
}

}  // namespace boot
