// Text files in the DOS convention ("r", "w", "a"), the listing and the
// other outputs published whole, and scratch files.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/host_types.h"

namespace lumbra::host {

// Writing turns each "\n" into "\r\n". Reading drops "\r" and ends the file
// at a Ctrl-Z byte. A file that cannot be opened for any reason (missing, a
// folder, no permission, a drive with no host folder) gives no stream.
class piece_worker;

class text_file {
public:
    virtual ~text_file();

    // Reads one line: at most size-1 characters, up to and including "\n",
    // and terminates it. Returns the characters read, 0 when nothing was left.
    std::size_t read_line(char* buffer, int size);
    // The next character (0-255), or -1 at the end of the file or on error.
    int read_char();
    // True once everything up to the end of the file (or an error) is read.
    bool at_end() const { return at_end_ && in_pos_ == in_len_; }
    // True when reading stopped on a host error rather than the file's end.
    bool read_failed() const { return read_failed_; }

    void write(std::string_view text);
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // A stream of bytes written from its start: how many were written, and
    // new bytes in place of some of them (at + size at most written()),
    // wherever they are by now (a "< DIR >" row of the page once its folder
    // is known).
    std::uint64_t written() const { return written_; }
    void overwrite(std::uint64_t at, std::string_view bytes);
    // Flushes and has the host start storing everything on disk, without
    // waiting: the files of a run are all under way before finish() waits
    // for any of them.
    void write_back();

    // Flushes and closes; false when anything written could not be stored.
    // A listing being published takes the destination's place here.
    bool close();
    // Flushes, stores on disk and closes, but publishes nothing yet: a file
    // being published stays hidden, and one appended to can still be cut
    // back, until publish(). False when anything could not be stored.
    bool finish();
    // After finish(): the file takes its destination's place (what was
    // appended is kept). False when that fails, the destination as it was.
    bool publish();
    // Closes without keeping what was written where that is possible: a
    // listing being published is removed, the destination left as it was.
    // Also after finish(), when publish() was not called.
    void discard();

    // The file's identity on the host; false for a stream of no host file.
    virtual bool identity(file_id& id) const;
    // For a listing being published: the identity of the destination as it
    // stood when the run opened it, the file the listing is to replace.
    // False when there is none (a new destination, one written in place).
    virtual bool replaced_identity(file_id& id) const;

    // Everything stored from now on is also handed to *copy, as stored
    // (line ends turned): the ZIP of a listing holds exactly its bytes.
    void tee_to(byte_sink* copy) { tee_ = copy; }

    // From now on the bytes are stored by a thread of their own, where the
    // file allows it (a listing published whole once complete): the walk
    // does not wait for the disk, and close() reports a failure as before.
    // Without a thread, the bytes are stored as they were.
    void write_behind();

protected:
    text_file() = default;
    // A file of bytes: written and read as they are, no line ends turned
    // and no end-of-file mark (the JSON, HTML and ZIP outputs).
    void keep_bytes() { raw_ = true; }
    // Host side: fills the raw buffer, returns bytes read, 0 at end, -1 on error.
    virtual long fill(char* buffer, std::size_t size) = 0;
    // Host side: stores raw bytes, false on error.
    virtual bool store(const char* data, std::size_t size) = 0;
    // Host side: stores raw bytes at an offset from the start, false on error.
    virtual bool store_at(std::uint64_t at, const char* data, std::size_t size)
    {
        (void)at;
        (void)data;
        (void)size;
        return false;
    }
    // Host side: starts storing what was stored so far on disk, not waiting.
    virtual void start_write_back() {}
    // Host side: lets the file go; written is false when something could not
    // be stored or the stream is discarded. False on error.
    virtual bool release(bool written) = 0;
    // Host side, after release(true): publishes the file (keep) or takes it
    // back. False when publishing failed.
    virtual bool commit(bool keep)
    {
        (void)keep;
        return true;
    }
    // True for a file whose text is kept when the stream is discarded (a
    // destination written in place): discard() then writes out what is
    // still buffered before it lets the file go.
    virtual bool keeps_discarded_text() const { return false; }
    // True for a file that may be stored by a thread of its own: one that
    // nobody sees before it is complete. Its destructor must close or
    // discard it.
    virtual bool may_write_behind() const { return false; }

private:
    bool refill();
    bool flush_out();
    // Waits for the thread that stores the bytes, and takes its failure.
    void end_behind();
    // Hands the buffered bytes to that thread; false when it cannot.
    bool hand_behind();

