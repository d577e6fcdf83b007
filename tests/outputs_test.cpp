// The ZIP, JSON and HTML outputs, each from the real program on a real
// tree: the text listing unchanged by them, the archive read field by field
// and by unzip and Python, the document parsed, the page checked by tidy
// and rendered by a browser; failures and signals publish nothing of the
// run, or keep what was published before the failure.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <zlib.h>

#include "console/host.h"
#include "support/expected.h"
#include "support/listing_lines.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using json = nlohmann::json;
using test::fixed_timing;
using test::hidden_files_below;
using test::run_result;
using test::temp_tree;
using test::without_date_line;

const std::string old_text = "the listing before this run\r\n";

std::uint32_t le(const std::string& s, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// Where the screenshots of the page are kept: beside the program built.
std::string build_folder() { return std::filesystem::path(LUMBRA2_BINARY).parent_path().string(); }

class Outputs : public ::testing::Test {
protected:
    void SetUp() override { make_tree(); }

    // A board whose callers chose hostile names: markup, quotes, "&", "%",
    // CP437 box characters, a control byte, and a banner in ANSI colour.
    void make_tree()
    {
        tree.clear();
        tree.write("static", "files: " + area() + "\r\n");
        tree.write("area/@access", "/access=1\r\n");
        tree.write("area/@banner", "\x1b[1;31mWelcome\x1b[0m to the \xb0\xb1\xb2 board\r\n<b>bold</b> & more\r\n");
        tree.write("area/@files",
                   "readme.txt  Read <this> & \"that\" first\r\n"
                   "100%.txt   Completely done\r\n"
                   "\xc9\xcd\xbb.txt   A box \xb3 drawn\r\n"
                   "upper.txt  Written in capitals\r\n"
                   "<script>alert(1)<  <script>alert(1)</script>\r\n");
        tree.write("area/readme.txt", "hello");
        tree.write("area/100%.txt", "1234567");
        tree.write("area/say \"hi\" & 'bye'.txt", "q");
        tree.write("area/\xc9\xcd\xbb.txt", "box");
        tree.write("area/UPPER.TXT", "caps!");
        tree.write(std::string("area/a\x01") + "b.txt", "ctl");
        tree.write("area/<script>alert(1)</@access", "/access=1\r\n");
        tree.write("area/<script>alert(1)</script>.txt", "xss");
        tree.write("area/games/@access", "/access=1\r\n");
        tree.write("area/games/pong.zip", "pp");
        tree.write("area/sysop/@access", "/access=9\r\n");
        tree.write("area/sysop/secret.txt", "no");
        tree.make_dir("out");
        tree.set_all_mtimes(test::fixture_time);
    }

    std::string area() const { return tree.path("area"); }
    std::string out(const std::string& name) const { return tree.path("out/" + name); }

    run_result run(std::vector<std::string> words, test::run_options options = {})
    {
        options.env.push_back("WAFFLE=" + tree.path("static"));
        run_result r = test::run_lumbra2_with(words, tree.root(), std::move(options));
        r.out = fixed_timing(r.out);
        return r;
    }

    run_result tool(const std::vector<std::string>& words) { return test::run_tool(words, tree.root(), tree.root()); }

    // The entry lines of a listing, each with its section's heading.
    static std::vector<std::string> entry_lines(const std::string& listing)
    {
        std::vector<std::string> lines;
        std::string heading;
        bool in_entries = false;
        for (std::size_t at = 0; at < listing.size();) {
            std::size_t eol = listing.find("\r\n", at);
            if (eol == std::string::npos)
                eol = listing.size();
            std::string line = listing.substr(at, eol - at);
            at = eol + 2;
            if (line.rfind("Directory of ", 0) == 0) {
                heading = line;
                in_entries = false;
            } else if (line.empty()) {
                in_entries = !heading.empty();
            } else if (in_entries && line.size() > 30 && line.compare(13, 0, "") == 0 &&
                       (line.find("< DIR >") != std::string::npos || line.find("-93") != std::string::npos)) {
                lines.push_back(heading + " | " + line);
            }
        }
        return lines;
    }

    temp_tree tree;
};

TEST_F(Outputs, TextListingIsTheSameBytesWithOrWithoutThem)
{
    const std::vector<std::string> outputs = {"/zip", "/json=" + out("a.json"), "/html=" + out("a.html"),
                                              "/url=https://Board.Example/Files/"};
    struct row {
        const char* name;
        std::vector<std::string> words;
        bool append;
    } rows[] = {
        {"plain", {}, false},
        {"banners and totals", {"/banner", "/totals"}, false},
        {"times, no directories, hidden files", {"/time", "/nodirs", "/hfiles"}, false},
        {"new files only", {"/new=30"}, false},
        {"appended", {"/banner"}, true},
    };
    for (const row& r : rows) {
        std::string texts[2], consoles[2];
        for (int with = 0; with < 2; ++with) {
            make_tree();
            tree.write("out/list.txt", old_text);
            std::vector<std::string> words = {"/dest=" + out("list.txt")};
            words.insert(words.end(), r.words.begin(), r.words.end());
            if (r.append)
                words.push_back("/append");
            if (with)
                words.insert(words.end(), outputs.begin(), outputs.end());
            run_result got = run(words);
            ASSERT_EQ(got.status, 0) << r.name << got.err;
            EXPECT_EQ(got.err, "") << r.name;
            std::string text = tree.read("out/list.txt");
            if (r.append) {
                ASSERT_EQ(text.substr(0, old_text.size()), old_text) << r.name;
                text = text.substr(old_text.size());
            }
            texts[with] = without_date_line(text);
            consoles[with] = got.out;
        }
        EXPECT_EQ(texts[1], texts[0]) << r.name;
        // The console differs by the one summary line of the outputs.
        std::string line = "ZIP file " + out("list.zip") + "  JSON file " + out("a.json") + "  HTML file " +
                           out("a.html") + "\n";
        std::size_t at = consoles[1].find(line);
        ASSERT_NE(at, std::string::npos) << r.name << consoles[1];
        EXPECT_EQ(consoles[1].substr(0, at) + consoles[1].substr(at + line.size()), consoles[0]) << r.name;
    }
}

TEST_F(Outputs, ZipHoldsExactlyThisRunsListing)
{
    tree.write("out/list.txt", old_text);
    std::time_t before = std::time(nullptr);
    run_result r = run({"/dest=" + out("list.txt"), "/append", "/banner", "/zip"});
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string listing = tree.read("out/list.txt");
    std::string this_run = listing.substr(old_text.size());
    std::string zip = tree.read("out/list.zip");

    // The local header, as the DOS unzip programs read it.
    ASSERT_GT(zip.size(), 30u);
    EXPECT_EQ(le(zip, 0, 4), 0x04034b50u);
    EXPECT_EQ(le(zip, 4, 2), 20u) << "version needed";
    EXPECT_EQ(le(zip, 6, 2), 0u) << "flags: no data descriptor";
    EXPECT_EQ(le(zip, 8, 2), 8u) << "deflate";
    // zlib's CRC, not our own, checks it.
    const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(this_run.data()), static_cast<uInt>(this_run.size()));
    EXPECT_EQ(le(zip, 14, 4), static_cast<std::uint32_t>(crc)) << "CRC";
    std::uint32_t packed = le(zip, 18, 4);
    EXPECT_EQ(le(zip, 22, 4), this_run.size()) << "size";
    EXPECT_EQ(le(zip, 26, 2), 8u);
    EXPECT_EQ(le(zip, 28, 2), 0u) << "no extra field";
    EXPECT_EQ(zip.substr(30, 8), "list.txt");
    // Dated with the run's start (TZ=UTC): within the run, to two seconds.
    std::uint16_t time = static_cast<std::uint16_t>(le(zip, 10, 2)), date = static_cast<std::uint16_t>(le(zip, 12, 2));
    auto stamp_of = [](std::time_t t) {
        struct tm tm;
        gmtime_r(&t, &tm);
        return (static_cast<std::uint32_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday) << 16) |
               static_cast<std::uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    };
    std::uint32_t stamp = static_cast<std::uint32_t>(date) << 16 | time;
    EXPECT_GE(stamp, stamp_of(before));
    EXPECT_LE(stamp, stamp_of(after));
    // One member, the central directory right after its data.
    ASSERT_EQ(zip.size(), 30u + 8 + packed + 46 + 8 + 22);
    EXPECT_EQ(le(zip, 38 + packed, 4), 0x02014b50u);
    EXPECT_EQ(le(zip, zip.size() - 22, 4), 0x06054b50u);
    EXPECT_EQ(le(zip, zip.size() - 12, 2), 1u) << "one member";

    run_result unzip = tool({"unzip", "-t", out("list.zip")});
    EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
    EXPECT_NE(unzip.out.find("No errors detected"), std::string::npos) << unzip.out;
    run_result python = tool({"python3", "-c",
                              "import sys, zipfile\n"
                              "z = zipfile.ZipFile(sys.argv[1])\n"
                              "assert z.testzip() is None\n"
                              "[i] = z.infolist()\n"
                              "assert i.extra == b'' and i.flag_bits == 0 and i.compress_type == 8\n"
                              "sys.stdout.buffer.write(i.filename.encode() + b'|' + z.read(i))\n",
                              out("list.zip")});
    EXPECT_EQ(python.status, 0) << python.err;
    EXPECT_EQ(python.out, "list.txt|" + this_run);
}

