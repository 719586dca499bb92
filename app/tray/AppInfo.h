#pragma once
// The program's title and version, as the side windows and message boxes show them.

#include <ondrelle/BuildInfo.h>

namespace ondrelle::App {

inline constexpr const char* Title = "Ondrelle";
inline constexpr int Major = build::VersionMajor;
inline constexpr int Minor = build::VersionMinor;
inline constexpr int Revision = build::VersionPatch;

// Where users send comments, suggestions and problem reports.
inline constexpr const char* ContactAddress = build::ContactAddress;

} // namespace ondrelle::App
