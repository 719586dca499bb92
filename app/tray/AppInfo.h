#pragma once
// The program's title and version, as the side windows and message boxes show them.

namespace ondrelle::App {

inline constexpr const char* Title = "Ondrelle";
inline constexpr int Major = 1;
inline constexpr int Minor = 1;
inline constexpr int Revision = 0;

// Where users send comments, suggestions and problem reports.
inline constexpr const char* ContactAddress = "maintainers@users.noreply.c-seed-b55643f4.example";

} // namespace ondrelle::App
