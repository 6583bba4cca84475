#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/torus/fit_cache.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_torus_fit_cache_test {

using namespace qel::facet;

namespace {

constexpr int kThreads = 8;

// A stand-in fit: a torus whose fields and face list follow from the key,
// "no fit" for keys holding 0.
MaybeScored fake_fit(const RoundKey& key) {
    if (key.contains(0))
        return std::nullopt;
    TorusForm t;
    t.faces.assign(key.begin(), key.end());
    t.rounds = t.faces;
    t.major = static_cast<double>(*key.rbegin());
    t.minor = static_cast<double>(key.size());
    return ScoredCandidate{t, t.major / 10};
}

bool same(const MaybeScored& a, const MaybeScored& b) {
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    const auto& x = std::get<TorusForm>(a->candidate);
    const auto& y = std::get<TorusForm>(b->candidate);
    return a->score == b->score && x.faces == y.faces && x.rounds == y.rounds && x.major == y.major &&
           x.minor == y.minor;
}

const std::vector<RoundKey> kKeys{{1, 2}, {2, 3, 4}, {0, 5}, {7}, {1, 2, 3}, {0}, {9, 11}, {4, 8}};

}  // namespace

TEST(FitCache, EachKeyIsComputedOnceWhateverTheThreadCount) {
    for (const int threads : {1, kThreads}) {
        SCOPED_TRACE(threads);
        FitCache cache;
        std::map<RoundKey, std::atomic<int>> calls;
        for (const RoundKey& k : kKeys)
            calls[k] = 0;
        const auto compute = [&](const RoundKey& k) {
            ++calls.at(k);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let other callers arrive meanwhile
            return fake_fit(k);
        };
        std::vector<std::vector<MaybeScored>> got(threads);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                // Every thread asks for every key three times, starting at a different key.
                for (std::size_t i = 0; i < 3 * kKeys.size(); ++i)
                    got[t].push_back(cached_fit(cache, kKeys[(i + t) % kKeys.size()], compute));
            });
        for (auto& th : pool)
            th.join();
        for (const RoundKey& k : kKeys)
            EXPECT_EQ(calls[k].load(), 1);
        for (int t = 0; t < threads; ++t)
            for (std::size_t i = 0; i < got[t].size(); ++i)
                EXPECT_TRUE(same(got[t][i], fake_fit(kKeys[(i + t) % kKeys.size()])));
    }
}

TEST(FitCache, NoFitIsCachedAndEqualKeysMeetInOneEntry) {
    FitCache cache;
    int calls = 0;
    const auto compute = [&](const RoundKey& k) {
        ++calls;
        return fake_fit(k);
    };
    EXPECT_FALSE(cached_fit(cache, {0, 3}, compute));
    EXPECT_FALSE(cached_fit(cache, {0, 3}, compute));
    RoundKey built;
    built.insert(9);
    built.insert(2);
    EXPECT_TRUE(cached_fit(cache, {2, 9}, compute));
    EXPECT_TRUE(cached_fit(cache, built, compute));
    EXPECT_EQ(calls, 2);
    // A returned copy is the caller's own.
    auto copy = cached_fit(cache, built, compute);
    std::get<TorusForm>(copy->candidate).faces.clear();
    EXPECT_EQ(std::get<TorusForm>(cached_fit(cache, built, compute)->candidate).faces, (std::vector<Id>{2, 9}));
}

TEST(FitCache, AFaultingFitReachesEveryCallerAndLeavesNoneWaiting) {
    FitCache cache;
    std::atomic<int> calls = 0;
    const auto compute = [&](const RoundKey&) -> MaybeScored {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        qel::fault("fit failed");
    };
    std::vector<std::exception_ptr> faults(kThreads);
    std::vector<MaybeScored> other(kThreads);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            try {
                other[t] = cached_fit(cache, {4, 5}, fake_fit);  // another key still answers
                cached_fit(cache, {1, 2}, compute);
            } catch (...) {
                faults[t] = std::current_exception();
            }
        });
    for (auto& th : pool)
        th.join();  // a caller left waiting would hang here
    EXPECT_EQ(calls.load(), 1);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_TRUE(faults[t]) << "thread " << t;
        EXPECT_TRUE(same(other[t], fake_fit({4, 5})));
    }
    // The run ends with that fault once every thread has ended.
    try {
        std::rethrow_exception(faults[0]);
    } catch (const qel::InternalFault& f) {
        EXPECT_EQ(std::string(f.what()), "fit failed");
    }
    // A later caller of the key gets the same fault without a second computation.
    EXPECT_THROW(cached_fit(cache, {1, 2}, compute), qel::InternalFault);
    EXPECT_EQ(calls.load(), 1);
}

TEST(FitCache, ACacheWithoutShardsIsAnInternalFault) {
    FitCache cache(0);
    EXPECT_THROW(cached_fit(cache, {1}, fake_fit), qel::InternalFault);
}

}  // namespace facet_torus_fit_cache_test
