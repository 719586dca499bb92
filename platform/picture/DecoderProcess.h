#pragma once
// AVIF and HEIF pictures are decoded in a process of their own (ondrelle-picture-decoder, installed
// beside the platform library). Their video decoders cannot be interrupted inside a frame, which
// takes seconds for a large picture: a process can be killed at once when its decode is no longer
// wanted. A file that crashes the library crashes only that process, and its memory is bounded
// twice: by the picture service's bound, and by an address-space limit of the process itself.

#include "platform/picture/LibraryDecoders.h"

#include <QString>

#include <functional>

namespace platform {

// Decodes an AVIF or HEIF picture (`format`) in a decoder process and hands its picture back
// through a pipe. The decoder's failures are its own words; a decoder that crashes, answers
// nonsense, cannot be started or takes longer than its time limit fails with a description. When
// `stopRequested` answers true the process is killed and reaped before this returns.
PictureResult DecodeInDecoderProcess(LibraryFormat format, const QByteArray& bytes,
                                     const std::function<bool()>& stopRequested);

// Whether LoadPicture hands AVIF and HEIF to the decoder process (the default), or decodes them in
// this process (for the fuzz targets, whose sanitizers must see the decoders' code run).
void SetDecoderProcessUsed(bool used);
bool DecoderProcessUsed();

// The decoder program: `ondrelle-picture-decoder` in the platform library's own folder, unless
// set otherwise (tests put stand-ins there, and a time limit of their own; an empty path and 0
// go back to the defaults).
QString DecoderProgram();
void SetDecoderProgram(const QString& path, int timeLimitMs = 0);

// Between the decoder program and this process: the child reads the file from its standard input
// (a memory file) and answers on its standard output with this header, then, when `errorBytes` is
// not 0, that many bytes of UTF-8 saying why there is no picture, else the picture's rows (32 bits
// a pixel, blue, green, red, alpha in memory; no padding). (Measured at 4K in this machine's VM:
// the pipe into a picture in huge pages cost half of what sharing a memory file did, whose 4 KiB
// pages each fault on both sides.)
namespace decoderprocess {

constexpr quint32 kMagic = 0x4F445043; // "ODPC"

struct Answer {
    quint32 magic = kMagic;
    qint32 width = 0;
    qint32 height = 0;
    qint32 bytesPerLine = 0;
    qint32 alpha = 0;
    quint32 errorBytes = 0;
};

// The longest failure text that an answer may carry.
constexpr quint32 kMaxErrorBytes = 4096;

// The decoder process's address space: the picture service's bound, the file itself, and room for
// the libraries' code, their threads' stacks and the allocator's arenas.
constexpr qint64 kAddressSpaceAllowance = qint64(768) * 1024 * 1024;

} // namespace decoderprocess

} // namespace platform
