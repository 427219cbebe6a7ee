// The corner queues of a 1M-triangle atlas (3M corners, each with one texture vertex, every 50th
// with a second) held in CornerQueues pages, with the queue type an atlas uses (SmallVector) and
// with boost::container::small_vector: filling them in slot order as a TOM load does, finding
// every 7th, and walking all of them. The benchmarks of the two types alternate.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <iterator>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "surface/CornerQueues.h"
#include "surface/TextureAtlas.h"

namespace {

using Key = Vorn::HalfEdge<double>;
using TexVertexIter = Vorn::TextureAtlas<double>::TexVertexIter;
constexpr std::size_t kCorners = 3'000'000;

// Stand-ins for the half-edges and texture vertices: only their addresses are used.
struct Scene {
    std::vector<Key> keys = std::vector<Key>(kCorners);
    Vorn::TextureAtlas<double>::TexVertexMap texVertices;
    Scene()
    {
        for (unsigned i = 0; i < 2; ++i)
            texVertices.emplace(i, Vorn::TexVertex<double>{});
    }
};
Scene& scene()
{
    static Scene s;
    return s;
}

template <class Queue>
void fill(Vorn::CornerQueues<Key, Queue>& queues)
{
    Scene& s = scene();
    const TexVertexIter first = s.texVertices.begin();
    for (std::size_t i = 0; i < kCorners; ++i) {
        Queue& q = queues.obtain(&s.keys[i], i);
        q.push_back(first);
        if (i % 50 == 0)
            q.push_back(std::next(first));
    }
}

template <class Queue>
void BM_Fill(benchmark::State& state)
{
    for (auto _ : state) {
        Vorn::CornerQueues<Key, Queue> queues;
        fill(queues);
        benchmark::DoNotOptimize(queues.size());
    }
}

template <class Queue>
void BM_Find(benchmark::State& state)
{
    Vorn::CornerQueues<Key, Queue> queues;
    fill(queues);
    Scene& s = scene();
    for (auto _ : state) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < kCorners; i += 7)
            n += queues.find(&s.keys[i], i)->size();
        benchmark::DoNotOptimize(n);
    }
}

template <class Queue>
void BM_Walk(benchmark::State& state)
{
    Vorn::CornerQueues<Key, Queue> queues;
    fill(queues);
    for (auto _ : state) {
        unsigned long ids = 0;
        for (const auto& entry : queues)
            for (const TexVertexIter& tv : entry.second)
                ids += tv->first;
        benchmark::DoNotOptimize(ids);
    }
}

using Small = Vorn::TextureAtlas<double>::TexVertexQueue;
using Boost = boost::container::small_vector<TexVertexIter, 1>;

}  // namespace

BENCHMARK_TEMPLATE(BM_Fill, Small)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Fill, Boost)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Find, Small)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Find, Boost)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Walk, Small)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Walk, Boost)->Unit(benchmark::kMillisecond);
