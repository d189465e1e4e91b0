// Queue-like use of IOVector: append packets, split off what one write can
// take, and drain the rest.
#include <string.h>

#include <benchmark/benchmark.h>

#include "adb/types.h"

static void BM_AppendSplitDrain(benchmark::State& state) {
    const size_t block_size = static_cast<size_t>(state.range(0));
    const size_t blocks = 64;
    for (auto _ : state) {
        IOVector queue;
        for (size_t i = 0; i < blocks; ++i) {
            Block b(block_size);
            memset(b.data(), static_cast<int>(i), block_size);
            queue.append(std::move(b));
        }
        // Each pass splits off one and a half blocks, so most pieces straddle a block boundary;
        // with 64 blocks of 256 bytes, 16384 bytes drop by 384 per pass and the loop stops after
        // 40 passes at 1024, the four-block limit.
        while (queue.size() > block_size * 4) {
            IOVector piece = queue.split_front(block_size * 3 / 2);
            benchmark::DoNotOptimize(piece.front_data());
        }
        // The remainder is gathered into one Block, and DoNotOptimize on its data keeps the drain
        // from being optimised away.
        Block rest = queue.drain_to_block();
        queue.clear();
        benchmark::DoNotOptimize(rest.data());
    }
    // Counts every appended byte per iteration, so the rate covers the whole append, split and
    // drain cycle.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks * block_size));
}
BENCHMARK(BM_AppendSplitDrain)->Arg(256)->Arg(4096)->Arg(64 * 1024);

static void BM_DiscardManySmallBlocks(benchmark::State& state) {
    const size_t blocks = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        // Each block is discarded whole by one call, so the loop runs once per block.
        IOVector queue;
        for (size_t i = 0; i < blocks; ++i) queue.append(Block(16));
        while (!queue.empty()) queue.discard_front(16);
    }
    // One item is one block.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * blocks));
}
BENCHMARK(BM_DiscardManySmallBlocks)->Arg(64)->Arg(4096);

BENCHMARK_MAIN();
