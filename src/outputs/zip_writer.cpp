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
          summer_([this](std::string_view bytes) { crc_ = crc32_more(crc_, bytes); }),
          worker_([this](std::string_view bytes) { pack(bytes); })
    {
        host::local_stamp t = host::local_stamp_of(started);
        dos_stamp stamp = pack_dos_stamp(t.year, t.month, t.day, t.hour, t.minute, t.second);
        member_.dos_date = stamp.date;
        member_.dos_time = stamp.time;
        member_.name = name_;
        stream_->write(std::string(zip_local_header(member_).size(), '\0'));
    }

    // The listing's bytes are compressed beside the walk, and their CRC
    // summed on a thread of its own: deflate is the slowest part of the
    // outputs, and the walk waits when it falls behind.
    void take(std::string_view bytes) override
    {
        auto piece = std::make_shared<const std::string>(bytes);
        summer_.put(piece);
        worker_.put(std::move(piece));
    }

    bool complete() override
    {
        summer_.finish();
        worker_.finish();
        member_.crc = crc_;
        deflate_.finish(packed_);
        pass_on();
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
        summer_.stop();
        worker_.stop();
        stream_->discard();
    }

private:
    // On the worker's thread.
    void pack(std::string_view bytes)
    {
        member_.uncompressed += bytes.size();
        deflate_.put(bytes, packed_);
        pass_on();
    }

    void pass_on()
    {
        member_.compressed += packed_.size();
        stream_->write(packed_);
        packed_.clear();
    }

    host::text_stream stream_;
    std::string name_;
    zip_member member_;
    host::deflater deflate_;
    std::string packed_;
    std::uint32_t crc_ = 0;  // the summing thread's own until it ends
    // Last: they end before what they work on goes.
    host::piece_worker summer_;
    host::piece_worker worker_;
};

}  // namespace

std::unique_ptr<zip_writer> make_zip_writer(host::text_stream stream, std::string member_name, host::wall_time started)
{
    return std::make_unique<zip_file>(std::move(stream), std::move(member_name), started);
}

}  // namespace lumbra