    static constexpr std::size_t in_size = 16 * 1024;
    static constexpr std::size_t out_size = 256 * 1024;
    // Bytes handed to the storing thread at a time: a few pieces wait for
    // it, so their size, not the file's, is what the stream holds.
    static constexpr std::size_t behind_piece_size = 64 * 1024;
    std::unique_ptr<char[]> in_;
    std::size_t in_pos_ = 0, in_len_ = 0;
    std::unique_ptr<char[]> out_;
    std::size_t out_len_ = 0;
    std::uint64_t written_ = 0;
    bool at_end_ = false;
    bool read_failed_ = false;
    bool write_failed_ = false;
    bool closed_ = false;
    bool pending_ = false;  // finished, and neither published nor taken back
    bool raw_ = false;
    byte_sink* tee_ = nullptr;
    std::unique_ptr<piece_worker> behind_;
    bool behind_failed_ = false;  // set by the storing thread, read once it has ended
    bool behind_started_ = false;  // likewise

    friend class text_file_access;
};

using text_stream = std::unique_ptr<text_file>;

// Takes bytes as they come, for a writer that works on a stream of them.
class byte_sink {
public:
    virtual ~byte_sink() = default;
    virtual void take(std::string_view bytes) = 0;
};

// printf-style formatting into a string of any length.
std::string format_text(const char* format, va_list args);

// Opens a DOS path with mode "r", "w" or "a"; null when it cannot be opened.
text_stream open_text(const char* dos_path, const char* mode);
// Opens a DOS path for reading, telling why there is no stream.
text_stream open_text(const char* dos_path, open_status& status);
// Opens the listing at a DOS path, appending or from empty, written to a
// hidden file in its held folder and renamed on publish() (HACKING.md,
// "Publication"). Null when planted, or when another open output writes it.
text_stream open_listing(const char* dos_path, bool append, wall_time run_started);
// Opens one more output of the run (a ZIP, JSON or HTML file) at a DOS
// path, published as the listing is, but written byte for byte.
text_stream open_output(const char* dos_path, wall_time run_started);
// After publication: closes the files the published ones replaced, each on
// a thread of its own, for the close that frees a file's blocks takes time
// in proportion to its size.
void close_replaced();
// A stream that reads the given bytes as if they were a file's contents
// (so readers can be exercised on string literals).
text_stream open_text_bytes(std::string_view contents);
// The same for bytes that were read from the file of that identity; with
// read_failed the stream ends in a read error after them.
text_stream open_text_bytes(std::string contents, const file_id& id, bool read_failed = false);
// A stream whose written bytes, in DOS form, are appended to *sink.
text_stream open_text_sink(std::string* sink);

// A file of bytes that only the run sees, for what an output must hold
// until the walk is over (it has no name: nothing is left behind, however
// the run ends). Made in the folder of a DOS path, or the host's temporary
// folder when that takes none.
class scratch_file {
public:
    ~scratch_file();
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;

    void write(std::string_view bytes);
    // Hands everything written, from the start, to take in pieces; false
    // when something could not be stored or read back.
    bool read_back(byte_sink& take);

private:
    friend std::unique_ptr<scratch_file> open_scratch(const char* near_dos_path);
    explicit scratch_file(int handle) : handle_(handle) {}
    bool flush();
    int handle_;
    std::string pending_;
    bool failed_ = false;
};
// Null when no such file can be made.
std::unique_ptr<scratch_file> open_scratch(const char* near_dos_path);

}  // namespace lumbra::host
