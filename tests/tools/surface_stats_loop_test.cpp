// surface-stats -loop run as a process: 1-rings of a real mesh drawn in the faces' turning order
// and the other way, loops closed back to their first vertex, and bad vertex lists.

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ObjSubset.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "ToolUsageText.h"
#include "realdata.h"

namespace {

const std::string kProgram = SURFACE_STATS_PROGRAM;

// The 1-ring of vertex g in the turning order of its faces, from the faces alone; empty when the
// ring is not closed.
std::vector<unsigned> faceOrderRing(const vmtools::ObjMesh& mesh, unsigned g)
{
    std::map<unsigned, unsigned> next;
    std::size_t faces = 0;
    for (const auto& f : mesh.triangles)
        for (int k = 0; k < 3; ++k)
            if (f[k] == g) {
                next[f[(k + 1) % 3]] = f[(k + 2) % 3];
                ++faces;
            }
    if (faces < 3 || next.size() != faces)
        return {};
    std::vector<unsigned> ring;
    unsigned v = next.begin()->first;
    for (std::size_t i = 0; i < faces; ++i) {
        ring.push_back(v);
        auto it = next.find(v);
        if (it == next.end())
            return {};
        v = it->second;
    }
    return v == ring.front() ? ring : std::vector<unsigned>{};
}

std::string idList(const std::vector<unsigned>& ids)
{
    std::string out;
    for (unsigned id : ids)
        out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

TEST(SurfaceStatsLoop, OneRingsTurnWithTheFaces)
{
    VM_REQUIRE_REALDATA();
    const std::string path = (vmtest::realdataDir() / "mesh/trimesh/ico4uv.obj").string();
    vmtools::ObjMesh mesh;
    std::string error;
    ASSERT_TRUE(vmtools::readObjSubset(path, mesh, error)) << error;
    vmtest::ScratchDir dir;
    int tested = 0;
    for (unsigned g = 0; g < mesh.vertices.size() && tested < 3; g += 41) {
        std::vector<unsigned> ring = faceOrderRing(mesh, g);
        if (ring.empty())
            continue;
        ++tested;
        const std::string n = std::to_string(ring.size());
        for (int way = 0; way < 2; ++way) {
            std::vector<unsigned> ids = ring;
            if (way == 1)
                ids.assign(ring.rbegin(), ring.rend());
            ids.push_back(ids.front());
            for (const char* precision : {"", "-float"}) {
                std::vector<std::string> args = {"-loop", idList(ids), path};
                if (*precision)
                    args.insert(args.begin(), precision);
                const vmtest::RunResult r = vmtest::runProgram(kProgram, args, dir.path());
                EXPECT_EQ(r.exitCode, 0);
                EXPECT_EQ(r.err, "");
                const std::size_t eol = r.out.find('\n');
                ASSERT_NE(eol, std::string::npos) << r.out;
                EXPECT_EQ(r.out.substr(eol + 1), "loop vertices " + n + " edges " + n +
                                                     " loops 2 ccw " + std::to_string(way) +
                                                     " consistent 1 embedded 1\n")
                    << "vertex " << g << " " << precision;
            }
        }
    }
    EXPECT_EQ(tested, 3);
}

TEST(SurfaceStatsLoop, ListsAndErrors)
{
    vmtest::ScratchDir dir;
    const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n";
    {
        std::ofstream(dir / "s.obj") << square;
    }
    struct Case {
        std::vector<std::string> args;
        std::string secondLine;
        std::string err;
        int exitCode;
    };
    const std::string usage = vmtest::withUsage(kProgram, {"", {}, {}, "", "<usage>", 1}).err;
    const std::vector<Case> cases = {
        // The loop closes back to its first vertex, whether the list repeats it or not; a repeat
        // in a row is drawn once. Counter-clockwise seen from the front (the triangles face +z)
        // is loop 0, the loop in the order given; clockwise is loop 1.
        {{"-loop", "0,1,2", "s.obj"},
         "loop vertices 3 edges 3 loops 2 ccw 0 consistent 1 embedded 1\n",
         "",
         0},
        {{"-loop", "0,1,1,2", "s.obj"},
         "loop vertices 3 edges 3 loops 2 ccw 0 consistent 1 embedded 1\n",
         "",
         0},
        {{"-loop", "0,1,2,3,0", "s.obj"},
         "loop vertices 4 edges 4 loops 2 ccw 0 consistent 1 embedded 1\n",
         "",
         0},
        {{"-loop", "0,3,2,1", "s.obj"},
         "loop vertices 4 edges 4 loops 2 ccw 1 consistent 1 embedded 1\n",
         "",
         0},
        // 1 and 3 share no triangle: the edge between them leaps off the surface.
        {{"-loop", "1,3,0", "s.obj"},
         "loop vertices 3 edges 3 loops 2 ccw 0 consistent 1 embedded 0\n",
         "",
         0},
        // Fewer than three vertices close no loop.
        {{"-loop", "3", "s.obj"},
         "",
         "surface-stats: -loop needs three vertices or more to close a loop, not \"3\"\n" + usage,
         1},
        {{"-loop", "0,1,0", "s.obj"},
         "",
         "surface-stats: -loop needs three vertices or more to close a loop, not \"0,1,0\"\n" +
             usage,
         1},
        {{"-loop", "0,1,7", "s.obj"}, "", "surface-stats: unknown vertex id 7\n", 1},
        {{"-loop", "0,,1", "s.obj"}, "", "surface-stats: bad vertex ids \"0,,1\"\n" + usage, 1},
        {{"-loop", "-1", "s.obj"}, "", "surface-stats: bad vertex ids \"-1\"\n" + usage, 1},
        {{"-loop", "4294967296", "s.obj"},
         "",
         "surface-stats: bad vertex ids \"4294967296\"\n" + usage,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const vmtest::RunResult r = vmtest::runProgram(kProgram, c.args, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
        if (c.exitCode != 0) {
            EXPECT_EQ(r.out, "");
            continue;
        }
        const std::size_t eol = r.out.find('\n');
        ASSERT_NE(eol, std::string::npos);
        EXPECT_EQ(r.out.substr(eol + 1), c.secondLine);
    }
}

}  // namespace