TEST_F(Outputs, JsonDocumentOfTheWalk)
{
    run_result r = run({"/dest=" + out("list.txt"), "/banner", "/json=" + out("a.json"), "/group=3,7", "/pass"});
    ASSERT_EQ(r.status, 0) << r.err;
    json doc = json::parse(tree.read("out/a.json"));

    std::set<std::string> keys;
    for (auto& [k, v] : doc.items())
        keys.insert(k);
    EXPECT_EQ(keys, (std::set<std::string>{"generator", "generated", "caller", "new_within_days", "areas", "totals"}));
    EXPECT_EQ(doc["generator"], "lumbra2 " LUMBRA2_VERSION);
    EXPECT_TRUE(std::regex_match(doc["generated"].get<std::string>(),
                                 std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\+00:00")));
    EXPECT_EQ(doc["caller"], json::parse(R"({"access": 1, "privilege": 0, "groups": [3, 7], "passworded": true,
                                              "hidden_files": false, "hidden_dirs": false})"));
    EXPECT_TRUE(doc["new_within_days"].is_null());

    const std::string t = "1993-01-05T14:07:00+00:00";
    json root_entries = json::array();
    struct e {
        const char* name;
        const char* path;
        long size;  // -1: a directory
        const char* description;  // null for none
    };
    const e want[] = {
        {"100%.txt", "100%.txt", 7, "Completely done"},
        // Longer than a descriptions line's name: not described.
        {"<script>alert(1)<", "<script>alert(1)<", -1, nullptr},
        {"a?b.txt", "a\x01" "b.txt", 3, nullptr},
        {"games", "games", -1, nullptr},
        {"readme.txt", "readme.txt", 5, "Read <this> & \"that\" first"},
        {"say \"hi\" & 'bye'.txt", "say \"hi\" & 'bye'.txt", 1, nullptr},
        {"sysop", "sysop", -1, nullptr},
        {"upper.txt", "UPPER.TXT", 5, "Written in capitals"},
        {"\u2554\u2550\u2557.txt", "\u2554\u2550\u2557.txt", 3, "A box \u2502 drawn"},
    };
    for (const e& w : want) {
        json entry = {{"name", w.name}, {"path", w.path}, {"type", w.size < 0 ? "directory" : "file"}};
        if (w.size >= 0)
            entry["size"] = w.size;
        entry["modified"] = t;
        entry["description"] = w.description ? json(w.description) : json(nullptr);
        entry["more"] = json::array();
        root_entries.push_back(entry);
    }
    ASSERT_EQ(doc["areas"].size(), 3u);
    json& root = doc["areas"][0];
    EXPECT_EQ(root["path"], "");
    std::string shown = area();
    std::transform(shown.begin(), shown.end(), shown.begin(), ::tolower);
    EXPECT_EQ(root["heading"], shown);
    EXPECT_EQ(root["banner"], "Welcome to the \u2591\u2592\u2593 board\n<b>bold</b> & more\n");
    EXPECT_EQ(root["entries"], root_entries);
    EXPECT_EQ(doc["areas"][1]["path"], "<script>alert(1)<");
    EXPECT_EQ(doc["areas"][1]["entries"][0]["path"], "<script>alert(1)</script>.txt");
    EXPECT_TRUE(doc["areas"][1]["banner"].is_null());
    EXPECT_EQ(doc["areas"][2]["path"], "games");
    EXPECT_EQ(doc["totals"], json::parse(R"({"files": 8, "bytes": 29, "areas": 3})"));
    // A descriptions line's name is at most 15 bytes: the longer one
    // describes a file the folder does not hold.
    EXPECT_EQ(root["offline"], json::array({"<script>alert(1"}));
    EXPECT_EQ(doc["areas"][1]["offline"], json::array());
    EXPECT_EQ(doc["areas"][2]["offline"], json::array());

    // The same document's areas are the listing's sections, line for line.
    std::vector<std::string> lines = entry_lines(tree.read("out/list.txt"));
    std::size_t entries = 0;
    for (auto& a : doc["areas"])
        entries += a["entries"].size();
    EXPECT_EQ(entries, lines.size());
}

TEST_F(Outputs, JsonListsTheDescribedFilesThatAreGone)
{
    struct row {
        const char* name;
        std::string files;  // the descriptions file, absent when empty
        std::vector<std::string> words;
        json offline;
    } rows[] = {
        {"no descriptions file", "", {}, json::array()},
        {"every described file there, whatever its case",
         "README.TXT  Read me\r\nGames  The games\r\n@banner  Hidden\r\n.dot  Dot file\r\n", {}, json::array()},
        {"removed files, once each whatever the case, spelled as first written",
         "Gone.Zip  Gone\r\nreadme.txt  Read me\r\nGONE.ZIP  Again\r\ngone.zip  And again\r\n", {},
         json::array({"Gone.Zip"})},
        {"in the order of the file",
         "zeta.arj  Z\r\nalpha.lzh  A\r\nREADME.TXT  Read me\r\nmid.zip  M\r\n", {},
         json::array({"zeta.arj", "alpha.lzh", "mid.zip"})},
        {"continuation lines name nothing with /long",
         "old.zip  Old\r\n  more.zip of it\r\n\tTabbed.zip\r\n", {"/long"}, json::array({"old.zip"})},
        {"without /long a line that begins with blanks names its first word",
         "old.zip  Old\r\n  more.zip of it\r\n", {}, json::array({"old.zip", "more.zip"})},
        {"a line without a description describes nothing", "lonely.zip\r\nx.zip  X\r\n", {}, json::array({"x.zip"})},
        {"a folder closed to the caller is there", "secret  Sysop only\r\n", {}, json::array()},
        {"under /new, in a section that lists a new file",
         "gone.zip  Gone\r\nREADME.TXT  Read me\r\n", {"/new=30"}, json::array({"gone.zip"})},
    };
    for (const row& w : rows)
        for (const char* threads : {"/threads=1", "/threads=4"}) {
            tree.clear();
            tree.write("static", "files: " + area() + "\r\n");
            tree.write("area/@access", "/access=1\r\n");
            tree.write("area/README.txt", "hello");
            tree.write("area/@banner", "Welcome\r\n");
            tree.write("area/.dot", "");
            tree.write("area/games/@access", "/access=1\r\n");
            tree.write("area/secret/@access", "/access=9\r\n");
            if (!w.files.empty())
                tree.write("area/@files", w.files);
            tree.make_dir("out");
            tree.set_all_mtimes(test::fixture_time);
            tree.set_mtime("area/README.txt", std::time(nullptr) - 3600);
            std::vector<std::string> words = {"/dest=" + out("list.txt"), "/json=" + out("a.json"), threads};
            words.insert(words.end(), w.words.begin(), w.words.end());
            run_result r = run(words);
            ASSERT_EQ(r.status, 0) << w.name << r.err;
            json doc = json::parse(tree.read("out/a.json"));
            ASSERT_FALSE(doc["areas"].empty()) << w.name;
            EXPECT_EQ(doc["areas"][0]["offline"], w.offline) << w.name << " " << threads;
            for (std::size_t a = 1; a < doc["areas"].size(); ++a)
                EXPECT_EQ(doc["areas"][a]["offline"], json::array()) << w.name << " " << threads;
            if (!w.files.empty()) {
                EXPECT_EQ(tree.read("area/@files"), w.files) << "nothing written to it: " << w.name;
            }
        }
}

// The rendered page's tags, and the text of each entry row's name cell.
struct page_facts {
    std::set<std::string> tags;
    std::vector<std::string> names;
    int script_elements = 0;
};

std::string unescaped(std::string s)
{
    s = std::regex_replace(s, std::regex("<[^>]*>"), "");
    const std::pair<const char*, const char*> refs[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}};
    for (const auto& [from, to] : refs)
        for (std::size_t at; (at = s.find(from)) != std::string::npos;)
            s.replace(at, std::string(from).size(), to);
    return s;
}

page_facts facts_of(const std::string& dom)
{
    page_facts f;
    std::regex tag("<([a-zA-Z][a-zA-Z0-9-]*)");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), tag); it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1];
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        f.tags.insert(name);
        f.script_elements += name == "script";
    }
    // Entry rows are the rows of the files tables' bodies.
    for (std::size_t at = 0; (at = dom.find("<table class=\"files\">", at)) != std::string::npos;) {
        std::size_t body = dom.find("<tbody>", at), end = dom.find("</tbody>", at);
        std::string rows = dom.substr(body, end - body);
        std::regex name_cell("<tr[^>]*>\\s*<td class=\"n\">(.*?)</td>");
        for (auto it = std::sregex_iterator(rows.begin(), rows.end(), name_cell); it != std::sregex_iterator(); ++it)
            f.names.push_back(unescaped((*it)[1]));
        std::size_t all_rows = 0;
        for (std::size_t r = 0; (r = rows.find("<tr", r)) != std::string::npos; ++r)
            ++all_rows;
        EXPECT_EQ(all_rows, static_cast<std::size_t>(std::distance(
                                std::sregex_iterator(rows.begin(), rows.end(), name_cell), std::sregex_iterator())));
        at = end;
    }
    return f;
}

