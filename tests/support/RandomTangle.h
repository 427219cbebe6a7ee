#pragma once
// A tangle for the loop-set repair's tests: points at random inside one triangle and edges
// between random pairs of them, crossing thousands of times, which only a repair could join.

#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace vmtest {

struct RandomTangle {
    std::vector<std::array<float, 3>> points;  // barycentric, at least 0.02 inside each edge
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
};

// count points and count edges from the seed's random numbers: random pairs, or every point
// joined to the first (a fan).
inline RandomTangle randomTangle(std::uint32_t count, unsigned seed, bool fan = false)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.02f, 0.98f);
    RandomTangle t;
    for (std::uint32_t k = 0; k < count; ++k) {
        float a = u(rng);
        float b = u(rng);
        if (a + b > 0.98f) {
            a = 0.98f - a;
            b = 0.98f - b;
        }
        t.points.push_back({a, b, 1 - a - b});
    }
    std::uniform_int_distribution<std::uint32_t> any(0, count - 1);
    for (std::uint32_t k = 0; k < count; ++k) {
        if (fan) {
            t.edges.emplace_back(0, k);
        } else {
            const std::uint32_t from = any(rng);
            t.edges.emplace_back(from, any(rng));
        }
    }
    return t;
}

}  // namespace vmtest
