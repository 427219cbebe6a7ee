#pragma once
// Elements of a plane, fixed once, in a k-d tree of their boxes: split at the median of their
// centres along the longer side of the centres' box, down to a few elements a leaf. A search walks
// the boxes a caller's test may reach and hands over every element of the leaves it reaches; the
// caller's exact test decides. Points on a line do not make the boxes overlap (an R-tree's inserts
// into boxes of no area do), and testing a box against a polygon's sides is cheap.
// FlatPointTree searches points for those in a convex polygon.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace Vorn {

class FlatBoxTree {
public:
    struct Box {
        double x0, y0, x1, y1;
    };

    // The tree of elements 0 ... count - 1: box(i) is the Box of element i, centreX(i) and
    // centreY(i) its centre's coordinates (or a fixed multiple of them), which order the splits.
    template <class BoxOf, class CentreX, class CentreY>
    void build(std::uint32_t count, BoxOf box, CentreX centreX, CentreY centreY)
    {
        order_.resize(count);
        for (std::uint32_t i = 0; i < count; ++i)
            order_[i] = i;
        nodes_.clear();
        nodes_.reserve(2 * (count / kLeaf + 1));
        if (count > 0) {
            nodes_.resize(1);
            split(0, count, 0, box, centreX, centreY);
        }
    }

    // Calls visit(i) for the elements of every leaf whose box reaches(box) holds for, down from
    // the root through nodes it holds for, until visit returns true (then true). work counts the
    // boxes and elements looked at.
    template <class Reaches, class Visit>
    bool search(Reaches reaches, Visit visit, std::uint64_t& work) const
    {
        if (nodes_.empty())
            return false;
        // Depth first: at most one node a level waits beside the one walked (the median splits
        // make at most 32 levels).
        std::uint32_t stack[2 * 64];
        int top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const Node& node = nodes_[stack[--top]];
            ++work;
            if (!reaches(node.box))
                continue;
            if (node.left == kNoNode) {
                for (std::uint32_t i = node.begin; i < node.end; ++i) {
                    ++work;
                    if (visit(order_[i]))
                        return true;
                }
                continue;
            }
            stack[top++] = node.left;
            stack[top++] = node.left + 1;
        }
        return false;
    }

private:
    static constexpr std::uint32_t kLeaf = 8;
    static constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;
    struct Node {
        Box box;
        std::uint32_t begin, end;
        std::uint32_t left;  // the two children are left and left + 1; kNoNode in a leaf
    };

    // The node of order_[begin, end) into nodes_[slot], and those below it after it.
    template <class BoxOf, class CentreX, class CentreY>
    void split(std::uint32_t begin, std::uint32_t end, std::uint32_t slot, BoxOf& box,
               CentreX& centreX, CentreY& centreY)
    {
        Node node{box(order_[begin]), begin, end, kNoNode};
        double cx0 = centreX(order_[begin]), cx1 = cx0;
        double cy0 = centreY(order_[begin]), cy1 = cy0;
        for (std::uint32_t i = begin; i < end; ++i) {
            const Box b = box(order_[i]);
            node.box.x0 = std::min(node.box.x0, b.x0);
            node.box.x1 = std::max(node.box.x1, b.x1);
            node.box.y0 = std::min(node.box.y0, b.y0);
            node.box.y1 = std::max(node.box.y1, b.y1);
            const double cx = centreX(order_[i]), cy = centreY(order_[i]);
            cx0 = std::min(cx0, cx);
            cx1 = std::max(cx1, cx);
            cy0 = std::min(cy0, cy);
            cy1 = std::max(cy1, cy);
        }
        if (end - begin > kLeaf) {
            // The children side by side, so that the node names both with one index.
            node.left = std::uint32_t(nodes_.size());
            nodes_.resize(nodes_.size() + 2);
        }
        nodes_[slot] = node;
        if (node.left == kNoNode)
            return;
        const std::uint32_t mid = begin + (end - begin) / 2;
        const bool alongX = cx1 - cx0 >= cy1 - cy0;
        std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end,
                         [&](std::uint32_t a, std::uint32_t b) {
                             return alongX ? centreX(a) < centreX(b) : centreY(a) < centreY(b);
                         });
        split(begin, mid, node.left, box, centreX, centreY);
        split(mid, end, node.left + 1, box, centreX, centreY);
    }

    std::vector<std::uint32_t> order_;
    std::vector<Node> nodes_;
};

class FlatPointTree {
public:
    struct Place {
        double x = 0, y = 0;
    };

    // The tree of points[0], points[1], ... (kept by reference: they must not change).
    void build(const std::vector<Place>& points)
    {
        const auto at = [&points](std::uint32_t i) {
            const Place& p = points[i];
            return FlatBoxTree::Box{p.x, p.y, p.x, p.y};
        };
        tree_.build(
            std::uint32_t(points.size()), at, [&points](std::uint32_t i) { return points[i].x; },
            [&points](std::uint32_t i) { return points[i].y; });
    }

    // Calls visit(i) for the points of every leaf whose box the counter-clockwise convex polygon
    // corners[0], ..., corners[n - 1] (two corners: a segment), each side moved out by margin,
    // reaches, until visit returns true (then true). work counts the boxes and points looked at.
    template <class Visit>
    bool search(const Place* corners, std::size_t n, double margin, Visit visit,
                std::uint64_t& work) const
    {
        return searchPolygon(corners, n, margin, false, visit, work);
    }

    // search for a caller whose test never takes a point at one of the polygon's corners: a box
    // that is nothing but such a corner's place is passed over, and so are the points it holds,
    // however many share that place (the corners of a cycle meeting itself many times at one
    // point would otherwise be handed over for every ear at that point).
    template <class Visit>
    bool searchAwayFromCorners(const Place* corners, std::size_t n, double margin, Visit visit,
                               std::uint64_t& work) const
    {
        return searchPolygon(corners, n, margin, true, visit, work);
    }

private:
    template <class Visit>
    bool searchPolygon(const Place* corners, std::size_t n, double margin, bool awayFromCorners,
                       Visit visit, std::uint64_t& work) const
    {
        if (n == 0)
            return false;
        double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
        for (const Place& c : std::span(corners, n)) {
            x0 = std::min(x0, c.x);
            x1 = std::max(x1, c.x);
            y0 = std::min(y0, c.y);
            y1 = std::max(y1, c.y);
        }
        x0 -= margin;
        x1 += margin;
        y0 -= margin;
        y1 += margin;
        const auto reaches = [&](const FlatBoxTree::Box& box) {
            if (box.x0 > x1 || box.x1 < x0 || box.y0 > y1 || box.y1 < y0)
                return false;
            if (awayFromCorners && box.x0 == box.x1 && box.y0 == box.y1)
                for (const Place& c : std::span(corners, n))
                    if (box.x0 == c.x && box.y0 == c.y)
                        return false;
            for (std::size_t s = 0; s < n; ++s) {
                // The box's corner furthest in, against the side's line drawn out by margin.
                const Place& p = corners[s];
                const Place& q = corners[(s + 1) % n];
                const double nx = q.y - p.y, ny = p.x - q.x;
                const double cx = nx > 0 ? box.x0 : box.x1;
                const double cy = ny > 0 ? box.y0 : box.y1;
                if ((cx - p.x) * nx + (cy - p.y) * ny > margin * (std::abs(nx) + std::abs(ny)))
                    return false;
            }
            return true;
        };
        return tree_.search(reaches, visit, work);
    }

    FlatBoxTree tree_;
};

}  // namespace Vorn
