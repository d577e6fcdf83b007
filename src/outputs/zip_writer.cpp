// The listing as a ZIP archive: one deflated member holding exactly the
// bytes this run wrote to the listing. The member's size and CRC go in its
// local header, which the DOS unzip programs read: the header's room is
// kept at the start, the deflated bytes go straight after it, and the
// header is written into its room once the listing is complete.
#include <memory>
#include <string>

#include "formats/crc32.h"
#include "formats/dos_formats.h"
#include "formats/zip_write.h"
#include "outputs/formats.h"
#include "outputs/writers.h"

namespace lumbra {

namespace {

class zip_file final : public zip_writer {
public:
    zip_file(host::text_stream stream, std::string name, host::wall_time started)
        : stream_(std::move(stream)),
          name_(std::move(name)),
          deflate_(deflate_threads, [this](std::string_view in, std::string_view packed) { pass_on(in, packed); })
    {
        host::local_stamp t = host::local_stamp_of(started);
        dos_stamp stamp = pack_dos_stamp(t.year, t.month, t.day, t.hour, t.minute, t.second);
        member_.dos_date = stamp.date;
        member_.dos_time = stamp.time;
        member_.name = name_;
        stream_->write(std::string(zip_local_header(member_).size(), '\0'));
    }

    // The listing's bytes are compressed beside the walk, on a few threads:
    // deflate is the slowest part of the outputs, and the walk waits when
    // it falls behind.
    void take(std::string_view bytes) override { deflate_.put(bytes); }

    bool complete() override
    {
        deflate_.finish();
        member_.crc = crc_;
        if (member_.uncompressed > zip_most_size || member_.compressed > zip_most_size) {
            stream_->discard();
            return false;
        }
        stream_->write(zip_directory_of(member_));
        stream_->overwrite(0, zip_local_header(member_));
        stream_->write_back();
        return true;
    }

    bool finish() override { return stream_->finish(); }

    bool publish() override { return stream_->publish(); }

    void discard() override
    {
        deflate_.stop();
        stream_->discard();
    }

private:
    // Two threads deflate a million files' listing (51 MB) in half the
    // time of its walk; each more costs a deflate state and a block.
    static constexpr unsigned deflate_threads = 2;

    // On one deflating thread at a time, block after block in order: the
    // CRC is summed here, a small part of the deflate's time.
    void pass_on(std::string_view in, std::string_view packed)
    {
        crc_ = crc32_more(crc_, in);
        member_.uncompressed += in.size();
        member_.compressed += packed.size();
        stream_->write(packed);
    }

    host::text_stream stream_;
    std::string name_;
    zip_member member_;
    std::uint32_t crc_ = 0;
    // Last: it ends before what it works on goes.
    host::parallel_deflater deflate_;
};

}  // namespace

std::unique_ptr<zip_writer> make_zip_writer(host::text_stream stream, std::string member_name, host::wall_time started)
{
    return std::make_unique<zip_file>(std::move(stream), std::move(member_name), started);
}

}  // namespace lumbra
