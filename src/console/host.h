// The one seam between the listing compiler and the host. Everything the
// program takes from the operating system -- text files in the DOS
// convention, the directory search, the environment, the clock, the
// console and Ctrl-Break -- goes through these declarations. The rest of
// the program keeps DOS paths (drive prefixes, backslashes, names in any
// case); the host side maps them.
#pragma once

#include <compare>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

// A fatal error or a help text ends the run by throwing this; the program's
// entry point (and every test) catches it and returns the status.
struct run_exit {
    int status;
};

// Ends the run with an exit status. Never returns.
[[noreturn]] void end_run(int status);

namespace host {

// Identity of a file or folder: a folder already on the walk path, a file
// to copy that is the listing itself.
struct file_id {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const file_id&) const = default;
};
using folder_id = file_id;

class byte_sink;

// A calendar time to the nanosecond: seconds since 1970 (UTC) and the
// nanoseconds within that second.
struct wall_time {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    auto operator<=>(const wall_time&) const = default;
};

// What an open for reading came to: the file or folder is open; it is not
// there (missing, not allowed, or in a run as root refused as planted by
// another user, see trust_areas); or the host failed (out of descriptors or
// memory, an I/O error), which must end the run: a listing made without
// it would pass for a whole one.
enum class open_status { opened, not_there, failed };

// ---- Text files ("r", "w", "a"), DOS text mode ------------------------
//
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
// Opens the listing at a DOS path, appending or from empty. The folder is
// looked up once and held open; everything after goes through it by name,
// without following a link. Emptied, a regular or new destination is not
// touched while the run writes: the text goes to a new hidden file beside
// it (a name beginning with "."), which finish() flushes to disk and
// publish() renames onto the destination, with the destination's
// permission bits. A destination that is a link is published onto the file
// the link leads to. A failed finish, discard() and every signal that ends
// the run remove that file. Hidden files that earlier runs of the same
// destination left, changed more than a day before run_started, are
// removed. Written in place: appending (cut back to its old length unless
// published), a destination that is no regular file or a mount point, and
// one in a folder that refuses a new file for want of permission. Any
// other failure to make the hidden file gives no stream, and so does a
// destination that is, or is reached through, something planted by another
// user (see trust_areas), or that another output of the run, open now,
// writes (the same name in the same folder, letters in any case, or the
// same file). Several outputs may be open this way at once; each is taken
// back on its own.
text_stream open_listing(const char* dos_path, bool append, wall_time run_started);
// Opens one more output of the run (a ZIP, JSON or HTML file) at a DOS
// path, published as the listing is, but written byte for byte.
text_stream open_output(const char* dos_path, wall_time run_started);
// After publication: lets go of the files the published ones replaced.
// Their room is freed as the last hold on each goes, which takes time in
// proportion to their size, so each goes on a thread of its own.
void let_go_replaced();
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

// ---- Deflate and CRC-32 (the ZIP output) ---------------------------------

// Raw deflate (no zlib or gzip wrapper), the same bytes for the same input
// however it is cut into pieces.
class deflater {
public:
    deflater();
    ~deflater();
    deflater(const deflater&) = delete;
    deflater& operator=(const deflater&) = delete;

    // Compresses more input; what comes out is appended to out.
    void put(std::string_view in, std::string& out);
    // Ends the stream.
    void finish(std::string& out);

private:
    struct state;
    std::unique_ptr<state> state_;
};
// The CRC-32 of ZIP and PNG, continued over more bytes (start with 0).
std::uint32_t crc32_more(std::uint32_t crc, std::string_view bytes);

// ---- A worker thread ----------------------------------------------------

// Hands pieces of bytes, in the order given, to a consumer on a thread of
// its own, so the walk goes on while they are worked on. At most a few
// pieces wait at a time, so memory stays flat.
class piece_worker {
public:
    explicit piece_worker(std::function<void(std::string_view)> consume);
    ~piece_worker();
    piece_worker(const piece_worker&) = delete;
    piece_worker& operator=(const piece_worker&) = delete;

