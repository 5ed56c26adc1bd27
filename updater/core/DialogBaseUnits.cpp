/*
 * Converts dialog units to pixels using base units derived from the font, and rounds every
 * conversion through MulDiv.
 */
#include "DialogBaseUnits.h"

#include <cstdint>
#include <cstdlib>

namespace kve::updater {

// Adding 1 before halving rounds the doubled average: a width of 312 gives 312 / 26 = 12, then (12
// + 1) / 2 = 6.
DialogBaseUnits DialogBaseUnits::FromFont(int alphabetWidth, int fontHeight) {
    // The average width of the 52 letters, rounded.
    return DialogBaseUnits((alphabetWidth / 26 + 1) / 2, fontHeight);
}

int DialogBaseUnits::MulDiv(int a, int b, int c) {
    if (c == 0) return 0;
    // The product is taken in 64 bits, so a large unit count times a base cannot overflow int.
    const int64_t product = static_cast<int64_t>(a) * b;
    const int64_t half = std::llabs(static_cast<int64_t>(c)) / 2;
    const bool negative = (product < 0) != (c < 0);
    const int64_t magnitude = (std::llabs(product) + half) / std::llabs(static_cast<int64_t>(c));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

int DialogBaseUnits::ToPixelsX(int units) const { return MulDiv(units, baseX, 4); }

int DialogBaseUnits::ToPixelsY(int units) const { return MulDiv(units, baseY, 8); }

PixelRect DialogBaseUnits::ToPixels(int x, int y, int width, int height) const {
    // Edges are converted, not sizes, so adjacent controls stay adjacent.
    const int left = ToPixelsX(x), top = ToPixelsY(y);
    return {left, top, ToPixelsX(x + width) - left, ToPixelsY(y + height) - top};
}

}  // namespace kve::updater