std::vector<std::string> browser(const std::string& profile, const std::vector<std::string>& more)
{
    std::vector<std::string> words = {"chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                      "--disable-background-networking", "--disable-component-update",
                                      "--disable-sync", "--user-data-dir=" + profile};
    if (test::running_as_root())
        words.push_back("--no-sandbox");
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

TEST_F(Outputs, HtmlPageIsTidyAndRendersEveryEntryAsOneRow)
{
    run_result r = run({"/dest=" + out("list.txt"), "/banner", "/totals", "/html=" + out("a.html"),
                        "/url=https://Board.Example/Files/"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string page = tree.read("out/a.html");

    run_result tidy = tool({"tidy", "-q", "-e", out("a.html")});
    EXPECT_EQ(tidy.status, 0) << tidy.err;
    EXPECT_EQ(tidy.err + tidy.out, "");

    // Links: each file to its path under the base, percent-encoded; each
    // "< DIR >" row to its section when the page has one.
    EXPECT_NE(page.find("<a href=\"https://Board.Example/Files/100%25.txt\">100%.txt</a>"), std::string::npos);
    EXPECT_NE(page.find("href=\"https://Board.Example/Files/%3Cscript%3Ealert%281%29%3C/script%3E.txt\""),
              std::string::npos);
    EXPECT_NE(page.find("<tr class=\"dir\"><td class=\"n\"><a href=\"#area-3\" title=\"games\">games</a></td>"),
              std::string::npos);
    // A folder closed to the caller: no section, so no link, and shown closed.
    std::size_t sysop = page.find("<tr class=\"dir closed\"><td class=\"n\">sysop</td>");
    ASSERT_NE(sysop, std::string::npos);
    // Written with room for the link it might have become: blanks to the
    // line's end.
    std::size_t text_at = page.find("<td class=\"t\">", sysop), line_end = page.find('\n', sysop);
    EXPECT_EQ(page.substr(text_at, 30), "<td class=\"t\">closed</td></tr>");
    EXPECT_EQ(page.find_first_not_of(' ', text_at + 30), line_end);
    // Areas by their path from the root; the host's folders nowhere.
    EXPECT_NE(page.find("<h2 id=\"area-1-h\">/</h2>"), std::string::npos);
    EXPECT_NE(page.find("<h2 id=\"area-3-h\">games</h2>"), std::string::npos);
    EXPECT_NE(page.find("<tr><td><a href=\"#area-2\">&lt;script&gt;alert(1)&lt;</a></td>"), std::string::npos);
    std::string lower = area();
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_EQ(page.find(area()), std::string::npos);
    EXPECT_EQ(page.find(lower), std::string::npos);
    EXPECT_EQ(page.find("Directory of"), std::string::npos);
    // Without /title=, "File areas" names the page; its title holds the date line.
    EXPECT_NE(page.find("<title>File areas \u2013 Files as at "), std::string::npos);
    EXPECT_NE(page.find("<h1>File areas</h1>"), std::string::npos);
    EXPECT_EQ(page.find("\x1b"), std::string::npos);
    EXPECT_EQ(std::count(page.begin(), page.end(), '\x01') + std::count(page.begin(), page.end(), '\x02'), 0);

    std::string profile = tree.path("browser");
    run_result dom = tool(browser(profile, {"--dump-dom", "file://" + out("a.html")}));
    ASSERT_EQ(dom.status, 0) << dom.err;
    page_facts f = facts_of(dom.out);
    EXPECT_EQ(f.script_elements, 0);
    const std::set<std::string> allowed = {"html",  "head", "meta",  "title", "style", "body", "header", "h1",
                                           "h2",    "p",    "strong", "pre",  "nav",   "table", "thead", "tbody",
                                           "tfoot", "tr",   "th",    "td",    "a",     "time", "span",  "main",
                                           "section", "div", "footer"};
    for (const std::string& t : f.tags)
        EXPECT_TRUE(allowed.count(t)) << "element <" << t << "> in the page";
    const std::vector<std::string> names = {
        "100%.txt", "<script>alert(1)<", "a?b.txt", "games", "readme.txt", "say \"hi\" & 'bye'.txt", "sysop",
        "upper.txt", "\u2554\u2550\u2557.txt", "script>.txt", "pong.zip"};
    EXPECT_EQ(f.names, names);
    EXPECT_EQ(f.names.size(), entry_lines(tree.read("out/list.txt")).size());

    // Screenshots of the page on a phone and on a desktop, kept for a look.
    std::string shots = build_folder() + "/screenshots";
    std::filesystem::create_directories(shots);
    // Light and dark (the page follows the reader's colour scheme).
    for (bool dark : {false, true})
        for (int width : {375, 1280}) {
            std::string file = shots + "/hostile-" + std::to_string(width) + (dark ? "-dark" : "") + ".png";
            std::filesystem::remove(file);
            std::vector<std::string> words = {"--hide-scrollbars", "--window-size=" + std::to_string(width) + ",1200",
                                              "--screenshot=" + file, "file://" + out("a.html")};
            if (dark)
                words.insert(words.begin(), "--force-dark-mode");
            run_result shot = tool(browser(profile, words));
            EXPECT_EQ(shot.status, 0) << shot.err;
            EXPECT_TRUE(std::filesystem::exists(file)) << file;
        }
}

TEST_F(Outputs, HtmlPageIsTidyForEveryKindOfRun)
{
    tree.write("advert.txt", "Call \x1b[1mNOW\x1b[0m: <555> & \"more\"\r\n");
    const std::vector<std::vector<std::string>> rows = {
        {"/access=0"},
        {"/new=30", "/totals"},
        {"/time", "/totals", "/banner", "/advert=" + tree.path("advert.txt"), "/hfiles", "/access=9"},
        {"/nodirs", "/mailserv=" + tree.path("advert.txt")},
    };
    for (const auto& words : rows) {
        std::vector<std::string> all = {"/dest=" + out("list.txt"), "/html=" + out("a.html")};
        all.insert(all.end(), words.begin(), words.end());
        run_result r = run(all);
        ASSERT_EQ(r.status, 0) << words[0] << r.err;
        run_result tidy = tool({"tidy", "-q", "-e", out("a.html")});
        EXPECT_EQ(tidy.status, 0) << words[0];
        EXPECT_EQ(tidy.err + tidy.out, "") << words[0];
    }
}

TEST_F(Outputs, TitleNamesThePageAsWritten)
{
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string title, heading;
    } rows[] = {
        {"none", {}, "File areas \u2013 Files as at ", "File areas"},
        {"kept as written, escaped, in the board's characters",
         {"/Title=The <Waffle> Iron & \"Co\" \xb0\xb1\x1b[1m!"},
         "The &lt;Waffle&gt; Iron &amp; &quot;Co&quot; \u2591\u2592! \u2013 Files as at ",
         "The &lt;Waffle&gt; Iron &amp; &quot;Co&quot; \u2591\u2592!"},
        {"latin1", {"-TITLE=Caf\xe9 BBS", "/charset=latin1"}, "Caf\u00e9 BBS \u2013 Files as at ", "Caf\u00e9 BBS"},
    };
    for (const row& w : rows) {
        std::vector<std::string> words = {"/dest=" + out("list.txt"), "/html=" + out("a.html")};
        words.insert(words.end(), w.words.begin(), w.words.end());
        run_result r = run(words);
        ASSERT_EQ(r.status, 0) << w.name << r.err;
        std::string page = tree.read("out/a.html");
        EXPECT_NE(page.find("<title>" + w.title), std::string::npos) << w.name;
        EXPECT_NE(page.find("<h1>" + w.heading + "</h1>"), std::string::npos) << w.name;
        run_result tidy = tool({"tidy", "-q", "-e", out("a.html")});
        EXPECT_EQ(tidy.err + tidy.out, "") << w.name;
    }
}

// A board of many areas, some closed, whose page is far larger than what
// is held before it is written out: every "< DIR >" row of an area with a
// section links to that section and to no other, every other one is shown
// closed, every row stays on a line of its own, and the contents list
// every section once, in order.
TEST_F(Outputs, HtmlPageIsWholeWithManyAreas)
{
    tree.clear();
    tree.write("static", "files: " + area() + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    std::set<std::string> closed;
    for (int i = 0; i < 24; ++i) {
        std::string top = "top" + std::to_string(i);
        tree.write("area/" + top + "/@access", i % 5 == 3 ? "/access=9\r\n" : "/access=1\r\n");
        if (i % 5 == 3)
            closed.insert(top);
        for (int j = 0; j < 18; ++j) {
            std::string sub = top + "/Sub" + std::to_string(j);
            tree.write("area/" + sub + "/@access", j % 7 == 2 ? "/access=9\r\n" : "/access=1\r\n");
            // Below a closed folder nothing is walked: no row at all.
            if (j % 7 == 2 && !closed.count(top))
                closed.insert(sub);
            std::string described;
            for (int k = 0; k < 10; ++k) {
                std::string name = "file" + std::to_string(k) + ".zip";
                tree.write("area/" + sub + "/" + name, std::string(static_cast<std::size_t>(k + 1), 'x'));
                described += name + " A file of the area " + sub + " & more <b>\r\n";
            }
            tree.write("area/" + sub + "/@files", described);
        }
    }
    tree.make_dir("out");
    tree.set_all_mtimes(test::fixture_time);
    run_result r = run({"/dest=" + out("list.txt"), "/html=" + out("a.html"), "/url=https://board.example/files/",
                        "/totals"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string page = tree.read("out/a.html");
    ASSERT_GT(page.size(), std::size_t{512 * 1024});
    run_result tidy = tool({"tidy", "-q", "-e", out("a.html")});
    EXPECT_EQ(tidy.err + tidy.out, "");

    // The sections: number and heading.
    std::map<std::string, std::string> heading_of;
    std::vector<std::string> order;
    std::regex section("<section id=\"area-([0-9]+)\" aria-labelledby=\"area-\\1-h\">\n<div class=\"area-head\"><h2 "
                       "id=\"area-\\1-h\">([^<]*)</h2>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), section); it != std::sregex_iterator(); ++it) {
        heading_of[(*it)[1]] = (*it)[2];
        order.push_back((*it)[1]);
    }
    // The root, the open top folders and their open sub-folders.
    std::size_t open = 1;
    for (int i = 0; i < 24; ++i)
        if (i % 5 != 3)
            open += 1 + 18 - 3;
    ASSERT_EQ(order.size(), open);
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i], std::to_string(i + 1));

    std::size_t linked = 0, shown_closed = 0;
    std::regex link_row("<tr class=\"dir\"><td class=\"n\"><a href=\"#area-([0-9]+)\" title=\"([^\"]*)\">([^<]*)</a></td>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), link_row); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ(heading_of[(*it)[1]], (*it)[2]);
        EXPECT_EQ(closed.count((*it)[2]), 0u) << (*it)[2];
        ++linked;
    }
    std::regex closed_row("<tr class=\"dir closed\"><td class=\"n\">([^<]*)</td>[^\n]*</td></tr> *\n");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), closed_row); it != std::sregex_iterator(); ++it)
        ++shown_closed;
    EXPECT_EQ(linked, open - 1);
    EXPECT_EQ(shown_closed, closed.size());
    // Every row of every table on a line of its own.
    std::size_t rows = 0, row_lines = 0;
    for (std::size_t at = 0; (at = page.find("<tr", at)) != std::string::npos; ++at)
        rows += page.compare(at - 7, 7, "<thead>") != 0 && page.compare(at - 7, 7, "<tfoot>") != 0;
    for (std::size_t at = 0; at < page.size();) {
        std::size_t eol = page.find('\n', at);
        std::string line = page.substr(at, eol - at);
        if (line.rfind("<tr", 0) == 0) {
            ++row_lines;
            EXPECT_NE(line.find("</tr>"), std::string::npos) << line;
            EXPECT_EQ(line.find_first_not_of(' ', line.rfind("</tr>") + 5), std::string::npos) << line;
        }
        at = eol + 1;
    }
    EXPECT_EQ(rows, row_lines);

    // The contents: one row per section, in order, after every section.
    std::size_t contents = page.find("<nav id=\"contents\"");
    ASSERT_NE(contents, std::string::npos);
    EXPECT_GT(contents, page.rfind("</section>"));
    std::vector<std::string> listed;
    std::regex toc_row("<tr><td><a href=\"#area-([0-9]+)\">([^<]*)</a></td>");
    std::string toc = page.substr(contents);
    for (auto it = std::sregex_iterator(toc.begin(), toc.end(), toc_row); it != std::sregex_iterator(); ++it) {
        listed.push_back((*it)[1]);
        EXPECT_EQ(heading_of[(*it)[1]], (*it)[2]);
    }
    EXPECT_EQ(listed, order);
    EXPECT_NE(page.find("<p class=\"jump\"><a href=\"#contents\">Contents</a></p>"), std::string::npos);
}

