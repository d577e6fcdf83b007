// A real folder tree under the system's temporary folder, made for one test
// and removed after it.
#pragma once

#include <ctime>
#include <string>

namespace lumbra::test {

class temp_tree {
public:
    temp_tree();
    ~temp_tree();
    temp_tree(const temp_tree&) = delete;
    temp_tree& operator=(const temp_tree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    // Writes a file (making its folders), bytes exactly as given.
    void write(const std::string& relative, const std::string& contents) const;
    void make_dir(const std::string& relative) const;
    void symlink(const std::string& target, const std::string& relative) const;
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    // Sets the modification time (UTC seconds) of a file or folder, and of a
    // link itself rather than its target.
    void set_mtime(const std::string& relative, std::time_t when) const;
    // Every file and folder below the root gets the same modification time.
    void set_all_mtimes(std::time_t when) const;
    void set_mode(const std::string& relative, unsigned mode) const;
    // Removes everything below the root, for the next case of a table.
    void clear() const;
    // A file of the given size that holds no data blocks (a hole throughout).
    void write_sparse(const std::string& relative, long long size) const;
    // Waits until the host's coarse clock, which change stamps are taken
    // from, has moved past the tree's last change: a change from now on
    // then moves the stamps of what it changes.
    void settle() const;

private:
    std::string root_;
};

// 5 January 1993, 14:07:00 UTC: the time every fixture file carries.
constexpr std::time_t fixture_time = 726242820;

}  // namespace lumbra::test
