#pragma once
// Integer ranges and rectangles: image windows and camera image domains.

namespace Vorn {

// Half-open range [lo, hi); empty when lo >= hi. Nothing normalises crossed bounds.
struct IntRange {
    int lo;
    int hi;
    friend constexpr bool operator==(const IntRange&, const IntRange&) = default;
};

// Rectangle [x.lo, x.hi) x [y.lo, y.hi): an image window or a camera image domain.
struct IntRect {
    IntRange x;
    IntRange y;

    // Widths are computed in 64 bits so extreme bounds cannot overflow; a window wider than
    // INT_MAX is refused by the images, so the results fit in int for any image's window.
    constexpr int width() const { return x.hi > x.lo ? int((long long)x.hi - x.lo) : 0; }
    constexpr int height() const { return y.hi > y.lo ? int((long long)y.hi - y.lo) : 0; }
    constexpr bool empty() const { return x.lo >= x.hi || y.lo >= y.hi; }

    // True when every axis of other is empty or lies within this rectangle's.
    bool contains(const IntRect& other) const;
    // All four bounds equal; empty rectangles with different bounds differ.
    bool operator==(const IntRect& other) const;
};

// Component-wise intersection; disjoint inputs give crossed bounds, not a normalised rectangle.
IntRect intersectRects(const IntRect& a, const IntRect& b);

inline constexpr IntRect makeRect(int x0, int x1, int y0, int y1)
{
    return IntRect{{x0, x1}, {y0, y1}};
}

}  // namespace Vorn
