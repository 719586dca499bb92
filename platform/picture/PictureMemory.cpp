// The memory of large pictures: a mapping of their own, in huge pages where the system offers
// them. (A file of its own, so that the AVIF and HEIF decoder program links it without the rest of
// the picture service.)

#include "platform/picture/Picture.h"

#include <cstdint>

#include <sys/mman.h>

namespace platform {

namespace {

// Pictures from this size on get a mapping of their own.
constexpr qsizetype kOwnMappingBytes = qsizetype(4) * 1024 * 1024;
constexpr size_t kHugePage = size_t(2) * 1024 * 1024;

struct Mapping {
    void* address;
    size_t length;
};

void unmapPicture(void* info) {
    auto* mapping = static_cast<Mapping*>(info);
    ::munmap(mapping->address, mapping->length);
    delete mapping;
}

// `length` bytes of fresh memory starting on a huge-page boundary (so that all of it can be huge
// pages), or nullptr.
void* mapAligned(size_t length) {
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    const size_t tail = kHugePage - (aligned - start);
    if (tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    void* address = reinterpret_cast<void*>(aligned);
    // Advice only: without huge pages the memory is simply used in small ones.
    ::madvise(address, length, MADV_HUGEPAGE);
    return address;
}

} // namespace

QImage AllocatePicture(QSize size, QImage::Format format) {
    if (size.isEmpty() || format == QImage::Format_Invalid)
        return QImage();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Lines padded to 32 bits, as QImage lays them out.
    const qsizetype bytesPerLine = ((qsizetype(size.width()) * depth + 31) / 32) * 4;
    const qsizetype bytes = bytesPerLine * size.height();
    if (bytes < kOwnMappingBytes)
        return QImage(size, format);
    const size_t length = (size_t(bytes) + kHugePage - 1) & ~(kHugePage - 1);
    void* address = mapAligned(length);
    if (address == nullptr)
        return QImage();
    auto* mapping = new Mapping{address, length};
    return QImage(static_cast<uchar*>(address), size.width(), size.height(), bytesPerLine, format,
                  unmapPicture, mapping);
}

} // namespace platform
