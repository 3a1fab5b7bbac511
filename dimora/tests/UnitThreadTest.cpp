/*
 * Runs the same seeded sequences of unit algebra on eight threads at once and again on a single
 * thread, and requires each operation to give the identical instance both times. Because results
 * are compared as pointers, the test checks that concurrent interning never creates two instances
 * of one unit. The concurrent results stay held while the sequential runs happen, so their units
 * are not released and re-created in between.
 */
#include "UnitTestHelpers.h"

#include <random>
#include <thread>

using namespace dimora;
using dimora_test::base;

namespace
{
constexpr int Threads = 8;
constexpr int OperationsPerThread = 10000;

// A deterministic sequence of algebra results over six base units.
std::vector<CUnitPtr> runOperations(unsigned seed, const std::vector<CUnitPtr>& units)
{
    // The seed fixes every operation and every pick, so a thread and its sequential replay ask for
    // the same units in the same order.
    std::mt19937 random(seed);
    auto pick = [&] { return units[random() % units.size()]; };
    std::vector<CUnitPtr> results;
    results.reserve(OperationsPerThread);
    for (int i = 0; i < OperationsPerThread; ++i)
    {
        CUnitPtr result;
        switch (random() % 6)
        {
        case 0:
            result = pick()->multiply(pick());
            break;
        case 1:
            result = pick()->divide(pick());
            break;
        case 2:
            // Powers range from -3 to 3, zero included, and roots from 1 to 3.
            result = pick()->pow(static_cast<int>(random() % 7) - 3);
            break;
        case 3:
            result = pick()->root(static_cast<int>(random() % 3) + 1);
            break;
        case 4:
            result = pick()->multiply(pick()->root(2))->divide(pick()->pow(2));
            break;
        default:
        {
            // Converting to the system unit and asking for the dimension exercise the shared
            // converter and dimension caches while other threads use them.
            const CUnitPtr quotient = pick()->divide(pick());
            quotient->convertValueToUnit(1.0, quotient->getSystemUnit());
            result = quotient->getDimension();
            break;
        }
        }
        results.push_back(result);
    }
    return results;
}
} // namespace

TEST(UnitThreads, ConcurrentAlgebraYieldsTheSameUnits)
{
    const std::vector<CUnitPtr> units = {base("tthr_a"), base("tthr_b"), base("tthr_c"),
                                         base("tthr_d"), base("tthr_e"), base("tthr_f")};
    std::vector<std::vector<CUnitPtr>> concurrent(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] { concurrent[t] = runOperations(static_cast<unsigned>(t + 1), units); });
    for (auto& worker : workers)
        worker.join();

    for (int t = 0; t < Threads; ++t)
    {
        // Replays the same seed after the join, for comparison.
        const std::vector<CUnitPtr> sequential = runOperations(static_cast<unsigned>(t + 1), units);
        ASSERT_EQ(sequential.size(), concurrent[t].size());
        for (std::size_t i = 0; i < sequential.size(); ++i)
            ASSERT_EQ(sequential[i], concurrent[t][i]) << "thread " << t << " operation " << i;
    }
}
