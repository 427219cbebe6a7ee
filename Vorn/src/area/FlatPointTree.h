#pragma once
// Points of a plane, fixed once, searched for those in a convex polygon: a k-d tree of them,
// split at the median of the longer side of each box down to a few points a leaf. A search walks
// the boxes the polygon (drawn out by a margin) may reach and hands over every point of the leaves
// it reaches, never one lying in the polygon that it misses; the caller's exact test decides.
// Points on a line do not make the boxes overlap (an R-tree's inserts into boxes of no area do),
// and testing a box against the polygon's sides is cheap.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace Vorn {

class FlatPointTree {
public:
    struct Place {
        double x = 0, y = 0;
    };

    // The tree of points[0], points[1], ... (kept by reference: they must not change).
    void build(const std::vector<Place>& points)
    {
        points_ = &points;
        order_.resize(points.size());
        for (std::uint32_t i = 0; i < order_.size(); ++i)
            order_[i] = i;
        nodes_.clear();
        nodes_.reserve(2 * (points.size() / kLeaf + 1));
        if (!points.empty()) {
            nodes_.resize(1);
            split(0, std::uint32_t(points.size()), 0);
        }
    }

    // Calls visit(i) for the points of every leaf whose box the counter-clockwise convex polygon
    // corners[0], ..., corners[n - 1] (two corners: a segment), each side moved out by margin,
    // reaches, until visit returns true (then true). work counts the boxes and points looked at.
    template <class Visit>
    bool search(const Place* corners, std::size_t n, double margin, Visit visit,
                std::uint64_t& work) const
    {
        if (nodes_.empty() || n == 0)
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
        // Depth first: at most one node a level waits beside the one walked (32 levels at most).
        std::uint32_t stack[2 * 64];
        int top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const Node& node = nodes_[stack[--top]];
            ++work;
            if (node.x0 > x1 || node.x1 < x0 || node.y0 > y1 || node.y1 < y0)
                continue;
            bool apart = false;
            for (std::size_t s = 0; s < n && !apart; ++s) {
                // The box's corner furthest in, against the side's line drawn out by margin.
                const Place& p = corners[s];
                const Place& q = corners[(s + 1) % n];
                const double nx = q.y - p.y, ny = p.x - q.x;
                const double cx = nx > 0 ? node.x0 : node.x1;
                const double cy = ny > 0 ? node.y0 : node.y1;
                apart = (cx - p.x) * nx + (cy - p.y) * ny > margin * (std::abs(nx) + std::abs(ny));
            }
            if (apart)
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
        double x0, y0, x1, y1;
        std::uint32_t begin, end;
        std::uint32_t left;  // the two children are left and left + 1; kNoNode in a leaf
    };

    // The node of order_[begin, end) into nodes_[slot], and those below it after it.
    void split(std::uint32_t begin, std::uint32_t end, std::uint32_t slot)
    {
        const std::vector<Place>& p = *points_;
        Node node{p[order_[begin]].x,
                  p[order_[begin]].y,
                  p[order_[begin]].x,
                  p[order_[begin]].y,
                  begin,
                  end,
                  kNoNode};
        for (std::uint32_t i = begin; i < end; ++i) {
            node.x0 = std::min(node.x0, p[order_[i]].x);
            node.x1 = std::max(node.x1, p[order_[i]].x);
            node.y0 = std::min(node.y0, p[order_[i]].y);
            node.y1 = std::max(node.y1, p[order_[i]].y);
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
        const bool alongX = node.x1 - node.x0 >= node.y1 - node.y0;
        std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end,
                         [&](std::uint32_t a, std::uint32_t b) {
                             return alongX ? p[a].x < p[b].x : p[a].y < p[b].y;
                         });
        split(begin, mid, node.left);
        split(mid, end, node.left + 1);
    }

    const std::vector<Place>* points_ = nullptr;
    std::vector<std::uint32_t> order_;
    std::vector<Node> nodes_;
};

}  // namespace Vorn
