/*
 * Carries out the -loop option of surface-stats. parseLoopIds turns "ID,ID,..." into ids, and
 * loopCorners counts the distinct corners of the loop they describe. checkLoopIds must pass before
 * printLoopStats, which looks each id up without checking and needs a non-empty list.
 * printLoopStats closes the id path back to its first vertex, adds it to a LoopsOnSurface as one
 * polyline and prints the counts and checks of the resulting loop graph on one line.
 */
#include "SurfaceStatsLoop.h"

#include <cstdio>
#include <exception>

#include "loops/LoopsOnSurface.h"

namespace vmtools {

bool parseLoopIds(const std::string& text, std::vector<unsigned>& ids)
{
    ids.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma, npos - start is huge and substr takes the rest of the text; an
        // empty text or a leading, trailing or doubled comma yields an empty item, which is
        // rejected.
        const std::string item = text.substr(start, comma - start);
        // Digits only: stoull would otherwise accept leading spaces and a minus sign.
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos)
            return false;
        unsigned long long value = 0;
        try {
            // stoull throws out_of_range beyond 64 bits; the check below then limits the value to
            // 32 bits.
            value = std::stoull(item);
        } catch (const std::exception&) {
            return false;
        }
        if (value > 0xffffffffull)
            return false;
        ids.push_back(unsigned(value));
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

std::size_t loopCorners(const std::vector<unsigned>& ids)
{
    std::vector<unsigned> corners;
    for (unsigned id : ids)
        if (corners.empty() || corners.back() != id)
            corners.push_back(id);
    // The size guard keeps a lone id, as in "4" or "4,4", at 1 corner.
    if (corners.size() > 1 && corners.back() == corners.front())
        corners.pop_back();
    return corners.size();
}

template <class T>
bool checkLoopIds(const Vorn::Surface<T>& s, const std::vector<unsigned>& ids, std::string& error)
{
    for (unsigned id : ids)
        if (s.findVertex(id) == s.vertsEnd()) {
            error = "unknown vertex id " + std::to_string(id);
            return false;
        }
    return true;
}

template <class T>
void printLoopStats(const Vorn::Surface<T>& s, const std::vector<unsigned>& ids)
{
    std::vector<unsigned> closed = ids;
    if (closed.back() != closed.front())
        closed.push_back(closed.front());
    std::vector<Vorn::PointOnSurface<T>> points;
    for (unsigned id : closed) {
        Vorn::PointOnSurface<T> p;
        p.setOnVertex(s.findVertex(id));
        points.push_back(p);
    }
    Vorn::LoopsOnSurface<T> loops;
    loops.addPolyline(points);
    const auto ccw = loops.counterClockwiseLoop();
    // -1 when the graph has no counter-clockwise loop.
    const long long ccwId = ccw == loops.loopsEnd() ? -1 : (long long)ccw->first;
    // Buffered standard output is flushed before the consistency check runs.
    std::fflush(stdout);
    const bool consistent = loops.checkConsistency(true);
    const bool embedded = loops.isEmbedded();
    std::printf("loop vertices %llu edges %llu loops %llu ccw %lld consistent %d embedded %d\n",
                (unsigned long long)loops.vertexCount(), (unsigned long long)loops.edgeCount(),
                (unsigned long long)loops.loopCount(), ccwId, consistent ? 1 : 0, embedded ? 1 : 0);
}

// Explicit instantiations for the double and float surfaces, since the templates are defined only
// in this file.
template bool checkLoopIds(const Vorn::Surface<double>&, const std::vector<unsigned>&,
                           std::string&);
template bool checkLoopIds(const Vorn::Surface<float>&, const std::vector<unsigned>&, std::string&);
template void printLoopStats(const Vorn::Surface<double>&, const std::vector<unsigned>&);
template void printLoopStats(const Vorn::Surface<float>&, const std::vector<unsigned>&);

}  // namespace vmtools