// A page and a document written in place onto FIFOs (which cannot be
// written at an offset): the reader gets each whole, the page's "< DIR >"
// rows linked or closed as in a file.
TEST_F(Outputs, PageAndDocumentGoWholeThroughAFifo)
{
    // A root section far larger than what the page holds before it is
    // written out: its "< DIR >" rows are made links after that.
    for (int i = 0; i < 3000; ++i)
        tree.write("area/file" + std::to_string(i) + ".txt", "x");
    tree.set_all_mtimes(test::fixture_time);
    test::make_fifo(out("a.html"));
    test::make_fifo(out("a.json"));
    std::string page, doc;
    auto drain = [](const std::string& path, std::string& into) {
        std::ifstream in(path, std::ios::binary);
        into.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::thread page_reader(drain, out("a.html"), std::ref(page)), doc_reader(drain, out("a.json"), std::ref(doc));
    run_result r = run({"/dest=" + out("list.txt"), "/html=" + out("a.html"), "/json=" + out("a.json"),
                        "/url=https://Board.Example/Files/"});
    page_reader.join();
    doc_reader.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(page.find("<tr class=\"dir\"><td class=\"n\"><a href=\"#area-3\" title=\"games\">games</a></td>"),
              std::string::npos);
    EXPECT_NE(page.find("<tr class=\"dir closed\"><td class=\"n\">sysop</td>"), std::string::npos);
    ASSERT_GT(page.size(), std::size_t{30});
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
    tree.write("out/copy.html", page);
    run_result tidy = tool({"tidy", "-q", "-e", out("copy.html")});
    EXPECT_EQ(tidy.err + tidy.out, "");
    EXPECT_EQ(json::parse(doc)["areas"].size(), 3u);
}

// The page in a real viewport of the given width: an iframe of that width
// holds it, and the page's own width and the right edge of its widest
// element (the banners' scrolling boxes aside) are read there.
struct laid_out {
    int page_width = 0, widest = 0;
};

laid_out lay_out(const std::string& page, int width, bool dark, const std::string& profile,
                 const std::function<run_result(const std::vector<std::string>&)>& tool, const std::string& folder)
{
    std::string srcdoc;
    for (char c : page)
        srcdoc += c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
    std::string frame = "<!DOCTYPE html><html><body style=\"margin:0\"><iframe id=\"f\" style=\"border:0;width:" +
                        std::to_string(width) + "px;height:900px\" srcdoc=\"" + srcdoc + "\"></iframe><script>"
                        "addEventListener('load', function () {"
                        " var d = document.getElementById('f').contentDocument, widest = 0;"
                        " d.querySelectorAll('body *').forEach(function (e) {"
                        "  if (!e.closest('pre')) widest = Math.max(widest, Math.ceil(e.getBoundingClientRect().right)); });"
                        " var p = document.createElement('p'); p.id = 'laid-out';"
                        " p.textContent = d.documentElement.scrollWidth + ' ' + widest;"
                        " document.body.appendChild(p); });</script></body></html>";
    std::string path = folder + "/frame.html";
    {
        std::ofstream f(path, std::ios::binary);
        f << frame;
    }
    std::vector<std::string> words = {"--hide-scrollbars", "--dump-dom", "file://" + path};
    if (dark)
        words.insert(words.begin(), "--force-dark-mode");
    run_result dom = tool(browser(profile, words));
    EXPECT_EQ(dom.status, 0) << dom.err;
    std::smatch m;
    laid_out l;
    if (std::regex_search(dom.out, m, std::regex("<p id=\"laid-out\">([0-9]+) ([0-9]+)</p>"))) {
        l.page_width = std::stoi(m[1]);
        l.widest = std::stoi(m[2]);
    }
    return l;
}

TEST_F(Outputs, HtmlPageHasNoSidewaysScrollOnAPhone)
{
    if (tool({"chromium", "--version"}).status != 0)
        GTEST_SKIP() << "chromium is not installed";
    // Names, paths and descriptions of every length, none with a place to
    // break: a folder name of 200 bytes three deep, a file name of 250.
    const std::string deep(200, 'd');
    const std::string nested = "area/" + deep + "/" + deep + "/" + deep;
    tree.write("area/" + deep + "/@access", "/access=1\r\n");
    tree.write("area/" + deep + "/" + deep + "/@access", "/access=1\r\n");
    tree.write(nested + "/@access", "/access=1\r\n");
    tree.write(nested + "/" + std::string(250, 'n'), "x");
    tree.write_sparse(nested + "/big.iso", 123456789012);
    tree.write(nested + "/@files", "big.iso " + std::string(60, 'W') + "\r\n " + std::string(60, 'M') + "\r\n");
    tree.write("area/" + deep + "/" + std::string(120, 'c') + "/@access", "/access=9\r\n");
    tree.set_all_mtimes(test::fixture_time);
    run_result r = run({"/dest=" + out("list.txt"), "/html=" + out("a.html"), "/url=https://board.example/files/",
                        "/banner", "/totals", "/long", "/title=" + std::string(72, 'T')});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string page = tree.read("out/a.html");
    ASSERT_NE(page.find(std::string(250, 'n')), std::string::npos);

    std::string profile = tree.path("browser");
    for (bool dark : {false, true})
        for (int width : {360, 1280}) {
            laid_out l = lay_out(page, width, dark, profile, [this](const auto& w) { return tool(w); }, tree.root());
            EXPECT_EQ(l.page_width, width) << width << (dark ? " dark" : " light");
            EXPECT_GT(l.widest, width / 2) << width << (dark ? " dark" : " light");
            EXPECT_LE(l.widest, width) << width << (dark ? " dark" : " light");
        }
}

// What a feed reader made of a feed, from Python's feedparser; null when
// no interpreter here has it.
std::optional<json> read_feed(const std::function<run_result(const std::vector<std::string>&)>& tool,
                              const std::string& feed)
{
    const std::string script = std::string(LUMBRA2_SOURCE_DIR) + "/tests/support/read_feed.py";
    // Debian's feedparser is for Debian's own interpreter.
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        run_result r = tool({python, script, feed});
        if (r.status == 0)
            return json::parse(r.out);
    }
    return std::nullopt;
}

