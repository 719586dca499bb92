#pragma once
// The units the program's windows were laid out and counted in: positions and sizes in twips, 15
// to a pixel (Qt scales pixels for high DPI), and 16-bit flags with True = -1.

#include <QPoint>
#include <QRect>

#include <cstdint>

namespace ondrelle {

constexpr std::int16_t True = -1;
constexpr std::int16_t False = 0;

constexpr int kTwipsPerPixel = 15;

constexpr int px(int twips) {
    return twips / kTwipsPerPixel;
}

inline QRect twips(int left, int top, int width, int height) {
    return QRect(px(left), px(top), px(width), px(height));
}

inline QPoint twipsPoint(int x, int y) {
    return QPoint(px(x), px(y));
}

} // namespace ondrelle