    // Hands a piece on; without a thread (none could be started) it is
    // consumed here and now.
    void put(std::string piece);
    // The same for a piece that other workers are handed too.
    void put(std::shared_ptr<const std::string> piece);
    // An empty string with the room of a piece already consumed, when there
    // is one: pieces are reused rather than made anew.
    std::string spare();
    // Waits until every piece is consumed and the thread has ended; throws
    // again what the consumer threw (memory running out).
    void finish();
    // The same, for a run that failed: what the consumer threw is dropped.
    void stop();

private:
    void start();
    struct state;
    std::unique_ptr<state> state_;
};

// ---- Character sets ----------------------------------------------------

// Turns text of one character set into UTF-8. A byte or sequence that the
// set does not define becomes U+FFFD.
class charset_decoder {
public:
    ~charset_decoder();
    charset_decoder(const charset_decoder&) = delete;
    charset_decoder& operator=(const charset_decoder&) = delete;

    // Appends the UTF-8 form of in to out.
    void to_utf8(std::string_view in, std::string& out);

private:
    friend std::unique_ptr<charset_decoder> open_charset(const char* host_name);
    explicit charset_decoder(void* handle) : handle_(handle) {}
    void* handle_;
};
// The host's name of the set ("CP437", "UTF-8"...); null when it has none.
std::unique_ptr<charset_decoder> open_charset(const char* host_name);

// ---- Directory search --------------------------------------------------

constexpr std::uint8_t attr_directory = 0x10;


// What a search must find out about each entry: everything; only whether
// it is a folder (which usually needs no look at the entry itself, and the
// search then holds nothing open); or the name and kind at once and the
// rest only when entry_details asks, so entries the caller passes over by
// name cost nothing.
enum class search_detail { full, kind_only, on_demand };

struct search_state;

// One search's record: the current entry, and the position of the search.
// Searches nest, each in its own record.
struct search_record {
    search_record();
    ~search_record();
    search_record(const search_record&) = delete;
    search_record& operator=(const search_record&) = delete;

    std::uint8_t attrib = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::int64_t size = 0;
    wall_time modified;  // to the nanosecond, where the date and time words keep two seconds
    char name[256] = {};
    // The folder holds the entry as a regular file itself (no link to one).
    bool plain_file = false;
    // What the read plan's note made of the entry ahead of the walk (the
    // place of its description), when it made one.
    bool noted = false;
    std::uint32_t note = 0;
    // The entry's line as the read plan's line made it ahead of the walk;
    // empty when none was made. Valid until the next entry.
    std::string_view line;
    std::unique_ptr<search_state> state;
};

// Starts a search of the folder in the pattern (a DOS path whose last
// component is a pattern such as "*.*"). 0 with the first entry in the
// record, non-zero when there is none (search_failed when the folder could
// not be read whole).
int find_first(const char* dos_pattern, int attrib_mask, search_record& record,
               search_detail detail = search_detail::full);
// What find_first gives when the folder could not be read whole: no entry
// is taken from a folder that is only partly known.
constexpr int search_failed = -1;
// 0 with the next entry, non-zero when none is left (the search then ends).
int find_next(search_record& record);
// For a search with search_detail::on_demand: fills in the size, the date
// and time words and the modification time of the current entry, and its
// attribute from a look at the entry itself (links followed). False when
// its target cannot be read: the entry is then passed over.
bool entry_details(search_record& record);

// The kinds of archive that uploads come in, as their names tell them.
enum class archive_kind { zip, lha, rar, seven_zip };

struct read_plan;
namespace posix {
struct folder_ahead;
struct descriptor;
struct folder_place;
}

// What a reading thread made of a control file's text for the walk, so
// that the walk need not read it itself (the descriptions table).
class prepared_text {
public:
    virtual ~prepared_text() = default;
};

// A folder looked up once and held open, so the files in it are opened, and
// it is searched, through one descriptor and without its whole path being
// looked up again each time.
class folder {
public:
    ~folder();
    folder(const folder&) = delete;
    folder& operator=(const folder&) = delete;