TEST_F(Outputs, FeedHoldsTheFiftyNewestFilesNewestFirst)
{
    tree.clear();
    tree.write("static", "files: " + area() + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/games/@access", "/access=1\r\n");
    tree.write("area/games/arcade/@access", "/access=1\r\n");
    tree.write("area/sysop/@access", "/access=9\r\n");
    tree.write("area/games/@files", "g01.zip  Game <one> & more\r\n  its second line\r\n");
    tree.make_dir("out");
    tree.set_all_mtimes(test::fixture_time);
    // 62 files in three areas, hours apart in a shuffled order; three share
    // the newest time, and the sysop's file is newer than all.
    std::map<std::string, std::time_t> times;
    int k = 0;
    for (const auto& [folder, prefix, count] : {std::tuple<std::string, std::string, int>{"", "r", 20},
                                                 {"games/", "g", 21}, {"games/arcade/", "a", 20}})
        for (int i = 0; i < count; ++i, ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "%s%02d.zip", prefix.c_str(), i);
            std::string path = folder + name;
            tree.write("area/" + path, std::string(static_cast<std::size_t>(i), 'x'));
            times[path] = test::fixture_time + (k * 37 % 61) * 3600;
        }
    for (const char* tied : {"r05.zip", "games/g03.zip", "games/arcade/a07.zip"})
        times[tied] = test::fixture_time + 100 * 3600;
    for (const auto& [path, when] : times)
        tree.set_mtime("area/" + path, when);
    tree.write("area/sysop/secret.zip", "s");
    tree.set_mtime("area/sysop/secret.zip", test::fixture_time + 200 * 3600);

    const std::string base = "https://Board.Example/Files/";
    run_result r = run({"/dest=" + out("list.txt"), "/long", "/json=" + out("a.json"), "/feed=" + out("f.xml"),
                        "/url=" + base, "/title=Sample & <Co>"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::optional<json> feed = read_feed([this](const auto& w) { return tool(w); }, out("f.xml"));
    if (!feed)
        GTEST_SKIP() << "Python's feedparser is not installed (Debian: python3-feedparser)";
    EXPECT_EQ((*feed)["bozo"], false) << (*feed)["complaint"];
    EXPECT_EQ((*feed)["version"], "atom10");
    EXPECT_EQ((*feed)["title"], "Sample & <Co>");
    EXPECT_EQ((*feed)["id"], base);
    EXPECT_EQ((*feed)["link"], base);

    // The files in the order of the listing, as the JSON has them; the
    // feed is the newest 50, ties in that order.
    json doc = json::parse(tree.read("out/a.json"));
    std::vector<json> files;
    for (auto& a : doc["areas"])
        for (auto& e : a["entries"])
            if (e["type"] == "file") {
                json f = e;
                f["area"] = a["path"];
                files.push_back(f);
            }
    ASSERT_EQ(files.size(), 61u);
    std::stable_sort(files.begin(), files.end(), [&](const json& x, const json& y) {
        return times[x["path"].get<std::string>()] > times[y["path"].get<std::string>()];
    });
    const json& entries = (*feed)["entries"];
    ASSERT_EQ(entries.size(), 50u);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const json& f = files[i];
        std::string area_path = f["area"], name = f["name"];
        EXPECT_EQ(entries[i]["title"], area_path.empty() ? name : area_path + "/" + name) << i;
        std::string link = entries[i]["link"];
        EXPECT_EQ(link, base + f["path"].get<std::string>()) << i;
        EXPECT_EQ(entries[i]["id"], link + "#" + f["modified"].get<std::string>()) << i;
        EXPECT_EQ(entries[i]["updated"], f["modified"]) << i;
        ids.insert(entries[i]["id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), entries.size());
    EXPECT_EQ(entries[0]["title"], "r05.zip");
    EXPECT_EQ(entries[1]["title"], "games/g03.zip");
    EXPECT_EQ(entries[2]["title"], "games/arcade/a07.zip");
    EXPECT_EQ((*feed)["updated"], entries[0]["updated"]);
    for (const json& e : entries)
        if (e["title"] == "games/g01.zip") {
            EXPECT_EQ(e["summary"], "Game <one> & more\nits second line");
        } else {
            EXPECT_TRUE(e["summary"].is_null()) << e["title"];
        }

    // With /new=, only the files within the window; none: the run's start.
    for (int recent : {7, 0}) {
        for (const auto& [path, when] : times)
            tree.set_mtime("area/" + path, when);
        std::time_t now = std::time(nullptr);
        for (int i = 0; i < recent; ++i)
            tree.set_mtime("area/games/g" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".zip",
                           now - 3600 * (i + 1));
        r = run({"/dest=" + out("list.txt"), "/new=2", "/json=" + out("a.json"), "/feed=" + out("f.xml"),
                 "/url=" + base});
        ASSERT_EQ(r.status, 0) << r.err;
        feed = read_feed([this](const auto& w) { return tool(w); }, out("f.xml"));
        ASSERT_TRUE(feed);
        EXPECT_EQ((*feed)["bozo"], false) << (*feed)["complaint"];
        EXPECT_EQ((*feed)["title"], "File areas");
        ASSERT_EQ((*feed)["entries"].size(), static_cast<std::size_t>(recent));
        for (int i = 0; i < recent; ++i)
            EXPECT_EQ((*feed)["entries"][static_cast<std::size_t>(i)]["title"],
                      "games/g0" + std::to_string(i) + ".zip");
        doc = json::parse(tree.read("out/a.json"));
        EXPECT_EQ((*feed)["updated"], recent ? (*feed)["entries"][0]["updated"] : doc["generated"]);
    }
}

TEST_F(Outputs, SummaryLineNamesEachOutput)
{
    struct row {
        const char* name;
        std::vector<std::string> words;
        std::string line;
    } rows[] = {
        {"ZIP beside the default destination", {"/zip"}, "ZIP file " + area() + "/allfiles.zip\n"},
        {"JSON alone", {"/dest=" + out("l.txt"), "/json=" + out("A.JSON")}, "JSON file " + out("a.json") + "\n"},
        {"all three in order",
         {"/html=" + out("p.html"), "/dest=" + out("l.lst"), "/json=" + out("d.json"), "/zip"},
         "ZIP file " + out("l.zip") + "  JSON file " + out("d.json") + "  HTML file " + out("p.html") + "\n"},
        {"the feed last",
         {"/feed=" + out("f.xml"), "/url=https://x/", "/html=" + out("p.html"), "/dest=" + out("l.lst"), "/zip"},
         "ZIP file " + out("l.zip") + "  HTML file " + out("p.html") + "  Feed file " + out("f.xml") + "\n"},
    };
    for (const row& w : rows) {
        make_tree();
        run_result r = run(w.words);
        ASSERT_EQ(r.status, 0) << w.name << r.err;
        std::size_t scan = r.out.find("Scanning from ");
        ASSERT_NE(scan, std::string::npos) << w.name;
        std::size_t line_start = r.out.rfind('\n', scan - 2) + 1;
        EXPECT_EQ(r.out.substr(line_start, scan - line_start), w.line) << w.name;
    }
    make_tree();
    run_result none = run({"/dest=" + out("l.txt"), "/charset=UTF-8", "/url=http://x/"});
    for (const char* piece : {"ZIP file", "JSON file", "HTML file", "Feed file"})
        EXPECT_EQ(none.out.find(piece), std::string::npos) << "no outputs, no line";
}

TEST_F(Outputs, LongDescriptionsAndDizReachEveryOutput)
{
    tree.clear();
    tree.write("static", "files: " + area() + "\r\n");
    tree.write("area/@access", "/access=1\r\n");
    tree.write("area/@files", "readme.txt  Read me\r\n  second line\r\n\tthird <b> & more\r\n");
    tree.write("area/readme.txt", "hello");
    tree.write("diz", "\x1b[1;33mSpace Game\x1b[0m v1\r\n  Shoot the \x1b[1maliens\x1b[0m\r");
    run_result made = tool({"python3", std::string(LUMBRA2_SOURCE_DIR) + "/tests/support/archives.py", "zip",
                            area() + "/game.zip", "FILE_ID.DIZ", tree.path("diz")});
    ASSERT_EQ(made.status, 0) << made.err;
    tree.make_dir("out");
    tree.set_all_mtimes(test::fixture_time);

    const std::vector<std::string> words = {"/dest=" + out("list.txt"), "/long", "/diz"};
    ASSERT_EQ(run(words).status, 0);
    std::string alone = without_date_line(tree.read("out/list.txt"));
    std::vector<std::string> all = words;
    all.insert(all.end(), {"/zip", "/json=" + out("a.json"), "/html=" + out("a.html")});
    run_result r = run(all);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string listing = tree.read("out/list.txt");
    EXPECT_EQ(without_date_line(listing), alone);
    EXPECT_NE(listing.find("second line"), std::string::npos);
    // The caller's colour leaves no trace in any output.
    EXPECT_NE(listing.find("   Space Game v1\r\n" + std::string(35, ' ') + "  Shoot the aliens\r\n"), std::string::npos);

    json doc = json::parse(tree.read("out/a.json"));
    json& entries = doc["areas"][0]["entries"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["name"], "game.zip");
    EXPECT_EQ(entries[0]["description"], "Space Game v1");
    EXPECT_EQ(entries[0]["more"], json::array({"  Shoot the aliens"}));
    EXPECT_EQ(entries[1]["description"], "Read me");
    EXPECT_EQ(entries[1]["more"], json::array({"second line", "third <b> & more"}));

    std::string page = tree.read("out/a.html");
    EXPECT_NE(page.find("Read me<span>second line</span><span>third &lt;b&gt; &amp; more</span></td></tr>"),
              std::string::npos);
    EXPECT_NE(page.find("Space Game v1<span>  Shoot the aliens</span></td></tr>"), std::string::npos);
    for (const std::string* text : {&listing, &page})
        EXPECT_EQ(text->find("[1"), std::string::npos);
    run_result tidy = tool({"tidy", "-q", "-e", out("a.html")});
    EXPECT_EQ(tidy.err + tidy.out, "");
}

TEST_F(Outputs, PathsAreTakenLikeTheDestinations)
{
    // Drive letters and backslashes, names found whatever their case.
    tree.make_dir("out/Web");
    test::run_options options;
    options.env = {"LUMBRA_DRIVE_D=" + tree.root()};
    run_result r = run({"/dest=D:\\OUT\\LIST.TXT", "/zip", "/json=d:\\out\\web\\A.JSON", "/html=D:OUT\\WEB\\b.html"},
                       options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ZIP file /out/list.zip  JSON file /out/web/a.json  HTML file out/web/b.html\n"),
              std::string::npos)
        << r.out;
    for (const char* made : {"out/list.txt", "out/list.zip", "out/Web/a.json", "out/Web/b.html"})
        EXPECT_TRUE(tree.exists(made)) << made;
}

TEST_F(Outputs, FailuresPublishNothingOrKeepWhatWasPublished)
{
    // Every output is written and closed before the first is published: a
    // write that fails leaves every file as it was. A publication that
    // fails keeps those published before it.
    enum state { old, fresh, absent };
    struct row {
        std::string name;
        std::vector<std::string> words;
        std::string err;
        state listing, zip, json_file, html;
        std::function<void()> setup = [] {};
        state feed = old;
        std::vector<std::string> env = {};
    };
    const std::string all_json = "/json=" + out("a.json"), all_html = "/html=" + out("a.html");
    const std::string url = "/url=https://board.example/", feed = "/feed=" + out("f.xml");
    std::vector<row> rows = {
        {"a ZIP path that is a folder", {"/zip", all_json, all_html},
         "Could not open ZIP file '" + test::dos_path(out("list.zip")) + "'\n", old, absent, old, old,
         [&] { std::filesystem::remove(out("list.zip")); tree.make_dir("out/list.zip"); }},
        {"a JSON file in no folder", {"/zip", "/json=" + tree.path("none/a.json"), all_html},
         "Could not open JSON file '" + test::dos_path(tree.path("none/a.json")) + "'\n", old, old, absent, old},
        {"an HTML file in no folder", {"/zip", all_json, "/html=" + tree.path("none/a.html")},
         "Could not open HTML file '" + test::dos_path(tree.path("none/a.html")) + "'\n", old, old, old, absent},
        {"a JSON file on a full device", {"/zip", "/json=/dev/full", all_html},
         "Could not write JSON file '\\dev\\full'\n", old, old, absent, old},
        {"an HTML file on a full device", {"/zip", all_json, "/html=/dev/full"},
         "Could not write HTML file '\\dev\\full'\n", old, old, old, absent},
        {"a JSON file that cannot be renamed into place", {"/zip", all_json, all_html},
         "Could not write JSON file '" + test::dos_path(out("a.json")) + "'\n", fresh, fresh, old, old, [] {}, old,
         [] {
             auto env = test::with_fault("rename", "EIO");
             env.push_back("LUMBRA_FAULT_PATH=a.json");
             return env;
         }()},
        {"a listing that cannot be written", {"/zip", all_json, all_html},
         "Could not write destination file '\\dev\\full'\n", absent, old, old, old},
        {"an unknown character set", {"/zip", all_json, all_html, "/charset=koi8-r"},
         "Value of option word '/charset=' must be cp437, cp850, cp1252, latin1 or utf-8\n", old, old, old, old},
        {"a feed file in no folder", {"/zip", all_json, all_html, url, "/feed=" + tree.path("none/f.xml")},
         "Could not open feed file '" + test::dos_path(tree.path("none/f.xml")) + "'\n", old, old, old, old, [] {},
         absent},
        {"a feed file on a full device", {"/zip", all_json, all_html, url, "/feed=/dev/full"},
         "Could not write feed file '\\dev\\full'\n", old, old, old, old, [] {}, absent},
        {"the HTML file failing before the feed", {"/zip", all_json, "/html=/dev/full", url, feed},
         "Could not write HTML file '\\dev\\full'\n", old, old, old, absent, [] {}, old},
        {"a feed without a base for its links", {"/zip", all_json, all_html, feed},
         "Option word '/feed=' needs '/url='\n", old, old, old, old},
    };
    // A file whose write-back fails when the run waits for it (the disk
    // refuses what every file was set to store): nothing is published.
    const struct {
        const char *kind, *hidden, *file;
    } fsyncs[] = {{"ZIP", ".list.zip.", "list.zip"},
                  {"JSON", ".a.json.", "a.json"},
                  {"HTML", ".a.html.", "a.html"},
                  {"feed", ".f.xml.", "f.xml"}};
    for (const auto& f : fsyncs) {
        auto env = test::with_fault("fsync", "EIO");
        env.push_back(std::string("LUMBRA_FAULT_PATH=") + f.hidden);
        rows.push_back({"the fsync of the " + std::string(f.kind) + " file failing", {"/zip", all_json, all_html, url, feed},
                        "Could not write " + std::string(f.kind) + " file '" + test::dos_path(out(f.file)) + "'\n", old,
                        old, old, old, [] {}, old, env});
    }
    for (row& w : rows) {
        make_tree();
        for (const char* name : {"list.txt", "list.zip", "a.json", "a.html", "f.xml"})
            tree.write(std::string("out/") + name, old_text);
        w.setup();
        std::vector<std::string> words = {"/dest=" + out("list.txt")};
        if (w.listing == absent)
            words = {"/dest=/dev/full", "/zip"};
        words.insert(words.end(), w.words.begin(), w.words.end());
        if (w.listing == absent) {
            // The ZIP goes beside the listing: /dev/full.zip cannot be made,
            // so this row's ZIP is left out.
            words.erase(std::remove(words.begin(), words.end(), "/zip"), words.end());
        }
        test::run_options options;
        options.env = w.env;
        run_result r = run(words, options);
        EXPECT_EQ(r.status, 1) << w.name;
        EXPECT_EQ(r.err, w.err) << w.name;
        auto check = [&](const char* name, state s) {
            if (s == absent)
                return;
            std::string text = tree.exists(std::string("out/") + name) && !std::filesystem::is_directory(out(name))
                                   ? tree.read(std::string("out/") + name)
                                   : "";
            if (s == old)
                EXPECT_EQ(text, old_text) << w.name << ": " << name;
            else
                EXPECT_NE(text, old_text) << w.name << ": " << name;
        };
        check("list.txt", w.listing);
        check("list.zip", w.zip);
        check("a.json", w.json_file);
        check("a.html", w.html);
        check("f.xml", w.feed);
        EXPECT_EQ(hidden_files_below(tree.path("out")), std::vector<std::string>{}) << w.name;
    }
}

TEST_F(Outputs, HtmlContentsGiveEachAreasNewestFile)
{
    // Each area's row of the contents dates it by its newest file, wherever
    // that comes in the area's order; a folder's own date counts for none.
    tree.clear();
    tree.write("static", "files: " + area() + "\r\n");
    struct file {
        std::string path;  // in the area
        std::time_t when;
    };
    const std::time_t day = 86400, early = test::fixture_time;
    const std::vector<file> files = {
        {"first/a.txt", early + 9 * day},    {"first/b.txt", early + 2 * day},  {"first/c.txt", early},
        {"last/a.txt", early},               {"last/b.txt", early + 2 * day},   {"last/c.txt", early + 9 * day},
        {"middle/a.txt", early + 2 * day},   {"middle/b.txt", early + 9 * day}, {"middle/c.txt", early},
        {"hours/a.txt", early + 3600},       {"hours/b.txt", early + 7200},     {"hours/c.txt", early},
        {"one/a.txt", early + 5 * day},
    };
    for (const char* d : {"", "first/", "last/", "middle/", "hours/", "one/", "empty/", "empty/later/"})
        tree.write(std::string("area/") + d + "@access", "/access=1\r\n");
    for (const file& f : files)
        tree.write("area/" + f.path, "x");
    tree.make_dir("out");
    tree.set_all_mtimes(early);
    for (const file& f : files)
        tree.set_mtime("area/" + f.path, f.when);
    // A folder newer than every file of the area it is in.
    tree.set_mtime("area/empty/later", early + 30 * day);
    tree.set_mtime("area/empty", early + 30 * day);
    run_result r = run({"/dest=" + out("list.txt"), "/html=" + out("a.html")});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
    const std::string page = tree.read("out/a.html");
    const std::string start = "<h2 id=\"contents-h\">Contents</h2>\n";
    std::size_t from = page.find("<tbody>\n", page.find(start));
    ASSERT_NE(from, std::string::npos);
    from += 8;
    const std::string contents = page.substr(from, page.find("</tbody>", from) - from);
    struct row {
        std::string area;
        int files, bytes;
        std::string newest;  // its time element; empty for none
    };
    const std::string jan = "<time datetime=\"1993-01-";
    const row rows[] = {
        // Areas by their paths from the root, the root as "/".
        {"/", 0, 0, ""},
        {"empty", 0, 0, ""},
        {"empty/later", 0, 0, ""},
        {"first", 3, 3, jan + "14T14:07:00+00:00\">14-Jan-93</time>"},
        {"hours", 3, 3, jan + "05T16:07:00+00:00\">05-Jan-93</time>"},
        {"last", 3, 3, jan + "14T14:07:00+00:00\">14-Jan-93</time>"},
        {"middle", 3, 3, jan + "14T14:07:00+00:00\">14-Jan-93</time>"},
        {"one", 1, 1, jan + "10T14:07:00+00:00\">10-Jan-93</time>"},
    };
    std::string expected;
    int n = 0;
    for (const row& w : rows)
        expected += "<tr><td><a href=\"#area-" + std::to_string(++n) + "\">" + w.area + "</a></td><td class=\"c\">" +
                    std::to_string(w.files) + "</td><td class=\"s\">" + std::to_string(w.bytes) +
                    "</td><td class=\"d\">" + w.newest + "</td></tr>\n";
    EXPECT_EQ(contents, expected);
}

TEST_F(Outputs, HtmlPageNotPublishedWhenItsScratchFileFailsToReadBack)
{
    // The page's contents wait in a scratch file (without a name:
    // "#INODE (deleted)" in the page's folder) until the walk is done; the
    // sections go straight to the page. A read of the contents that fails
    // ends the run with the old page in place, however much of the new one
    // was written by then.
    const std::string scratch = tree.path("out") + "/#";
    struct row {
        const char* name;
        int nth;  // of the reads of the scratch file
    } rows[] = {
        {"the contents' first read", 1},
        {"the contents' read at their end", 2},
    };
    for (const row& w : rows) {
        make_tree();
        tree.write("out/a.html", old_text);
        test::run_options options;
        options.env = test::with_fault("read", "EIO", w.nth);
        options.env.push_back("LUMBRA_FAULT_PATH=" + scratch);
        run_result r = run({"/dest=" + out("list.txt"), "/banner", "/html=" + out("a.html")}, options);
        EXPECT_EQ(r.status, 1) << w.name;
        EXPECT_EQ(r.err, "Could not write HTML file '" + test::dos_path(out("a.html")) + "'\n") << w.name;
        EXPECT_EQ(tree.read("out/a.html"), old_text) << w.name;
        EXPECT_EQ(hidden_files_below(tree.path("out")), std::vector<std::string>{}) << w.name;
    }
    // Without the fault the same run publishes the page.
    make_tree();
    tree.write("out/a.html", old_text);
    test::run_options options;
    options.env = test::with_fault("read", "EIO", 3);
    options.env.push_back("LUMBRA_FAULT_PATH=" + scratch);
    run_result r = run({"/dest=" + out("list.txt"), "/banner", "/html=" + out("a.html")}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(tree.read("out/a.html").find("</html>\n"), std::string::npos);
}

TEST_F(Outputs, HtmlPageWrittenInPlaceWhoseScratchFileRunsOutOfRoomEndsTheRun)
{
    // The page's folder takes no file of the run's user, so the page is
    // written in place and its scratch file goes to the temporary folder, a
    // full device here: its contents cannot be stored, and the run ends
    // saying the page could not be written.
    if (!test::running_as_root())
        GTEST_SKIP() << "needs root to mount a small device and run the program as another user";
    const std::string full = tree.path("full");
    tree.make_dir("full");
    if (mount("none", full.c_str(), "tmpfs", 0, "size=4k,mode=1777") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // More areas than the device holds rows of the contents for.
    for (int i = 0; i < 200; ++i) {
        tree.write("area/d" + std::to_string(i) + "/@access", "/access=1\r\n");
        tree.write("area/d" + std::to_string(i) + "/game.zip", "g");
    }
    tree.set_all_mtimes(test::fixture_time);
    for (const char* name : {"list.txt", "a.html"})
        tree.write(std::string("out/") + name, old_text);
    tree.set_mode("", 0755);
    tree.set_mode("static", 0644);
    tree.set_mode("out", 0755);
    tree.set_mode("out/list.txt", 0666);
    tree.set_mode("out/a.html", 0666);
    test::run_options options;
    options.uid = 65534;
    options.env = {"TMPDIR=" + full};
    run_result r = run({"/dest=" + out("list.txt"), "/html=" + out("a.html")}, options);
    umount(full.c_str());
    if (r.status == 126)
        GTEST_SKIP() << "cannot run the program as the user nobody (65534)";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not write HTML file '" + test::dos_path(out("a.html")) + "'\n");
    // What was written in place stays, whole: the sections, and not the
    // contents that could not be stored.
    const std::string page = tree.read("out/a.html");
    EXPECT_NE(page.find("<section"), std::string::npos);
    EXPECT_EQ(page.find("<td><a href=\"#area-1\">"), std::string::npos);
}

TEST_F(Outputs, SignalsPublishNothingOfTheRun)
{
    // The run waits in the access file of games (a FIFO) while the signal
    // comes: every output is still a hidden file then.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        make_tree();
        for (const char* name : {"list.txt", "list.zip", "a.json", "a.html", "f.xml"})
            tree.write(std::string("out/") + name, old_text);
        std::filesystem::remove(tree.path("area/games/@access"));
        test::make_fifo(tree.path("area/games/@access"));
        test::run_options options;
        options.while_running = [&](int pid) {
            int writer = test::hold_fifo_writer(tree.path("area/games/@access"));
            test::end_by_signal(pid, sig);
            test::close_fd(writer);
        };
        run_result r = run({"/dest=" + out("list.txt"), "/zip", "/json=" + out("a.json"), "/html=" + out("a.html")},
                           options);
        EXPECT_EQ(r.signal, sig == SIGINT ? 0 : sig) << sig;
        for (const char* name : {"list.txt", "list.zip", "a.json", "a.html", "f.xml"})
            EXPECT_EQ(tree.read(std::string("out/") + name), old_text) << sig << " " << name;
        EXPECT_EQ(hidden_files_below(tree.path("out")), std::vector<std::string>{}) << sig;
    }
}

}  // namespace
}  // namespace lumbra
