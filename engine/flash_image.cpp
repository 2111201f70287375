#include "engine/flash_image.h"

#include <cstring>

namespace boot {

FlashImage::FlashImage() : bytes_(new std::uint8_t[kImageSize]) {
    Fill(kErasedByte);
}

void FlashImage::Fill(std::uint8_t value) {
    std::memset(bytes_.get(), value, kImageSize);
}

}  // namespace boot
