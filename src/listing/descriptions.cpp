#include "listing/descriptions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "run/settings.h"
#include "run/names.h"

namespace lumbra {

desc_entry* desc_table[desc_buckets];
host::text_stream desc_stream;

namespace {

constexpr int line_size = 255;
constexpr std::size_t name_limit = 15;
constexpr std::size_t description_limit = 44;

bool is_blank(unsigned char c) { return c >= 1 && c <= 32; }

bool same_name(const char* a, const char* b) { return equal_folded(a, b); }

}  // namespace

int desc_hash(const char* name)
{
    std::int16_t h = 0;
    for (const char* p = name; *p; ++p) {
        int c = static_cast<signed char>(*p);
        auto t = static_cast<std::int16_t>(static_cast<std::uint16_t>(
            static_cast<std::uint32_t>(c * (h + 1) * 53) & 0xFFFF));
        int r = t % desc_buckets;
        h = static_cast<std::int16_t>(r < 0 ? -r : r);
    }
    return h;
}

void clear_descriptions()
{
    for (auto& head : desc_table)
        head = nullptr;
}

void load_descriptions()
{
    char line[line_size];
    while (desc_stream->read_line(line, line_size)) {
        const auto* p = reinterpret_cast<const unsigned char*>(line);
        while (is_blank(*p))
            ++p;
        const auto* name = p;
        while (*p > 32 && static_cast<std::size_t>(p - name) < name_limit)
            ++p;
        std::size_t name_len = static_cast<std::size_t>(p - name);
        while (is_blank(*p))
            ++p;
        const auto* text = p;
        while (*p >= 32 && static_cast<std::size_t>(p - text) < description_limit)
            ++p;
        std::size_t text_len = static_cast<std::size_t>(p - text);
        if (name_len == 0 || text_len == 0)
            continue;
        auto* entry = new (std::nothrow) desc_entry;
        if (!entry) {
            host::err_write("Out of memory\n");
            end_run(1);
        }
        std::memcpy(entry->name, name, name_len);
        entry->name[name_len] = '\0';
        std::memcpy(entry->description, text, text_len);
        entry->description[text_len] = '\0';
        char key[sizeof entry->name];
        for (std::size_t i = 0; i <= name_len; ++i)
            key[i] = fold_letter(entry->name[i]);
        int bucket = desc_hash(key);
        entry->next = desc_table[bucket];
        desc_table[bucket] = entry;
    }
}

void print_description(const char* name)
{
    const char* text = run_settings.no_desc_text.c_str();
    for (const desc_entry* e = desc_table[desc_hash(name)]; e; e = e->next)
        if (same_name(e->name, name)) {
            text = e->description;
            break;
        }
    host::text_file& out = *run_settings.listing;
    out.write("   ");
    out.write(text);
    out.write("\n");
}

void free_descriptions()
{
    for (auto& head : desc_table) {
        while (head) {
            desc_entry* next = head->next;
            delete head;
            head = next;
        }
    }
}

}  // namespace lumbra
