#include "formats/zip_write.h"

namespace lumbra {
namespace {

void put16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// The fields the local header and the central entry share, from "version
// needed" to the name's length.
void put_common(std::string& out, const zip_member& m)
{
    put16(out, zip_version_needed);
    put16(out, 0);  // no flags: sizes and CRC are in the header
    put16(out, zip_method_deflate);
    put16(out, m.dos_time);
    put16(out, m.dos_date);
    put32(out, m.crc);
    put32(out, static_cast<std::uint32_t>(m.compressed));
    put32(out, static_cast<std::uint32_t>(m.uncompressed));
    put16(out, static_cast<std::uint16_t>(m.name.size()));
    put16(out, 0);  // no extra field
}

}  // namespace

std::string zip_local_header(const zip_member& m)
{
    std::string out;
    put32(out, zip_local_signature);
    put_common(out, m);
    out += m.name;
    return out;
}

std::string zip_directory_of(const zip_member& m)
{
    std::string out;
    put32(out, zip_entry_signature);
    put16(out, zip_made_by_dos);
    put_common(out, m);
    put16(out, 0);  // no comment
    put16(out, 0);  // disk 0
    put16(out, zip_internal_text);
    put32(out, zip_external_archive);
    put32(out, 0);  // the local header's offset
    out += m.name;
    std::uint32_t directory_size = static_cast<std::uint32_t>(out.size());
    std::uint64_t directory_at = zip_local_size + m.name.size() + m.compressed;
    put32(out, zip_end_signature);
    put16(out, 0);  // this disk
    put16(out, 0);  // the directory's disk
    put16(out, 1);  // entries on this disk
    put16(out, 1);  // entries in all
    put32(out, directory_size);
    put32(out, static_cast<std::uint32_t>(directory_at));
    put16(out, 0);  // no comment
    return out;
}

}  // namespace lumbra
