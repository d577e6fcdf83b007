// The ZIP's deflate on several threads: one raw deflate stream that zlib
// inflates back to the input, the same bytes however the input is handed
// in and on however many threads.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/host.h"

namespace lumbra {
namespace {

// Lines as a listing has them, so that blocks refer back across their ends.
std::string listing_like(std::size_t size)
{
    std::string text;
    // The fixed seed gives the same text on each call, so a failure can be repeated.
    std::mt19937 random(7);
    while (text.size() < size) {
        text += "GAME" + std::to_string(random() % 1000) + ".ZIP     " + std::to_string(random() % 900000) +
                "  01-02-93  A game of " + std::to_string(random() % 50) + " levels\r\n";
    }
    // The loop stops at the first whole line that reaches size, so the text is cut back to the
    // exact length and may end in the middle of a line.
    text.resize(size);
    return text;
}

std::string random_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    std::mt19937 random(11);
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// What the receiver was given, joined in the order of its calls: in must come out equal to the
// input, packed is the raw deflate stream.
struct deflated {
    std::string in, packed;
};

// The input handed in pieces of cut bytes, deflated on threads.
deflated deflate_in_pieces(const std::string& input, std::size_t cut, unsigned threads)
{
    deflated told;
    host::parallel_deflater d(threads, [&](std::string_view in, std::string_view packed) {
        told.in.append(in);
        told.packed.append(packed);
    });
    // Empty input makes no call of put at all, only finish; substr shortens the last piece, so
    // 65537 bytes cut by 4096 end in a piece of one byte.
    for (std::size_t at = 0; at < input.size(); at += cut)
        d.put(std::string_view(input).substr(at, cut));
    d.finish();
    return told;
}

TEST(ParallelDeflate, InflatesToTheInputWithTheSameBytesHoweverHandedIn)
{
    const struct row {
        const char* name;
        std::string input;
    } rows[] = {
        {"nothing", ""},
        {"one byte", "x"},
        {"a short listing", listing_like(1000)},
        {"64 KiB less one", listing_like(65535)},
        {"64 KiB", listing_like(65536)},
        {"64 KiB and one", listing_like(65537)},
        {"a long listing", listing_like(1500000)},
        {"bytes that do not compress", random_bytes(300000)},
    };
    const struct way {
        std::size_t cut;
        // The first cut is larger than any input here, so everything goes in by one put; 77777 is
        // no multiple of 64 KiB, so its pieces end at shifting places within the 64 KiB steps.
        unsigned threads;
    } ways[] = {{1u << 30, 1}, {4096, 3}, {65536, 2}, {77777, 3}, {1000, 0}};
    for (const row& r : rows) {
        const deflated first = deflate_in_pieces(r.input, ways[0].cut, ways[0].threads);
        EXPECT_EQ(first.in, r.input) << r.name;
        auto inflated = host::inflate_raw(first.packed, r.input.size());
        ASSERT_TRUE(inflated.has_value()) << r.name;
        EXPECT_TRUE(inflated->ended) << r.name;
        EXPECT_EQ(inflated->bytes, r.input) << r.name;
        // The first way runs again too, which checks that a plain repeat gives the same bytes.
        for (const way& w : ways) {
            const deflated again = deflate_in_pieces(r.input, w.cut, w.threads);
            EXPECT_EQ(again.in, r.input) << r.name << " cut " << w.cut << " threads " << w.threads;
            EXPECT_EQ(again.packed, first.packed) << r.name << " cut " << w.cut << " threads " << w.threads;
        }
    }
}

TEST(ParallelDeflate, WhatTheReceiverThrowsIsThrownByFinishAndNothingMoreIsTold)
{
    const std::string input = listing_like(1000000);
    for (unsigned threads : {0u, 3u}) {
        std::size_t told = 0;
        host::parallel_deflater d(threads, [&](std::string_view, std::string_view) {
            // The count goes up before the throw, so a further call after it would make told 3 and
            // fail the check below.
            if (++told == 2)
                throw std::runtime_error("full");
        });
        // Outside EXPECT_THROW: an exception leaving put would fail the test, with 0 threads as
        // with 3.
        d.put(input);
        EXPECT_THROW(d.finish(), std::runtime_error) << threads;
        EXPECT_EQ(told, 2u) << threads;
    }
}

}  // namespace
}  // namespace lumbra
