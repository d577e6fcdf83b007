// Formatted texts of every length come out whole: the formatter keeps a
// short text on the stack and takes the heap beyond it, and the lengths
// around that edge are where a text could lose its last character.
#include <gtest/gtest.h>

#include <string>

#include "console/host.h"

namespace lumbra {
namespace {

TEST(FormattedText, EveryLengthComesOutWhole)
{
    for (std::size_t length : {0u, 1u, 255u, 510u, 511u, 512u, 513u, 514u, 1023u, 1024u, 5000u}) {
        // The name of a deep directory, as the heading and the console show it.
        const std::string path(length, 'p');
        const std::string text = "<" + path + ">";

        std::string bytes;
        host::text_stream listing = host::open_text_sink(&bytes);
        listing->print("%s", path.c_str());
        listing->print("<%s>\n", path.c_str());
        ASSERT_TRUE(listing->close());
        EXPECT_EQ(bytes, path + text + "\r\n") << length;

        host::console_capture cap;
        host::capture_console(&cap);
        host::status_print("%s", path.c_str());
        host::status_print("<%s>", path.c_str());
        host::out_print("%s", path.c_str());
        host::out_print("<%s>\n", path.c_str());
        host::err_print("<%s>", path.c_str());
        host::capture_console(nullptr);
        EXPECT_EQ(cap.status, path + text) << length;
        EXPECT_EQ(cap.out, path + text + "\n") << length;
        EXPECT_EQ(cap.err, text) << length;
    }
}

TEST(FormattedText, ExactlyFiveHundredTwelveFromNumbersAndText)
{
    // 512 characters made by the formatter itself, not copied from one
    // argument: 500 characters, a number right-aligned in ten columns, two.
    const std::string head(500, 'h');
    std::string bytes;
    host::text_stream listing = host::open_text_sink(&bytes);
    listing->print("%s%10d%s", head.c_str(), 42, "ok");
    ASSERT_TRUE(listing->close());
    EXPECT_EQ(bytes.size(), 512u);
    EXPECT_EQ(bytes, head + "        42ok");

    host::console_capture cap;
    host::capture_console(&cap);
    host::status_print("%s%10d%s", head.c_str(), 42, "ok");
    host::capture_console(nullptr);
    EXPECT_EQ(cap.status, head + "        42ok");
}

}  // namespace
}  // namespace lumbra
