// A property of the JSON output: for random trees (hostile names, CP437
// bytes, descriptions, folders refused, random run words) its areas and
// entries are the text listing's sections and entry lines, field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "outputs/charset.h"
#include "run/names.h"
#include "support/draw.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using json = nlohmann::json;
using test::draw;
using test::temp_tree;

// Names without blanks (so an entry line's name ends at its first blank):
// letters in both cases, markup, quotes, a control byte, CP437 bytes.
std::string random_name(draw& d, std::vector<std::string>& taken)
{
    static const std::vector<std::string> pieces = {"a", "B", "z", "Q", "1", "_", "<", ">", "&", "\"", "'", "%",
                                                    "\x01", "\x1b", "\xb0", "\xc9\xcd\xbb", "\x82", "-", "x.txt"};
    for (;;) {
        std::string name;
        int n = d.between(1, 5);
        for (int i = 0; i < n; ++i)
            name += d.one_of(pieces);
        if (name[0] == '.' || name[0] == '@')
            continue;
        std::string folded = name;
        fold_letters(folded.data());
        if (std::none_of(taken.begin(), taken.end(), [&](const std::string& t) { return equal_folded(t, folded); })) {
            taken.push_back(folded);
            return name;
        }
    }
}

// Three levels below the root at most.
bool depth_limit(const std::string& folder) { return std::count(folder.begin(), folder.end(), '/') >= 2; }

struct section {
    std::string heading;
    std::vector<std::string> lines;
};

// The sections of a listing and their entry lines.
std::vector<section> sections_of(const std::string& listing)
{
    std::vector<section> out;
    const std::string mark = "\r\n\r\nDirectory of ";
    for (std::size_t at = listing.find(mark); at != std::string::npos;) {
        std::size_t start = at + mark.size();
        std::size_t heading_end = listing.find(":\r\n\r\n", start);
        std::size_t next = listing.find(mark, heading_end);
        section s{listing.substr(start, heading_end - start), {}};
        std::string body = listing.substr(heading_end + 5, next == std::string::npos ? std::string::npos
                                                                                   : next - heading_end - 5);
        for (std::size_t line = 0; line < body.size();) {
            std::size_t eol = body.find("\r\n", line);
            s.lines.push_back(body.substr(line, eol - line));
            line = eol + 2;
        }
        out.push_back(std::move(s));
        at = next;
    }
    return out;
}

