#pragma once
// Dialog units to pixels. A horizontal dialog unit is a quarter of the dialog font's average
// character width, a vertical one an eighth of its height.
namespace kve::updater {

struct PixelRect {
    int x, y, width, height;
    bool operator==(const PixelRect&) const = default;
};

class DialogBaseUnits {
public:
    DialogBaseUnits(int baseX_, int baseY_) : baseX(baseX_), baseY(baseY_) {}

    // From the width of "A".."Z" followed by "a".."z" in the dialog font and the font's height.
    static DialogBaseUnits FromFont(int alphabetWidth, int fontHeight);

    int X() const { return baseX; }
    int Y() const { return baseY; }
    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
    PixelRect ToPixels(int x, int y, int width, int height) const;

    // a * b / c rounded to the nearest integer (halves away from zero); 0 when c is 0.
    static int MulDiv(int a, int b, int c);
    // Pixel height of the title font: 12 points at the given vertical pixels per inch.
    static int TitleFontPixels(int logicalDpiY) { return MulDiv(12, logicalDpiY, 72); }

private:
    int baseX, baseY;
};

}  // namespace kve::updater