    // Also notes the folder's change stamps, for changed().
    bool identity(folder_id& id);
    // True when entries may have been added or removed since identity()
    // was taken, or when that cannot be told.
    bool changed() const;
    // A file of this folder by its bare name (found ignoring case when the
    // spelling is missing), for reading.
    text_stream open_text(const char* name) const;
    text_stream open_text(const char* name, open_status& status) const;
    // As the free find_first, over this folder. Unless the detail is
    // kind_only the search looks at its entries through the folder, which
    // must then outlive it.
    int find_first(const char* pattern, int attrib_mask, search_record& record,
                   search_detail detail = search_detail::full) const;
    // The first bytes (at most limit) of the member named "file_id.diz"
    // (in any case) at the top level of the archive that this folder's
    // search found as entry. The archive is a caller's upload, read as
    // hostile input: only a regular file is opened, nothing is extracted
    // or written, no member path is followed, at most the first 1,000
    // members are looked at, and no declared size is trusted. None when
    // the file is no such archive, cannot be read, is damaged or
    // encrypted, or has no such member.
    std::optional<std::string> read_diz(const search_record& entry, archive_kind kind, std::size_t limit) const;

    // Where this folder's entries were found: in a place where, in a run
    // as root, others may have put them (see trust_areas).
    bool watched() const { return watched_; }

    // What was read of the folder before the walk got to it. A control
    // file read ahead is "there" (its bytes kept, up to a read error if one
    // came), "not there", or "failed" (the host failed to open it); one
    // never looked at is "not read". A failure is kept, not raised: the walk
    // meets it when it asks for that file, as it would have met it reading
    // the file itself.
    enum class part { not_read, there, not_there, failed };
    part ahead_part(const char* name) const;
    // True when the entries, and the status of each listed entry, were read ahead.
    bool entries_ahead() const;
    // The sub-directories the walk goes into, in search order, from the
    // entries read ahead; none when they were not read.
    std::vector<std::string> ahead_sub_directories() const;
    // What the plan's prepare made of the named control file read ahead,
    // owned by the folder; null when nothing was made of it.
    prepared_text* prepared(const char* name) const;
    // True when nothing of the folder was added, removed or renamed since it
    // was read; the folder's identity is then taken from this look. False
    // too when the folder had changed so shortly before it was read that
    // its stamps cannot tell.
    bool as_read();
    // Where the folder is, so that the folders in it can be opened through
    // it even once it is let go (read_folder). Not to be asked for on two
    // threads at once.
    posix::folder_place place() const;

private:
    friend std::unique_ptr<folder> open_folder(const char* dos_path, open_status& status);
    friend std::unique_ptr<folder> read_folder(const char* dos_path, const read_plan& plan, open_status& status,
                                               const std::vector<folder_id>& above,
                                               const posix::folder_place* in);
    folder(int handle, std::string host_path, bool watched, bool listable, bool inside = false);
    // The folder at dos_path, a folder in the one at the place, opened
    // through it by its name.
    static std::unique_ptr<folder> open_in(const posix::folder_place& in, const char* dos_path,
                                           open_status& status);
    // Once a place was asked for, closes handle_ with its last holder.
    mutable std::shared_ptr<posix::descriptor> held_;
    int handle_;
    std::string host_path_;
    bool watched_;
    bool listable_;  // held for reading, not by its place alone
    bool inside_;    // at or below the areas' root, or reached through a watched link
    mutable bool searched_ = false;
    bool stamped_ = false;
    bool identity_looked_ = false;  // as_read() has just looked: identity() need not
    bool stamps_young_ = false;     // read ahead in the tick of its last change
    folder_id id_;
    wall_time modified_, changed_;
    std::unique_ptr<posix::folder_ahead> ahead_;
};

// Null when the path names no folder that can be reached.
std::unique_ptr<folder> open_folder(const char* dos_path);
std::unique_ptr<folder> open_folder(const char* dos_path, open_status& status);
// Whether the path names a folder that can be opened and read.
open_status folder_readable(const char* dos_path);

