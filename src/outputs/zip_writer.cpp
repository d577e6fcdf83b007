// The listing as a ZIP archive: one deflated member holding exactly the
// bytes this run wrote to the listing. The member's size and CRC go in its
// local header, which the DOS unzip programs read, so the deflated bytes
// wait in a scratch file until the listing is complete.
#include "console/dos_formats.h"
#include "outputs/formats.h"
#include "outputs/writers.h"

namespace lumbra {

namespace {

class zip_file final : public zip_writer {
public:
    zip_file(host::text_stream stream, std::unique_ptr<host::scratch_file> scratch, std::string name,
             host::wall_time started)
        : stream_(std::move(stream)), scratch_(std::move(scratch)), name_(std::move(name))
    {
        host::local_stamp t = host::local_stamp_of(started);
        dos_stamp stamp = pack_dos_stamp(t.year, t.month, t.day, t.hour, t.minute, t.second);
        member_.dos_date = stamp.date;
        member_.dos_time = stamp.time;
    }

    void take(std::string_view bytes) override
    {
        member_.crc = host::crc32_more(member_.crc, bytes);
        member_.uncompressed += bytes.size();
        deflate_.put(bytes, out_);
        pass_on();
    }

    bool finish() override
    {
        deflate_.finish(out_);
        pass_on();
        member_.name = name_;
        if (member_.uncompressed > zip_most_size || member_.compressed > zip_most_size) {
            stream_->discard();
            return false;
        }
        stream_->write(zip_local_header(member_));
        struct to_stream final : host::byte_sink {
            host::text_file& out;
            explicit to_stream(host::text_file& o) : out(o) {}
            void take(std::string_view bytes) override { out.write(bytes); }
        } copy(*stream_);
        if (!scratch_->read_back(copy)) {
            stream_->discard();
            return false;
        }
        stream_->write(zip_directory(member_));
        return stream_->close();
    }

    void discard() override { stream_->discard(); }

private:
    void pass_on()
    {
        member_.compressed += out_.size();
        scratch_->write(out_);
        out_.clear();
    }

    host::text_stream stream_;
    std::unique_ptr<host::scratch_file> scratch_;
    std::string name_;
    zip_member member_;
    host::deflater deflate_;
    std::string out_;
};

}  // namespace

std::unique_ptr<zip_writer> make_zip_writer(host::text_stream stream, const char* dos_path, std::string member_name,
                                            host::wall_time started)
{
    auto scratch = host::open_scratch(dos_path);
    if (!scratch)
        return nullptr;
    return std::make_unique<zip_file>(std::move(stream), std::move(scratch), std::move(member_name), started);
}

}  // namespace lumbra
