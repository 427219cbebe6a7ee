// Messages of several libraries reach the console sink whole, on their stream, with their line
// end, and under consoleMutex, whichever thread writes them: a direct write to std::cerr or
// std::cout would bypass the sink, and one written without the lock would race with the others
// on the same stream buffer; either fails here.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConsoleCapture.h"
#include "Scratch.h"
#include "area/fragments/EarClip.h"
#include "geom/LensSolvers.h"
#include "imagefile/RawDecoder.h"
#include "loops/PackedLoops.h"
#include "meshfile/ObjReader.h"
#include "search/ClosestSurfacePoint.h"

namespace {

// A clockwise square as a bare boundary cycle; returns a half-edge of its inner side.
Vorn::HalfEdge<double>* clockwiseSquare(Vorn::Surface<double>& s)
{
    const double corners[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    std::vector<Vorn::Surface<double>::VertexIter> v;
    for (const auto& c : corners)
        v.push_back(s.addVertex(Vorn::Vertex<double>(c[0], c[1], 0)));
    s.addEdge(v[0], v[1]);
    for (int i = 2; i < 4; ++i)
        s.addEdgeAfter(s.findHalfEdge(v[i - 2], v[i - 1]), v[i]);
    s.addEdgeBetween(s.findHalfEdge(v[2], v[3]), s.findHalfEdge(v[0], v[1]));
    return s.findHalfEdge(v[0], v[1]);
}

struct Case {
    const char* what;
    std::function<void()> run;
    std::vector<vmtest::CapturedMessage> want;
};

TEST(LibraryConsole, MessagesGoThroughTheSink)
{
    vmtest::ScratchDir dir;
    dir.put("plain.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl plain\nf 1 2 3\n");
    const Case cases[] = {
        {"loops: unpacking a vertex on a missing triangle",
         [] {
             Vorn::ConnectedPackedLoops<float> packed;
             packed.vertices.push_back({99, 0, {1, 0, 0}});
             const Vorn::Surface<double> empty;
             packed.unpack(empty);
         },
         {{ConsoleStream::err,
           "Packed loop vertex names no triangle of the surface - nothing unpacked",
           ConsoleEnd::flush, true}}},
        {"area: ear clipping a clockwise hole",
         [] {
             Vorn::Surface<double> s;
             Vorn::PlaneFrame<double> frame;
             frame.normal = Vorn::Vec3<double>(0, 0, 1);
             Vorn::earClipHole(s, clockwiseSquare(s), frame);
         },
         {{ConsoleStream::err, "hole is CW, should be CCW", ConsoleEnd::flush, true}}},
        {"meshfile: OBJ material that no library defines",
         [&dir] {
             Vorn::Surface<double> s;
             std::string error;
             Vorn::loadOBJ(dir.file("plain.obj"), s, error);
         },
         {{ConsoleStream::err, "ignoring OBJ usemtl statement - plain", ConsoleEnd::flush, true}}},
        {"geom: solver given no steps",
         [] {
             Vorn::SVector<2, double> x(3.0, 4.0), result;
             Vorn::solveEqn(2.5e-4, -1.7e-4, x, x, result, 1e-12, 100, 0);
         },
         {{ConsoleStream::err, "hit iteration limit in solveEqn", ConsoleEnd::flush, true}}},
        // Diagnostics and the raw decoder's own texts too: images decode on worker threads.
        {"search: statistics of an unbuilt index",
         [] { Vorn::ClosestSurfacePoint<double>().printStatistics(); },
         {{ConsoleStream::err, "trie has no root", ConsoleEnd::flush, true}}},
        {"imagefile: raw decoder with an unknown option",
         [] {
             RawDecoder decoder;
             char name[] = "dcraw", option[] = "-y";
             char* argv[] = {name, option, nullptr};
             decoder.rawDecoderMain(2, argv);
         },
         {{ConsoleStream::err, "Unknown option \"-y\".", ConsoleEnd::plain, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vmtest::ConsoleRecorder recorder;
        c.run();
        EXPECT_EQ(recorder.messages, c.want);
    }
}

}  // namespace