// ---- Reading ahead of the walk --------------------------------------------
//
// With several threads, folders are read before the walk gets to them: the
// walk takes each folder's value in turn and decides and writes alone. What
// the walk reads of a folder, so that it can be read for it beforehand:
struct read_plan {
    std::string access_name;
    std::string desc_name;
    std::string banner_name;            // empty: banners are not copied
    bool banner_after_entries = false;  // the banner is read once the entries are (new files only)
    // Whether an entry gets a line (so its size and times are read).
    bool (*listed)(const char* name, bool is_folder) = nullptr;
    // Whether the walk goes into a sub-directory of that name.
    bool (*walked_into)(const char* name) = nullptr;
    // The longest name the walk puts after a folder's path: a folder whose
    // path leaves no room for it is never entered.
    std::size_t longest_appended = 0;
    // Makes, on a reading thread, what the walk needs of the descriptions
    // file from a stream of its bytes; null when it cannot (no memory), and
    // the walk then reads the file itself. Must not end the run or write.
    std::unique_ptr<prepared_text> (*prepare_descriptions)(text_file& bytes) = nullptr;
    // For each entry that gets a line in a folder whose descriptions were
    // prepared: a note the walk finds in the entry's search record, made
    // on a reading thread from what was prepared. False: none for it.
    bool (*note)(prepared_text& made, const char* name, std::uint32_t& note) = nullptr;
    // For each entry that gets a line, in a folder whose descriptions were
    // prepared (made) or that has no descriptions file (made null): its
    // line, appended to out, made on a reading thread from the note of it
    // (0: none), its kind, size, date and time words. False: none for it.
    bool (*line)(prepared_text* made, std::uint32_t note, const char* name, bool is_folder, std::int64_t size,
                 std::uint16_t date, std::uint16_t time, std::string& out) = nullptr;
};

// Reads a folder as the plan says, in one go and on any thread: its
// identity and change stamps, its access file, descriptions file and
// banner (regular files only, each there, not there or failed), and its
// entries in search order with the status of each listed one. A control
// file that is no regular file (a FIFO, a device, a link) or is large is
// left for the walk to read at its turn, and so is everything the walk
// reads after it or after a failure, so the walk waits where it would have
// waited. A folder whose identity is one of those above (a loop), or that
// changed in the tick it is read in, is read no further. Null when the
// folder cannot be opened, with status as open_folder gives it. With in,
// the place of the folder it is in, it is opened through that folder by its
// name (the last of dos_path), and by its whole path only when that finds
// no folder there: a lookup of one name in place of one per component.
std::unique_ptr<folder> read_folder(const char* dos_path, const read_plan& plan, open_status& status,
                                    const std::vector<folder_id>& above = {},
                                    const posix::folder_place* in = nullptr);

// Up to `threads` threads reading the folders the walk reaches next, in walk
// order, a few folders per thread ahead of it. One thread starts none: the
// walk then reads each folder at its turn. Threads that cannot be started
// are done without.
class read_ahead {
public:
    read_ahead(const char* root, read_plan plan, int threads);
    ~read_ahead();
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;

    // The threads that were started.
    int threads() const;
    // The folder at the path (a DOS path ending with a backslash) as read
    // ahead, waiting while it is being read, or opened now when it was not
    // read ahead or has changed since; null when it cannot be reached, with
    // status as open_folder gives it. Folders read ahead that come before
    // it in walk order are let go: the walk went past them.
    std::unique_ptr<folder> take(const char* dos_path, open_status& status);
    // The sub-directories (names each ended by a zero) the walk goes into
    // below the folder at the path, in order; above: the identities of the
    // folders on the walk path, that folder's included. done: the folder
    // itself, which the walk is done with, closed and freed by a reading
    // thread where there are any, so the walk's thread spends nothing on it.
    void descending(const char* dos_path, std::string_view names, const std::vector<folder_id>& above,
                    std::unique_ptr<folder> done = nullptr);
    // A folder the walk is done with that it does not go into: closed and
    // freed as descending() does.
    void let_go(std::unique_ptr<folder> done);

private:
    struct shared;
    std::unique_ptr<shared> shared_;
};

