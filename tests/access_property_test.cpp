// The access verdicts of whole walks, over random trees whose directories
// carry random access lines, listed for random classes of caller. Every
// tree, line and class comes from a fixed seed, so a failure can be run
// again. What a line allows is worked out here from the tokens the line was
// made of, without the program's own reading of it: a directory has a
// section exactly when its own line and the line of every directory above it
// let the class see it, and the console line of every directory visited
// shows the verdict texts of its line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/draw.h"
#include "support/expected.h"
#include "support/process.h"
#include "support/temp_tree.h"

namespace lumbra {
namespace {

using test::banner;
using test::fixed_timing;
using test::run_result;
using test::temp_tree;

using test::draw;

// ---- The class of caller a run lists for ------------------------------------

struct run_class {
    int access = 1;
    int priv = 0;
    std::set<int> groups;
    bool pass = false;
    std::vector<std::string> words;
};

run_class random_class(draw& d)
{
    run_class c;
    if (d.chance(80)) {
        c.access = d.between(-2, 8);
        c.words.push_back(std::string(d.chance(20) ? "-ACCESS=" : "/access=") + std::to_string(c.access));
    }
    if (d.chance(70)) {
        c.priv = d.between(-1, 4);
        c.words.push_back(std::string(d.chance(20) ? "/Priv=" : "/priv=") + std::to_string(c.priv));
    }
    // One or two "group=" words; their groups add up.
    int group_words = d.below(3);
    for (int w = 0; w < group_words; ++w) {
        std::string word = "/group=";
        int count = d.between(1, 3);
        for (int i = 0; i < count; ++i) {
            int g = d.between(1, 6);
            c.groups.insert(g);
            word += (i ? "," : "") + std::to_string(g);
        }
        c.words.push_back(word);
    }
    if (d.chance(50)) {
        c.pass = true;
        c.words.push_back(d.chance(20) ? "-PASS" : "/pass");
    }
    for (std::size_t i = c.words.size(); i > 1; --i)
        std::swap(c.words[i - 1], c.words[static_cast<std::size_t>(d.below(static_cast<int>(i)))]);
    return c;
}

// ---- Access lines made of known tokens ------------------------------------------

enum class kind { noise, access, priv, group, deny, pass };
enum class level_form { number, unreadable, nothing };

struct token {
    kind what = kind::noise;
    std::string text;  // as it stands in the line
    // "access=" and "priv=": the level the value stands for.
    level_form form = level_form::number;
    int level = 0;
    // "group=": the group each item stands for; none for an item that
    // cannot be read.
    std::vector<std::optional<int>> items;
};

// Letters of a keyword in random case (the group keyword keeps its own).
std::string any_case(draw& d, const std::string& word)
{
    std::string out = word;
    int style = d.below(4);
    for (char& c : out)
        if (c >= 'a' && c <= 'z' && (style == 3 || (style == 2 && d.chance(50))))
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string random_word(draw& d, const std::string& alphabet, int low, int high)
{
    std::string w;
    int n = d.between(low, high);
    for (int i = 0; i < n; ++i)
        w += alphabet[static_cast<std::size_t>(d.below(static_cast<int>(alphabet.size())))];
    return w;
}

// Text that holds no token: words without "/", and "/" before words that
// begin no keyword (a keyword without its "=", a longer word, GROUP= in
// capitals, "deni" for "deny").
token noise_token(draw& d)
{
    static const std::vector<std::string> slashed = {
        "/x",         "/pass",       "/priv",     "/access", "/denied", "/dEnIed", "/PASS", "/Deni",
        "/acc=3",     "/",           "//",        "/p",      "/pas=1",  "/privilege=9", "/accessed=1",
        "/groups",    "/group",      "GROUP=2",   "group=1", "access=0", "/ deny",
    };
    token t;
    int k = d.below(10);
    if (k < 3)
        t.text = "/" + d.one_of(std::vector<std::string>{"GROUP=", "Group=", "gROUP="}) +
                 std::to_string(d.between(1, 6)) + (d.chance(50) ? "," + std::to_string(d.between(1, 6)) : "");
    else if (k < 6)
        t.text = d.one_of(slashed);
    else
        t.text = random_word(d, "abcXYZ0123456789.,:;!?-_=+#*", 1, 8);
    return t;
}

token level_token(draw& d, kind what, bool may_be_nothing)
{
    token t;
    t.what = what;
    t.text = "/" + any_case(d, what == kind::access ? "access=" : "priv=");
    int n = d.between(-2, 7);
    int form = d.below(may_be_nothing ? 12 : 11);
    switch (form) {
    case 0: case 1: case 2: t.text += std::to_string(n); t.level = n; break;
    case 3: t.text += "+" + std::to_string(std::abs(n)); t.level = std::abs(n); break;
    case 4: t.text += "00" + std::to_string(std::abs(n)); t.level = std::abs(n); break;
    case 5: t.text += (d.chance(50) ? " " : "\t") + std::to_string(n); t.level = n; break;
    case 6: t.text += std::to_string(n) + "abc"; t.level = n; break;
    // Numbers past 16 bits stand for the nearest level that fits.
    case 7: t.text += "99999"; t.level = 32767; break;
    case 8: t.text += "-70000"; t.level = -32768; break;
    // A level that cannot be read refuses the directory.
    case 9: t.text += d.one_of(std::vector<std::string>{"x", "-", "+", "abc", "-x1"}); t.form = level_form::unreadable; break;
    case 10: t.text += std::to_string(n); t.level = n; break;
    // Nothing but white space up to the end of the line: passed over.
    default: t.text += d.chance(50) ? "" : "  "; t.form = level_form::nothing; break;
    }
    return t;
}

token group_token(draw& d)
{
    token t;
    t.what = kind::group;
    t.text = "/group=";
    int count = d.below(4);
    for (int i = 0; i < count; ++i) {
        int g = d.between(0, 7);
        std::string item;
        switch (d.below(8)) {
        case 0: item = "+" + std::to_string(g); t.items.push_back(g); break;
        case 1: item = "0" + std::to_string(g); t.items.push_back(g); break;
        case 2: item = std::to_string(g) + "q"; t.items.push_back(g); break;
        case 3: item = d.chance(50) ? "q" : ""; t.items.push_back(std::nullopt); break;
        default: item = std::to_string(g); t.items.push_back(g); break;
        }
        t.text += (i ? "," : "") + item;
    }
    // A comma before the blank that ends the list adds no item, except
    // that a list of nothing but that comma has one item that cannot be read.
    if (d.chance(20)) {
        t.text += ",";
        if (count == 0)
            t.items.push_back(std::nullopt);
    }
    return t;
}

token deny_token(draw& d)
{
    token t;
    t.what = kind::deny;
    t.text = "/" + any_case(d, "deny") + d.one_of(std::vector<std::string>{"", "", "all", "ing"});
    return t;
}

token pass_token(draw& d)
{
    token t;
    t.what = kind::pass;
    t.text = "/" + any_case(d, "pass=") + (d.chance(30) ? "" : random_word(d, "abcdefgh0123456789", 1, 6));
    return t;
}

struct access_file {
    enum { missing, empty, end_mark, lines } shape = lines;
    std::vector<token> tokens;  // the tokens of the first line, in order
    std::string contents;
};

access_file random_access_file(draw& d, bool root)
{
    access_file f;
    int shape = d.below(100);
    if (!root && shape < 8) {
        f.shape = access_file::missing;
        return f;
    }
    if (!root && shape < 11) {
        f.shape = access_file::empty;
        return f;
    }
    if (!root && shape < 13) {
        f.shape = access_file::end_mark;
        f.contents = "\x1a/access=0\r\n";
        return f;
    }
    int count = root && d.chance(50) ? 0 : d.below(5);
    for (int i = 0; i < count; ++i) {
        bool last = i + 1 == count;
        int k = d.below(100);
        if (k < 25)
            f.tokens.push_back(noise_token(d));
        else if (k < 45)
            f.tokens.push_back(level_token(d, kind::access, last));
        else if (k < 60)
            f.tokens.push_back(level_token(d, kind::priv, last));
        else if (k < 80)
            f.tokens.push_back(group_token(d));
        else if (k < 88)
            f.tokens.push_back(deny_token(d));
        else
            f.tokens.push_back(pass_token(d));
    }
    bool ends_open = !f.tokens.empty() && f.tokens.back().form == level_form::nothing &&
                     (f.tokens.back().what == kind::access || f.tokens.back().what == kind::priv);
    // Free text before the first token.
    std::string line = d.chance(30) ? "Area " + random_word(d, "abcdefgh", 1, 6) + " " : "";
    for (std::size_t i = 0; i < f.tokens.size(); ++i) {
        const token& t = f.tokens[i];
        line += t.text;
        if (i + 1 == f.tokens.size())
            break;
        // Tokens need no blank between them where the next "/" cannot be
        // taken for part of this token's value.
        bool next_slash = f.tokens[i + 1].text[0] == '/';
        if (next_slash && t.what != kind::group && d.chance(30))
            continue;
        line += d.one_of(std::vector<std::string>{" ", "  ", "\t", " - "});
    }
    // What follows the first line never counts; nor does anything past its
    // first 254 characters.
    std::string rest;
    switch (ends_open ? d.below(3) : d.below(7)) {
    case 0: rest = "\r\n"; break;
    case 1: rest = ""; break;
    case 2: rest = d.chance(50) ? "\n/deny\n" : "\x1a/deny"; break;
    case 3: rest = "\r\n/deny /access=99\r\n"; break;
    case 4:
        line += " ";
        line.resize(254 + static_cast<std::size_t>(d.below(3)), 'z');
        rest = " /deny";
        break;
    case 5: {
        line += " " + random_word(d, "zy ", 10, 20);
        std::size_t deny_at = 254 + static_cast<std::size_t>(d.below(4));
        while (line.size() < deny_at)
            line += d.chance(80) ? 'z' : ' ';
        rest = "/deny /access=99\r\n";
        break;
    }
    default: rest = "\r\n"; break;
    }
    // A file with no line before its end (or its end-of-file mark) is an
    // empty file; the lines drawn here always have one.
    if (line.empty() && (rest.empty() || rest[0] == '\x1a'))
        rest = "\r\n" + rest;
    f.contents = line + rest;
    return f;
}

// ---- The judge ---------------------------------------------------------------------

struct verdict {
    bool listed = false;
    std::string texts;  // on the directory's console line, after its path
};

verdict judge(const access_file& f, const run_class& c)
{
    verdict v;
    switch (f.shape) {
    case access_file::missing: v.texts = "skipping ['@access' not found]"; return v;
    case access_file::empty:
    case access_file::end_mark: v.texts = "Bad '@access' file"; return v;
    case access_file::lines: break;
    }
    for (const token& t : f.tokens) {
        switch (t.what) {
        case kind::noise: break;
        case kind::access:
        case kind::priv: {
            bool access = t.what == kind::access;
            if (t.form == level_form::nothing)
                break;
            if (t.form == level_form::unreadable || t.level > (access ? c.access : c.priv)) {
                v.texts += access ? "skipping [access too high]" : "skipping [privilege too high]";
                return v;
            }
            v.texts += (access ? "access=" : "priv=") + std::to_string(t.level) + ", ";
            break;
        }
        case kind::group: {
            bool matched = false;
            for (const auto& item : t.items)
                if (item && c.groups.count(*item)) {
                    v.texts += "group " + std::to_string(*item) + ", ";
                    matched = true;
                }
            if (!matched) {
                v.texts += "skipping [not in group]";
                return v;
            }
            break;
        }
        case kind::deny: v.texts += "skipping [access denied]"; return v;
        case kind::pass:
            if (!c.pass) {
                v.texts += "skipping [password protected]";
                return v;
            }
            v.texts += "passworded, ";
            break;
        }
    }
    v.listed = true;
    return v;
}

// ---- Random trees ----------------------------------------------------------------------

struct folder {
    int id = 0;
    std::string relative;  // below the root, "" for the root
    std::vector<int> children;
    std::vector<std::pair<std::string, int>> files;  // name, size
    access_file access;
};

std::vector<folder> random_tree(draw& d)
{
    std::vector<folder> folders(1);
    folders[0].access = random_access_file(d, true);
    std::vector<std::pair<int, int>> open = {{0, 0}};  // folder, depth
    for (std::size_t next = 0; next < open.size(); ++next) {
        auto [at, depth] = open[next];
        int files = d.between(0, 2);
        for (int k = 0; k < files; ++k)
            folders[static_cast<std::size_t>(at)].files.push_back(
                {"f" + std::to_string(at) + "n" + std::to_string(k) + ".txt", k + 1});
        if (depth == 3)
            continue;
        int children = d.between(depth == 0 ? 1 : 0, 3);
        for (int k = 0; k < children && folders.size() < 16; ++k) {
            folder f;
            f.id = static_cast<int>(folders.size());
            const std::string& parent = folders[static_cast<std::size_t>(at)].relative;
            f.relative = (parent.empty() ? "" : parent + "/") + "d" + std::to_string(f.id);
            f.access = random_access_file(d, false);
            folders[static_cast<std::size_t>(at)].children.push_back(f.id);
            folders.push_back(f);
            open.push_back({f.id, depth + 1});
        }
    }
    return folders;
}

std::string name_of(const folder& f) { return f.relative.substr(f.relative.rfind('/') + 1); }

// ---- The expected walk -------------------------------------------------------------------

std::string entry_line(const std::string& name, int size)
{
    std::string line = name;
    line.append(13 - name.size(), ' ');
    std::string digits = size < 0 ? "< DIR >" : std::to_string(size);
    if (size >= 0)
        line.append(7 - digits.size(), ' ');
    return line + digits + "   05-Jan-93   \r\n";
}

struct expected_walk {
    std::string console, listing;
    std::set<std::string> listed;  // shown paths of the directories with a section
};

void walk(const std::vector<folder>& folders, int at, const run_class& c, const std::string& area,
          expected_walk& into)
{
    const folder& f = folders[static_cast<std::size_t>(at)];
    std::string shown = area + (f.relative.empty() ? "" : "/" + f.relative);
    verdict v = judge(f.access, c);
    into.console += shown + "  " + v.texts;
    if (!v.listed) {
        into.console += "\n";
        return;
    }
    into.console += "'@files' not found, done\n";
    into.listed.insert(shown);
    std::vector<std::pair<std::string, int>> entries = f.files;
    std::vector<std::pair<std::string, int>> subs;
    for (int child : f.children)
        subs.push_back({name_of(folders[static_cast<std::size_t>(child)]), child});
    for (const auto& s : subs)
        entries.push_back({s.first, -1});
    std::sort(entries.begin(), entries.end());
    std::sort(subs.begin(), subs.end());
    into.listing += "\r\n\r\nDirectory of " + shown + ":\r\n\r\n";
    for (const auto& [name, size] : entries)
        into.listing += entry_line(name, size);
    for (const auto& s : subs)
        walk(folders, s.second, c, area, into);
}

// The sections of a listing: the shown path of each, with its entry names.
std::map<std::string, std::vector<std::string>> sections_of(const std::string& listing)
{
    std::map<std::string, std::vector<std::string>> sections;
    const std::string mark = "\r\n\r\nDirectory of ";
    for (std::size_t at = listing.find(mark); at != std::string::npos;) {
        std::size_t start = at + mark.size();
        std::size_t end_of_heading = listing.find(":\r\n\r\n", start);
        if (end_of_heading == std::string::npos)
            break;
        std::string shown = listing.substr(start, end_of_heading - start);
        std::size_t next = listing.find(mark, end_of_heading);
        std::string body = listing.substr(end_of_heading + 5, next == std::string::npos ? std::string::npos
                                                                                     : next - end_of_heading - 5);
        auto& names = sections[shown];
        for (std::size_t line = 0; line < body.size();) {
            std::size_t eol = body.find("\r\n", line);
            if (eol == std::string::npos)
                eol = body.size();
            std::string text = body.substr(line, eol - line);
            names.push_back(text.substr(0, text.find(' ')));
            line = eol + 2;
        }
        at = next;
    }
    return sections;
}

// ---- The property ---------------------------------------------------------------------------

TEST(AccessProperty, SectionsExactlyWhereEveryLineOnThePathAllows)
{
    constexpr int seeds = 30, classes_per_tree = 8;
    int listed_total = 0, refused_total = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
        draw d(static_cast<unsigned>(seed));
        temp_tree tree;
        const std::string area = tree.path("area");
        std::vector<folder> folders = random_tree(d);
        for (const folder& f : folders) {
            std::string dir = "area" + (f.relative.empty() ? "" : "/" + f.relative);
            tree.make_dir(dir);
            if (f.access.shape != access_file::missing)
                tree.write(dir + "/@access", f.access.contents);
            for (const auto& [name, size] : f.files)
                tree.write(dir + "/" + name, std::string(static_cast<std::size_t>(size), 'x'));
        }
        tree.write("static", "files: " + area + "\r\n");
        tree.make_dir("out");
        tree.set_all_mtimes(test::fixture_time);

        for (int k = 0; k < classes_per_tree; ++k) {
            run_class c = random_class(d);
            // However many threads read ahead, the walk is the same.
            c.words.push_back("/threads=" + std::to_string(d.between(1, 16)));
            std::string context = "seed " + std::to_string(seed) + ", class " + std::to_string(k) + ":";
            for (const auto& w : c.words)
                context += " " + w;
            for (const folder& f : folders)
                context += "\n  " + (f.relative.empty() ? std::string(".") : f.relative) + " @access: " +
                           (f.access.shape == access_file::missing ? std::string("<none>")
                                                                    : ::testing::PrintToString(f.access.contents));

            expected_walk want;
            walk(folders, 0, c, area, want);

            std::vector<std::string> words = c.words;
            words.push_back("/dest=" + tree.path("out/list.txt"));
            run_result r = test::run_lumbra2(words, tree.root(), {"WAFFLE=" + tree.path("static")});
            ASSERT_EQ(r.status, 0) << context << "\n" << r.err;
            EXPECT_EQ(r.err, "") << context;
            std::string listing = tree.read("out/list.txt");

            // The property itself: a section only for a directory that
            // every line from the root down to it allows, and one for every
            // such directory; each holding its own directory's entries.
            auto sections = sections_of(listing);
            std::set<std::string> shown_sections;
            for (const auto& s : sections)
                shown_sections.insert(s.first);
            EXPECT_EQ(shown_sections, want.listed) << context;
            for (const auto& [shown, names] : sections) {
                std::string relative = shown.size() > area.size() ? shown.substr(area.size() + 1) : "";
                auto f = std::find_if(folders.begin(), folders.end(),
                                      [&](const folder& x) { return x.relative == relative; });
                ASSERT_NE(f, folders.end()) << context << "\nsection of an unknown directory " << shown;
                for (const auto& name : names) {
                    bool own = std::any_of(f->files.begin(), f->files.end(),
                                           [&](const auto& file) { return file.first == name; }) ||
                               std::any_of(f->children.begin(), f->children.end(), [&](int child) {
                                   return name_of(folders[static_cast<std::size_t>(child)]) == name;
                               });
                    EXPECT_TRUE(own) << context << "\nentry " << name << " in the section of " << shown;
                }
            }

            // And the whole text, byte for byte.
            std::string out =
                fixed_timing(r.out);
            EXPECT_EQ(out.substr(0, banner.size()), banner) << context;
            std::size_t scan = out.find("Scanning from ");
            ASSERT_NE(scan, std::string::npos) << context;
            EXPECT_EQ(out.substr(scan), "Scanning from " + area + "   Destination file " +
                                            tree.path("out/list.txt") + "\n\n" + want.console +
                                            "\nLumbra done, took T seconds.\n")
                << context;
            std::size_t after_date = listing.find("\r\n", 2);
            ASSERT_NE(after_date, std::string::npos) << context;
            EXPECT_EQ(listing.substr(after_date + 2), want.listing) << context;

            listed_total += static_cast<int>(want.listed.size());
            refused_total += static_cast<int>(std::count(want.console.begin(), want.console.end(), '\n')) -
                             static_cast<int>(want.listed.size());
        }
    }
    // The draws reach both outcomes often enough to mean something.
    EXPECT_GT(listed_total, seeds * classes_per_tree);
    EXPECT_GT(refused_total, seeds * classes_per_tree / 2);
}

}  // namespace
}  // namespace lumbra
