// The bucket hash of the descriptions table, one table step per byte.
#include <cstdint>

#include "listing/descriptions.h"

namespace lumbra {

namespace {

// One step of the bucket hash: the bucket so far and the next byte give
// the next bucket, in 16-bit arithmetic.
constexpr int hash_step(int h, char byte)
{
    // The DOS compiler's char was signed: bytes past 127 count as negative.
    int c = static_cast<signed char>(byte);  // NOLINT(bugprone-signed-char-misuse)
    auto t = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<std::uint32_t>(c * (h + 1) * 53) & 0xFFFF));
    int r = t % desc_buckets;
    return r < 0 ? -r : r;
}

// Every step worked out once: the hash runs for each descriptions line and
// each entry looked up, and a look in this table costs less than the
// multiplications and the division of a step. A row per byte value.
struct hash_steps {
    std::uint8_t next[256][desc_buckets];
};

constexpr hash_steps make_hash_steps()
{
    hash_steps steps{};
    for (int c = 0; c < 256; ++c)
        for (int h = 0; h < desc_buckets; ++h)
            steps.next[c][h] = static_cast<std::uint8_t>(hash_step(h, static_cast<char>(c)));
    return steps;
}

constexpr hash_steps desc_hash_steps = make_hash_steps();

}  // namespace

int desc_hash(const char* name)
{
    int h = 0;
    for (const char* p = name; *p; ++p)
        h = desc_hash_steps.next[static_cast<unsigned char>(*p)][h];
    return h;
}

}  // namespace lumbra
