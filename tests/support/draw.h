// Draws for the property tests, from a seeded generator whose sequence is
// the same everywhere.
#pragma once

#include <random>
#include <vector>

namespace lumbra::test {

class draw {
public:
    explicit draw(unsigned seed) : gen_(seed) {}
    int below(int n) { return static_cast<int>(gen_() % static_cast<unsigned>(n)); }
    int between(int low, int high) { return low + below(high - low + 1); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    const T& one_of(const std::vector<T>& items) { return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))]; }

private:
    std::mt19937 gen_;
};

}  // namespace lumbra::test