TEST(OutputsProperty, JsonAreasAndEntriesAreTheListingsSectionsAndLines)
{
    constexpr int seeds = 25;
    std::size_t compared = 0;
    auto cp437 = board_text::open("cp437");
    ASSERT_TRUE(cp437);
    auto utf8 = [&](std::string_view raw, bool is_name) {
        std::string out;
        if (is_name)
            cp437->name(raw, out);
        else
            cp437->text(raw, out);
        return out;
    };
    for (int seed = 1; seed <= seeds; ++seed) {
        draw d(static_cast<unsigned>(seed));
        temp_tree tree;
        std::vector<std::string> folders = {""};
        for (std::size_t at = 0; at < folders.size() && folders.size() < 10; ++at) {
            std::string dir = "area" + (folders[at].empty() ? "" : "/" + folders[at]);
            tree.write(dir + "/@access", d.chance(20) && at > 0 ? "/access=9\r\n" : "/access=1\r\n");
            std::vector<std::string> taken = {"@access", "@files", "@banner"};
            std::string descriptions;
            int files = d.between(0, 6);
            for (int k = 0; k < files; ++k) {
                std::string name = random_name(d, taken);
                tree.write(dir + "/" + name, std::string(static_cast<std::size_t>(d.between(0, 3000)), 'x'));
                if (d.chance(60))
                    descriptions += name + " " + (d.chance(30) ? "\x1b[1mNew!\x1b[0m " : "") + "about <" + name +
                                    "> & \xb3\r\n";
            }
            if (!descriptions.empty())
                tree.write(dir + "/@files", descriptions);
            if (d.chance(40))
                tree.write(dir + "/@banner", "\x1b[33m\xc9\xcd\xbb Area " + std::to_string(at) + "\x1b[0m\r\n");
            int subs = depth_limit(folders[at]) ? 0 : d.between(0, 3);
            for (int k = 0; k < subs; ++k) {
                std::string name = random_name(d, taken);
                folders.push_back((folders[at].empty() ? "" : folders[at] + "/") + name);
                tree.make_dir("area/" + folders.back());
                tree.write("area/" + folders.back() + "/@access", "/access=1\r\n");
            }
        }
        tree.write("static", "files: " + tree.path("area") + "\r\n");
        tree.make_dir("out");
        tree.set_all_mtimes(test::fixture_time);

        std::vector<std::string> words = {"/dest=" + tree.path("out/list.txt"), "/json=" + tree.path("out/l.json")};
        for (const char* w : {"/banner", "/nodirs", "/hfiles", "/time", "/totals"})
            if (d.chance(40))
                words.push_back(w);
        // However many threads read ahead, the walk is the same.
        words.push_back("/threads=" + std::to_string(d.between(1, 16)));
        std::string context = "seed " + std::to_string(seed);
        for (const auto& w : words)
            context += " " + w;
        auto r = test::run_lumbra2(words, tree.root(), {"WAFFLE=" + tree.path("static")});
        ASSERT_EQ(r.status, 0) << context << r.err;

        std::vector<section> sections = sections_of(tree.read("out/list.txt"));
        json doc = json::parse(tree.read("out/l.json"));
        ASSERT_EQ(doc["areas"].size(), sections.size()) << context;
        std::uint64_t files = 0, bytes = 0, areas = 0;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const json& a = doc["areas"][i];
            EXPECT_EQ(a["heading"], utf8(sections[i].heading, false)) << context;
            std::vector<std::string> lines;
            for (const std::string& line : sections[i].lines)
                if (line.size() >= 13 && line.find("   ") != std::string::npos && line.compare(0, 1, " ") != 0)
                    lines.push_back(line);
            // The totals' lines, when given, are no entries.
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [](const std::string& l) { return l.find(" bytes") != std::string::npos &&
                                                                         l.find(" file") != std::string::npos &&
                                                                         l.find("-93") == std::string::npos; }),
                        lines.end());
            ASSERT_EQ(a["entries"].size(), lines.size()) << context << " area " << a["path"];
            std::uint64_t area_files = 0;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                const json& e = a["entries"][k];
                const std::string& line = lines[k];
                std::size_t name_end = line.find(' ');
                EXPECT_EQ(e["name"], utf8(line.substr(0, name_end), true)) << context << " " << line;
                std::string rest = line.substr(name_end);
                std::string path = e["path"];
                std::string spelled = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
                EXPECT_EQ(path, (a["path"] == "" ? "" : a["path"].get<std::string>() + "/") + spelled) << context;
                std::size_t size_at = rest.find_first_not_of(' ');
                std::size_t size_end = rest.find("   ", size_at);
                std::string size = rest.substr(size_at, size_end - size_at);
                if (e["type"] == "directory") {
                    EXPECT_EQ(size, "< DIR >") << context << " " << line;
                    EXPECT_FALSE(e.contains("size"));
                } else {
                    EXPECT_EQ(e["type"], "file");
                    EXPECT_EQ(size, std::to_string(e["size"].get<std::uint64_t>())) << context << " " << line;
                    ++area_files;
                    bytes += e["size"].get<std::uint64_t>();
                }
                EXPECT_EQ(e["modified"], "1993-01-05T14:07:00+00:00");
                std::size_t date_at = rest.find("05-Jan-93");
                ASSERT_NE(date_at, std::string::npos) << context << " " << line;
                std::size_t desc_at = rest.find("   ", date_at) + 3;
                std::string description = rest.substr(desc_at);
                if (e["description"].is_null())
                    EXPECT_EQ(description, "") << context << " " << line;
                else
                    EXPECT_EQ(e["description"], utf8(description, false)) << context << " " << line;
                EXPECT_EQ(e["more"], json::array());
                ++compared;
            }
            files += area_files;
            areas += area_files > 0;
        }
        EXPECT_EQ(doc["totals"], (json{{"files", files}, {"bytes", bytes}, {"areas", areas}})) << context;
    }
    EXPECT_GT(compared, static_cast<std::size_t>(seeds * 5));
}

}  // namespace
}  // namespace lumbra