// The processors this run may use.
int processors();

// ---- Trust -------------------------------------------------------------
//
// The run names, once, the places where others may put files: the file
// areas, the root folder and everything below it, and the folders of the
// destination and of every other output (DOS paths). From then on a run as
// root (effective user 0) takes a symbolic link, FIFO, device or socket
// that another user owns in those places as not there, and so a regular
// file with more than one link that its folder's owner does not own: it is
// never followed, opened or listed, and as an output it is refused.
// Whoever may write into an area so cannot make the run write, create or
// disclose another file. The paths leading to those places are the
// operator's and are followed as they are. A run as any other user is not
// affected.
void trust_areas(const char* root_dos, const std::vector<std::string>& output_dos_paths);

// The longest path the host can open.
std::size_t path_limit();
// The length of a DOS path once mapped onto the host (its drive folder in
// place of the drive prefix).
std::size_t host_path_length(const char* dos_path);

// ---- Environment, clock -------------------------------------------------

// The value of the variable of exactly that name, or null.
const char* env_lookup(const char* name);

struct local_time {
    int weekday;  // 0 = Sunday
    int month;    // 1-12
    int day;
    int hour, minute, second;
    int year;
};
local_time now_local();
// A calendar time in local time, with the offset from UTC in effect then.
struct local_stamp {
    int year, month, day;  // month 1-12
    int hour, minute, second;
    int utc_offset_minutes;
};
local_stamp local_stamp_of(wall_time when);
// Forgets what local_stamp_of keeps of the time zone's offsets (shared by
// every thread): for a process that changes TZ between runs.
void zone_changed();
// The calendar time now.
wall_time wall_clock();

// 18.2 ticks a second, counted from program start; never restarts.
std::uint32_t tick_count();

// Bytes the host has free, capped at 65535.
std::uint16_t free_memory();

// ---- Console ---------------------------------------------------------------
//
// The status channel is the controlling terminal when there is one, else
// standard output in order with everything written there. Colour (bold)
// only on a terminal and only when NO_COLOR is unset or empty.

void status_write(std::string_view text);
void status_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// 15 is bright (bold), 7 normal.
void status_colour(int colour);

void out_write(std::string_view text);
void out_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text the caller asked for (the help): on standard output, in a quiet run
// too.
void answer_write(std::string_view text);
void err_write(std::string_view text);
void err_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes out whatever the console channels still hold.
void flush_console();
// True once a write to standard output or the terminal failed (a closed
// pipe, a full device); console output then ended for the rest of the run.
bool console_write_failed();

// A quiet run: nothing is written on standard output or the terminal. What
// would have been is kept, in order and without colour, and each write on
// standard error writes what is kept first.
void quiet_console(bool on);
// The end of a quiet run: what is still kept goes to standard error when
// the run failed and is dropped when it did not; the console is then as
// before quiet_console.
void end_quiet_console(bool failed);

// Tests read the three channels as strings instead of the real streams.
struct console_capture {
    std::string status, out, err;
};
void capture_console(console_capture* capture);

// Ctrl-Break (the terminal's interrupt key). The handler's result 0 ends the
// program at once with status 0, without flushing or closing files. Also
// set up here: every other signal whose default ends the process (SIGTERM,
// SIGHUP, SIGQUIT, ..., and the faults, a stack overflow included) ending
// it by that signal. Each of these first takes back what the run has not
// published. A signal inherited as ignored stays ignored.
void install_break_handler(int (*handler)());

// Called first of all: descriptors 0, 1 and 2 that are closed at start are
// opened on /dev/null, so no file the run opens takes their place; SIGPIPE
// is ignored, so a closed pipe is a failed write and not the end.
void prepare_process();

}  // namespace host
}  // namespace lumbra
